// The material library's string table: every text the user sees, by its string id.
//
// Class names, parameter and map-slot names, sub-animatable names and page titles all come from
// here, so that the host, the panels and the scene-file interfaces show the same words. Texts are
// kept exactly as the library has always shown them, spelling included ("Veltra Relfection",
// "Valtra Filter"): scene files and users know the slots by these names.
#pragma once

namespace veltra::material {

// String ids.
enum StringId : int {
  IDS_CONVERT_TITLE = 102,
  IDS_AMBIENT = 10045,
  IDS_DIFFUSE = 10046,
  IDS_SPECULAR = 10047,
  IDS_SHININESS = 10051,
  IDS_SHIN_STRENGTH = 10052,
  IDS_OPACITY = 10053,
  IDS_SELF_ILLUM = 10054,
  IDS_TRANSP_FALLOFF = 10055,
  IDS_BASIC_TITLE = 10058,
  IDS_EXTENDED_TITLE = 10059,
  IDS_MAPS_TITLE = 10060,
  IDS_BUMP = 10067,
  IDS_REFLECTION = 10068,
  IDS_REFRACTION = 10069,
  IDS_MAPS = 10070,
  IDS_FILTER_COLOR = 10071,
  IDS_WIRE_SIZE = 10114,
  IDS_IOR = 10115,
  IDS_PARAMETERS = 10122,
  IDS_PARAM_CHANGE = 10183,
  IDS_AMOUNT_SUFFIX = 30442,
  IDS_NONE = 30464,
  IDS_OPACITY_SLOT = 30465,
  IDS_CLASS_NAME = 30468,
  IDS_REFLECT = 30471,
  IDS_REFRACT = 30473,
  IDS_AMBIENT_MULT = 30474,
  IDS_DIFFUSE_MULT = 30475,
  IDS_SPECULAR_MULT = 30476,
  IDS_USE_CAUSTIC = 30477,
  IDS_INTERNAL_REFLECTION = 30478,
  IDS_BLURRY = 30479,
  IDS_BLURRY_ANGLE = 30480,
  IDS_VT_REFLECTION_SLOT = 30482,
  IDS_VT_REFRACTION_SLOT = 30483,
  IDS_IOR_SLOT = 30484,
  IDS_VT_FILTER_SLOT = 30485,
  IDS_FILM_THICKNESS = 30486,
  IDS_WAVELENGTH = 30487,
  IDS_TURBULENCE = 30488,
  IDS_STRENGTH = 30489,
  IDS_SHADOW_POWER = 30490,
  IDS_SHADOW_DISTANCE = 30491,
  IDS_CAUSTIC = 30492,
  IDS_FILTER_REFRACTION = 30493,
  IDS_FILTER_REFLECTION = 30494,
  IDS_DYNAMICS_TITLE = 30495,
  IDS_BOUNCE = 30496,
  IDS_STATIC_FRICTION = 30497,
  IDS_SLIDING_FRICTION = 30498,
  IDS_DIM_LEVEL = 30514,
  IDS_REFLECTION_LEVEL = 30515,
  IDS_SOFTEN = 30529,
  IDS_LOCK_COLORS = 30530,
  IDS_LOCK_AMB_DIFF = 30531,
  IDS_LOCK_DIFF_SPEC = 30532,
  IDS_SELECT_STD_MTL = 30540,
  IDS_VT_NAME = 30541,
  IDS_REPLACE_IN_FROM = 30542,
  IDS_REPLACE_FROM = 30543,
  IDS_REPLACE_IN = 30544,
  IDS_REPLACE_TITLE = 30545,
  IDS_NOT_STANDARD = 30546,
  IDS_BROWSE_TITLE = 30547,
};

// The text of string id, or null when the table has no such id. The text is constant and lives
// as long as the library, so callers may keep the pointer and threads may call this at once.
const char* GetString(int id);

}  // namespace veltra::material
