/*
 * Holds the constant data behind the material's parameters and the block layouts that tell the
 * host how current and older scene files are laid out. Table rows are found by position alone, so
 * their order must follow ParamIndex, while the layouts carry an explicit id for each entry.
 * Entries common to several versions are written once as macros and expanded into each layout. A
 * compile-time check then compares the layouts with the table, so a type or id changed on one side
 * only stops the build.
 */
#include "params/param_table.h"

#include "resources/string_table.h"

namespace veltra::material {

namespace {

using D = ParamDim;

// Index, type, name, key, dimension, default, range. The panel ranges are given in parameter
// units (a 0..100 % spinner is 0..1 here, a 0..255 swatch is 0..1).
// clang-format off
constexpr ParamInfo kParams[NUM_PARAMS] = {
    {TYPE_RGBA, IDS_AMBIENT, "Ambient", "ambient", D::Color255, {0.1f, 0.1f, 0.1f}, true, true, 0, 1},
    {TYPE_RGBA, IDS_DIFFUSE, "Diffuse", "diffuse", D::Color255, {0.5f, 0.5f, 0.5f}, true, true, 0, 1},
    {TYPE_RGBA, IDS_SPECULAR, "Specular", "specular", D::Color255, {0.9f, 0.9f, 0.9f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_SHININESS, "Shininess", "shininess", D::Percent, {0.4f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_SHIN_STRENGTH, "Shininess Strength", "shininessStrength", D::Percent, {0.3f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_SELF_ILLUM, "Self-Illumination", "selfIllumination", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_OPACITY, "Opacity", "opacity", D::Percent, {1.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_TRANSP_FALLOFF, "Transparency falloff", "transparencyFalloff", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_RGBA, IDS_FILTER_COLOR, "Filter Color", "filterColor", D::Color255, {0.5f, 0.5f, 0.5f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_WIRE_SIZE, "Wire Size", "wireSize", D::Percent, {1.0f}, true, true, 0, 10000},
    {TYPE_FLOAT, IDS_IOR, "Index of Refraction", "indexOfRefraction", D::Percent, {1.5f}, true, true, 0, 10},
    {TYPE_FLOAT, IDS_REFLECT, "Reflect", "reflect", D::Percent, {0.0f}, false, false, 0, 0},
    {TYPE_FLOAT, IDS_REFRACT, "Refract", "refract", D::Percent, {0.0f}, false, false, 0, 0},
    {TYPE_FLOAT, IDS_AMBIENT_MULT, "Ambient Multiplier", "ambientMultiplier", D::Percent, {1.0f}, true, true, -10, 10},
    {TYPE_FLOAT, IDS_DIFFUSE_MULT, "Diffuse Multiplier", "diffuseMultiplier", D::Percent, {1.0f}, true, true, -10, 10},
    {TYPE_FLOAT, IDS_SPECULAR_MULT, "Specular Multiplier", "specularMultiplier", D::Percent, {1.0f}, true, true, -10, 10},
    {TYPE_BOOL, IDS_USE_CAUSTIC, "Use Caustic", "useCaustic", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_BOOL, IDS_INTERNAL_REFLECTION, "Internal Reflection", "internalReflection", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_BOOL, IDS_BLURRY, "Blurry Refl/Refr", "blurry", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_BLURRY_ANGLE, "Blurry Angle", "blurryAngle", D::Percent, {0.0f}, true, true, 0, 90},
    {TYPE_FLOAT, IDS_FILM_THICKNESS, "Film Thickness", "filmThickness", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_RGBA, IDS_WAVELENGTH, "Wavelength", "wavelength", D::Color255, {0.9f, 0.9f, 0.9f}, true, false, 0, 0},
    {TYPE_FLOAT, IDS_TURBULENCE, "Turbulence", "turbulence", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_STRENGTH, "Strength", "iridescenceStrength", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_SHADOW_POWER, "Shadow Power", "shadowPower", D::Percent, {0.0f}, true, true, 0, 10},
    {TYPE_FLOAT, IDS_SHADOW_DISTANCE, "Shadow Distance", "shadowDistance", D::Percent, {0.0f}, true, true, 0, 1000000},
    {TYPE_FLOAT, IDS_CAUSTIC, "Caustic", "caustic", D::Percent, {50.0f}, true, true, 0.1f, 100},
    {TYPE_FLOAT, IDS_FILTER_REFRACTION, "Filter Refraction", "filterRefraction", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_FILTER_REFLECTION, "Filter Reflection", "filterReflection", D::Percent, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_BOUNCE, "Bounce Coefficient", "bounceCoefficient", D::Plain, {1.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_STATIC_FRICTION, "Static Friction", "staticFriction", D::Plain, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_SLIDING_FRICTION, "Sliding Friction", "slidingFriction", D::Plain, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_DIM_LEVEL, "Dim Level", "dimLevel", D::Plain, {0.0f}, true, true, 0, 1},
    {TYPE_FLOAT, IDS_REFLECTION_LEVEL, "Reflection Level", "reflectionLevel", D::Plain, {3.0f}, true, true, 0.1f, 10},
    {TYPE_FLOAT, IDS_SOFTEN, "Soften", "soften", D::Plain, {0.1f}, true, true, 0, 1},
    // The string table has no names for the two raytrace colours; these are the library's own.
    {TYPE_RGBA, 0, "Reflect Color", "reflectColor", D::Color255, {0, 0, 0}, true, true, 0, 1},
    {TYPE_RGBA, 0, "Refract Color", "refractColor", D::Color255, {0, 0, 0}, true, true, 0, 1},
};
// clang-format on

constexpr ParamBlockDescID P(ParamType type, DWORD id) { return {type, nullptr, 1, id}; }

}  // namespace

// The reference points into the static table and stays valid for the whole run. An index outside
// the range, such as -1 or 37, trips the assertion; if execution goes on, it yields row 0, the
// ambient colour, so the caller gets a valid row for the wrong parameter.
const ParamInfo& GetParamInfo(int i) {
  assert1(i >= 0 && i < NUM_PARAMS);
  return kParams[(i >= 0 && i < NUM_PARAMS) ? i : 0];
}

// Entries of indexes 0..28, common to all three layouts. The position is the index and the id is
// one more: the ninth entry has id 9 and is index 8, PB_FILTER. Inserting or reordering here would
// also change how the layouts describe old files.
#define VELTRA_PARAMS_0_28                                                                        \
  P(TYPE_RGBA, 1), P(TYPE_RGBA, 2), P(TYPE_RGBA, 3), P(TYPE_FLOAT, 4), P(TYPE_FLOAT, 5),          \
      P(TYPE_FLOAT, 6), P(TYPE_FLOAT, 7), P(TYPE_FLOAT, 8), P(TYPE_RGBA, 9), P(TYPE_FLOAT, 10),   \
      P(TYPE_FLOAT, 11), P(TYPE_FLOAT, 12), P(TYPE_FLOAT, 13), P(TYPE_FLOAT, 14),                 \
      P(TYPE_FLOAT, 15), P(TYPE_FLOAT, 16), P(TYPE_BOOL, 17), P(TYPE_BOOL, 18), P(TYPE_BOOL, 19), \
      P(TYPE_FLOAT, 20), P(TYPE_FLOAT, 21), P(TYPE_RGBA, 22), P(TYPE_FLOAT, 23),                  \
      P(TYPE_FLOAT, 24), P(TYPE_FLOAT, 25), P(TYPE_FLOAT, 26), P(TYPE_FLOAT, 27),                 \
      P(TYPE_FLOAT, 28), P(TYPE_FLOAT, 29)
// Indexes 29..34, from PB_BOUNCE to PB_SOFTEN, which version 1 lacks.
#define VELTRA_PARAMS_29_34                                                                      \
  P(TYPE_FLOAT, 30), P(TYPE_FLOAT, 31), P(TYPE_FLOAT, 32), P(TYPE_FLOAT, 33), P(TYPE_FLOAT, 34), \
      P(TYPE_FLOAT, 35)

// The extern declarations in the header give these arrays external linkage, which constexpr alone
// would not; constexpr lets the check below read them while compiling.
constexpr ParamBlockDescID kParamDescV1[29] = {VELTRA_PARAMS_0_28};
// 29 + 6 + 2 entries make 37, the same count as version 3, so the count does not tell the two
// apart. The fillers at indexes 35 and 36 are floats where version 3 has colours.
constexpr ParamBlockDescID kParamDescV2[37] = {VELTRA_PARAMS_0_28,
                                               VELTRA_PARAMS_29_34,
                                               {TYPE_FLOAT, nullptr, 0, 0},
                                               {TYPE_FLOAT, nullptr, 0, 0}};
// An entry too many does not compile, and a missing one would be zero-filled and fail the id test
// below.
constexpr ParamBlockDescID kParamDescV3[NUM_PARAMS] = {VELTRA_PARAMS_0_28, VELTRA_PARAMS_29_34,
                                                       P(TYPE_RGBA, 36), P(TYPE_RGBA, 37)};
#undef VELTRA_PARAMS_0_28
#undef VELTRA_PARAMS_29_34

// The block layout and the parameter table must agree on every type; the older layouts share
// their first entries with the current one.
static_assert([] {
  for (int i = 0; i < NUM_PARAMS; ++i) {
    // Ids run from 1, so index 36 must carry id 37.
    if (kParamDescV3[i].type != kParams[i].type || kParamDescV3[i].id != DWORD(i + 1)) return false;
    if (i < 29 && kParamDescV1[i].type != kParamDescV3[i].type) return false;
    // Stops at 35, not 37: the two fillers differ in type from the colours that took their places
    // and would fail the comparison.
    if (i < 35 && kParamDescV2[i].type != kParamDescV3[i].type) return false;
  }
  return true;
}());

// Each row is a layout, its entry count and its version number. The count must match the array, as
// the pointer carries no length.
const ParamVersionDesc kOldParamVersions[2] = {{kParamDescV1, 29, 1}, {kParamDescV2, 37, 2}};
// A changed layout needs a new version number, with the present layout kept among the old ones, or
// files of both kinds would carry the same number.
const ParamVersionDesc kCurParamVersion = {kParamDescV3, NUM_PARAMS, PARAM_BLOCK_VERSION};

}  // namespace veltra::material
