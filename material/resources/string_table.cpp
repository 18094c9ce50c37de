/*
 * Maps string ids to constant texts through one array built at compile time. GetString finds an
 * entry by binary search, which works only while the array is in ascending id order, so a
 * compile-time check guards that order. There is no state that changes at run time, hence no
 * locking and no initialisation step. A new text needs an id in the header and a row here at the
 * place its number demands.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <iterator>

namespace veltra::material {

namespace {

// One row of the table; the text points to a string literal, so nothing has to be freed.
struct StringEntry {
  int id;
  const char* text;
};

// Sorted by id.
constexpr StringEntry kStrings[] = {
    {IDS_CONVERT_TITLE, "Convert Standard Material to Veltra Material"},
    {IDS_AMBIENT, "Ambient"},
    {IDS_DIFFUSE, "Diffuse"},
    {IDS_SPECULAR, "Specular"},
    {IDS_SHININESS, "Shininess"},
    {IDS_SHIN_STRENGTH, "Shininess Strength"},
    {IDS_OPACITY, "Opacity"},
    {IDS_SELF_ILLUM, "Self-Illumination"},
    {IDS_TRANSP_FALLOFF, "Transparency falloff"},
    {IDS_BASIC_TITLE, "Basic Parameters"},
    {IDS_EXTENDED_TITLE, "Extended Parameters"},
    {IDS_MAPS_TITLE, "Maps"},
    {IDS_BUMP, "Bump"},
    {IDS_REFLECTION, "Reflection"},
    {IDS_REFRACTION, "Refraction"},
    {IDS_MAPS, "Maps"},
    {IDS_FILTER_COLOR, "Filter Color"},
    {IDS_WIRE_SIZE, "Wire Size"},
    {IDS_IOR, "Index of Refraction"},
    {IDS_PARAMETERS, "Parameters"},
    {IDS_PARAM_CHANGE, "Param Change"},
    {IDS_AMOUNT_SUFFIX, " Amount"},
    {IDS_NONE, "None"},
    {IDS_OPACITY_SLOT, "Opacity"},
    {IDS_CLASS_NAME, "Veltra"},
    {IDS_REFLECT, "Reflect"},
    {IDS_REFRACT, "Refract"},
    {IDS_AMBIENT_MULT, "Ambient Multiplier"},
    {IDS_DIFFUSE_MULT, "Diffuse Multiplier"},
    {IDS_SPECULAR_MULT, "Specular Multiplier"},
    {IDS_USE_CAUSTIC, "Use Caustic"},
    {IDS_INTERNAL_REFLECTION, "Internal Reflection"},
    {IDS_BLURRY, "Blurry Refl/Refr"},
    {IDS_BLURRY_ANGLE, "Blurry Angle"},
    {IDS_VT_REFLECTION_SLOT, "Veltra Relfection"},
    {IDS_VT_REFRACTION_SLOT, "Veltra Refraction"},
    {IDS_IOR_SLOT, "IOR"},
    {IDS_VT_FILTER_SLOT, "Valtra Filter"},
    {IDS_FILM_THICKNESS, "Film Thickness"},
    {IDS_WAVELENGTH, "Wavelength"},
    {IDS_TURBULENCE, "Turbulence"},
    {IDS_STRENGTH, "Strength"},
    {IDS_SHADOW_POWER, "Shadow Power"},
    {IDS_SHADOW_DISTANCE, "Shadow Distance"},
    {IDS_CAUSTIC, "Caustic"},
    {IDS_FILTER_REFRACTION, "Filter Refraction"},
    {IDS_FILTER_REFLECTION, "Filter Reflection"},
    {IDS_DYNAMICS_TITLE, "Dynamics Properties"},
    {IDS_BOUNCE, "Bounce Coefficient"},
    {IDS_STATIC_FRICTION, "Static Friction"},
    {IDS_SLIDING_FRICTION, "Sliding Friction"},
    {IDS_DIM_LEVEL, "Dim Level"},
    {IDS_REFLECTION_LEVEL, "Reflection Level"},
    {IDS_SOFTEN, "Soften"},
    {IDS_LOCK_COLORS, "Lock Colors"},
    {IDS_LOCK_AMB_DIFF, "Lock Ambient and Diffuse?"},
    {IDS_LOCK_DIFF_SPEC, "Lock Diffuse and Specular?"},
    {IDS_SELECT_STD_MTL, "Select Standard Material"},
    {IDS_VT_NAME, "%s VT"},
    {IDS_REPLACE_IN_FROM, "Replace material %s in %s from %s with Veltra ?"},
    {IDS_REPLACE_FROM, "Replace material %s from %s with Veltra ?"},
    {IDS_REPLACE_IN, "Replace material %s in %s with Veltra ?"},
    {IDS_REPLACE_TITLE, "Replace with Veltra material ?"},
    {IDS_NOT_STANDARD, "%s offers no standard-material parameters and is not converted."},
    {IDS_BROWSE_TITLE, "Browse Material"},
};

// A row inserted out of order stops the build instead of making lookups miss. Ids are compared by
// number, so IDS_CONVERT_TITLE (102) has to come first.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const StringEntry& a, const StringEntry& b) {
                               // Equal neighbours count as sorted, so this check does not reject a
                               // repeated id; the search would return the first of them.
                               return a.id < b.id;
                             }),
              "the string table is sorted by id");

}  // namespace

const char* GetString(int id) {
  // Finds the first row whose id is not below the one asked for, which may be a different id or
  // the end of the table.
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const StringEntry& e, int v) { return e.id < v; });
  // The end test must come before the dereference. Asking for 10048 lands on the row of 10051, the
  // ids differ and the answer is null; 10051 itself gives "Shininess".
  return (it != std::end(kStrings) && it->id == id) ? it->text : nullptr;
}

}  // namespace veltra::material
