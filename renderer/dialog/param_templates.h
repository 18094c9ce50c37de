// The templates of the render-dialog pages and of the "Extra" dialog: which controls each holds,
// their ids, labels, groups, ranges and steps, and the setting each edits. The ranges and steps
// come from the parameter table (params/renderer_parameters.h).
#pragma once

#include "host/ui.h"

namespace veltra {

// Template ids.
constexpr int IDD_PROGRESS_PAGE = 105;
constexpr int IDD_EXTRA = 114;
constexpr int IDD_MAIN_PAGE = 115;
constexpr int IDD_EXPERT_PAGE = 116;

constexpr const char* MAIN_PAGE_TITLE = "Veltra R2 - Raytracer for 3DS MAX R2";
constexpr const char* EXPERT_PAGE_TITLE = "Expert Settings ";
constexpr const char* EXTRA_DIALOG_TITLE = "Dialog";

// CustomControl ids of the pages (unique within a page or dialog).
enum ParamControlId : int {
  // Progress page.
  IDC_PROG_ANTIALIASING = 1001,
  IDC_PROG_FILTERMAPS,
  IDC_PROG_MAPPING,
  IDC_PROG_SHADOWS,
  IDC_PROG_OBJECTBLUR,
  IDC_PROG_AUTOREFLECT,
  IDC_PROG_SOFTSHADOWS,
  IDC_PROG_PIXELSIZE,
  IDC_PROG_REFLECTION_TL,
  IDC_PROG_REFRACTION_TL,
  // Main page.
  IDC_REFLECTION_TL = 1100,
  IDC_REFRACTION_TL,
  IDC_MAPPING,
  IDC_SHADOWS,
  IDC_AUTOREFLECT,
  IDC_ITERATIONS,
  IDC_ANTIALIASING,
  IDC_THRESHOLD,
  IDC_FILTERMAPS,
  IDC_PIXELSIZE,
  IDC_OBJECTBLUR,
  IDC_OBJECTBLUR_DURATION,
  IDC_OBJECTBLUR_SUBDIVISIONS,
  IDC_OBJECTBLUR_SAMPLES,
  IDC_IMAGEBLUR,
  IDC_IMAGEBLUR_DURATION,
  IDC_IMAGEBLUR_ENVIRONMENT,
  IDC_OCTREE_MEMORY,
  IDC_ZBUF_MEMORY,
  IDC_ZBUF_LINES,
  IDC_USE_YRES,
  IDC_USED_OCTREE_MEMORY,
  IDC_USED_ZBUF_MEMORY,
  IDC_RAYTRACE_THESE_GUYS,
  // Expert page.
  IDC_METHOD_SCANLINE = 1200,
  IDC_METHOD_NONE,
  IDC_METHOD_DBUF8X8,
  IDC_METHOD_ZBUF,
  IDC_METHOD_A8X8,
  IDC_METHOD_TEXT,
  IDC_SAMPLES_PER_PIXEL,
  IDC_CAMERA_LIST,
  IDC_FOV,
  IDC_DEPTH_OF_FIELD,
  IDC_APERTURE,
  IDC_SOFT_SHADOWS,
  IDC_INTERNAL_REFLECTION,
  IDC_RENDER_OVER_IMAGE,
  IDC_REGION,
  IDC_REGION_FROM,
  IDC_REGION_TO,
  IDC_SHADOW_ATMOSPHERIC,
  IDC_EDGE_ENHANCEMENT,
  IDC_COPY_MESHES,
  IDC_ABOUT,
  IDC_LOAD_IMAGE_CHECK,
  IDC_LOAD_IMAGE,
  IDC_MINIMUM_WEIGHT,
  IDC_TRIANGLES_PER_VOXEL,
  IDC_TRANSPARENT_PER_VOXEL,
  IDC_OBJECTS_PER_VOXEL,
  IDC_ADAPTIVE_SUPERSAMPLING,
  IDC_EXTRA,
  // Extra dialog (OK and Cancel are IDOK and IDCANCEL).
  IDC_OLDCLIP = 1300,
  IDC_OCTREE_DEPTH,
  IDC_TEST_NEW_OCTREE,
  IDC_ZDEBUG,
  IDC_SUBDIV_BSP,
  IDC_SUBDIV_OLDOCT,
  IDC_SUBDIV_NEWOCT,
  IDC_SUBDIV_SLAP,
  IDC_SUBDIV_OCTNET,
};

// The camera list's entries (entry i selects camera type i + 1).
constexpr const char* CAMERA_LIST_ENTRIES[] = {"Standard",  "360 Degree", "Fisheye",
                                               "Spherical", "Panorama",   "Ultra Wide"};
// 27 blanks: the render-method text when the scanline renderer is on.
constexpr const char* METHOD_TEXT_BLANK = "                           ";
constexpr const char* METHOD_TEXT_DISABLED = "SCANLINE renderer DISABLED!";

void ProgressPageTemplate(ControlHost& page);
void MainPageTemplate(ControlHost& page);
void ExpertPageTemplate(ControlHost& page);
void ExtraDialogTemplate(ControlHost& dialog);

}  // namespace veltra
