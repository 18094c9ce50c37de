// The raytrace material's parameter block: the 37 parameters with their types, names,
// dimensions, defaults and ranges, and the layouts of the three block versions scene files hold.
//
// The material (reference 0), its storage (the post-load converter), the by-name interface and
// the panels all read this one table.
#pragma once

#include "host/paramblock.h"

namespace veltra::material {

// Parameter indexes; the parameter id of index i is i + 1.
enum ParamIndex : int {
  PB_AMBIENT = 0,
  PB_DIFFUSE,
  PB_SPECULAR,
  PB_SHININESS,
  PB_SHIN_STRENGTH,
  PB_SELF_ILLUM,
  PB_OPACITY,
  PB_FALLOFF,
  PB_FILTER,
  PB_WIRE_SIZE,
  PB_IOR,
  PB_REFLECT,  // old grey reflect amount, read only when converting old files
  PB_REFRACT,  // old grey refract amount, read only when converting old files
  PB_AMBIENT_MULT,
  PB_DIFFUSE_MULT,
  PB_SPECULAR_MULT,
  PB_USE_CAUSTIC,
  PB_INTERNAL_REFLECTION,
  PB_BLURRY,
  PB_BLURRY_ANGLE,
  PB_FILM_THICKNESS,
  PB_WAVELENGTH,
  PB_TURBULENCE,
  PB_STRENGTH,
  PB_SHADOW_POWER,
  PB_SHADOW_DISTANCE,
  PB_CAUSTIC,
  PB_FILTER_REFRACTION,
  PB_FILTER_REFLECTION,
  PB_BOUNCE,
  PB_STATIC_FRICTION,
  PB_SLIDING_FRICTION,
  PB_DIM_LEVEL,
  PB_REFLECTION_LEVEL,
  PB_SOFTEN,
  PB_REFLECT_COLOR,
  PB_REFRACT_COLOR,
  NUM_PARAMS,
};
static_assert(NUM_PARAMS == 37);

constexpr DWORD PARAM_BLOCK_VERSION = 3;

// How the host shows a parameter's value.
enum class ParamDim {
  Plain,     // the value as it is
  Color255,  // a colour channel shown as 0..255
  Percent,   // a fraction shown as 0..100
};

// One parameter as the library describes it.
struct ParamInfo {
  ParamType type;
  int nameId;        // string id of the name, 0 when the table has none
  const char* name;  // the name (the string-table text, or the library's own name)
  const char* key;   // the name scene files use ("shininessStrength")
  ParamDim dim;
  float def[3];      // default after Reset (colours: r, g, b)
  bool resetWrites;  // false for the two old-file parameters Reset leaves alone
  bool hasRange;     // false: any value goes
  float lo, hi;      // accepted range in parameter units
};

// Info of parameter i (0..NUM_PARAMS-1).
const ParamInfo& GetParamInfo(int i);

// Block layouts: version 1 (29 parameters), version 2 (37 entries, the last two unused floats
// with id 0) and the current version 3.
extern const ParamBlockDescID kParamDescV1[29];
extern const ParamBlockDescID kParamDescV2[37];
extern const ParamBlockDescID kParamDescV3[NUM_PARAMS];
extern const ParamVersionDesc kOldParamVersions[2];
extern const ParamVersionDesc kCurParamVersion;

}  // namespace veltra::material
