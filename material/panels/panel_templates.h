// The raytrace material's editor pages as control templates (the resource set's dialogs 1031
// Basic, 1034 Extended, 1033 Maps, 111 Dynamics, 106 Conversion and 109 "Select Standard
// Material"): control ids, labels and groups, and the tables that bind spinners, check boxes and
// map buttons to the material's parameters, option bits and map slots.
//
// Labels are how tools and tests find a control: a colour swatch and the radio button beside it
// share a label ("Diffuse") and differ by kind; the Basic page's "M" buttons and the Maps page's
// map buttons are labelled by their slot ("Diffuse Map") and show "M"/"m"/"" or the map's name.
#pragma once

#include "host/ui.h"

namespace veltra::material {

// Templates.
constexpr int IDD_BASIC_PAGE = 1031;
constexpr int IDD_EXTENDED_PAGE = 1034;
constexpr int IDD_MAPS_PAGE = 1033;
constexpr int IDD_DYNAMICS_PAGE = 111;
constexpr int IDD_CONVERT_PAGE = 106;
constexpr int IDD_SELECT_STD_MTL = 109;

// Pages in the order the panel adds them.
enum PanelPage { PAGE_BASIC, PAGE_EXTENDED, PAGE_MAPS, PAGE_DYNAMICS, PAGE_CONVERT, NUM_PAGES };

// Controls of the Basic page.
enum BasicControl : int {
  IDC_SHADING = 1100,
  IDC_2SIDED,
  IDC_WIRE,
  IDC_FACE_MAP,
  IDC_SUPERSAMPLE,
  IDC_SWATCH_AMBIENT,  // six swatches in swatch order
  IDC_SWATCH_DIFFUSE,
  IDC_SWATCH_SPECULAR,
  IDC_SWATCH_FILTER,
  IDC_SWATCH_REFLECT,
  IDC_SWATCH_REFRACT,
  IDC_RADIO_AMBIENT,  // four radio buttons in swatch order
  IDC_RADIO_DIFFUSE,
  IDC_RADIO_SPECULAR,
  IDC_RADIO_FILTER,
  IDC_SPIN_R,  // R, G, B, H, S, V
  IDC_SPIN_G,
  IDC_SPIN_B,
  IDC_SPIN_H,
  IDC_SPIN_S,
  IDC_SPIN_V,
  IDC_LOCK_AD,
  IDC_LOCK_DS,
  IDC_LOCK_ADTEX,
  IDC_HIGHLIGHT,
  IDC_BASIC_MAP_FIRST,  // the "M" buttons, in kBasicMapButtons order
};

// Controls of the Maps page: per slot k a check box, an amount spinner and a map button.
constexpr int IDC_MAP_ON_FIRST = 1300;
constexpr int IDC_MAP_AMOUNT_FIRST = 1320;
constexpr int IDC_MAP_BUTTON_FIRST = 1340;
constexpr int IDC_MAPS_LOCK_ADTEX = 1360;

// Controls of the Conversion page.
enum ConvertControl : int {
  IDC_SLOT_FIRST = 1400,  // "1" .. "6"
  IDC_BROWSE = 1406,
  IDC_PICK_OBJECT,
  IDC_SELECTED,
  IDC_REPLACE_IN_MTL,
};

// The "Select Standard Material" dialog.
constexpr int IDC_STD_LIST = 1500;

// Swatches: the colour parameter each edits, and the parameter's map slot for the key brackets.
constexpr int NUM_SWATCHES = 6;
extern const int kSwatchParam[NUM_SWATCHES];

// "Shading:" entries; list index i selects shading kShadingOfEntry[i].
constexpr int NUM_SHADING_ENTRIES = 4;
extern const char* const kShadingEntries[NUM_SHADING_ENTRIES];
extern const int kShadingOfEntry[NUM_SHADING_ENTRIES];

// A spinner over a parameter: the shown value is parameter x scale (percent spinners: 100).
struct SpinnerDef {
  PanelPage page;
  int id;
  const char* label;
  const char* group;
  int param;
  float lo, hi, step;
  float scale;
  bool isInt;
};
extern const SpinnerDef kSpinners[];
extern const int kNumSpinners;

// A check box over an option bit, a boolean parameter or one of the two other switches.
struct CheckDef {
  enum Kind { FLAG, PARAM, DIM_REFLECTION, MTL_ID };
  PanelPage page;
  int id;
  const char* label;
  const char* group;
  Kind kind;
  unsigned long what;  // the bit, or the parameter
};
extern const CheckDef kChecks[];
extern const int kNumChecks;

// A radio button: the material's option bits under `mask` equal `bits` when it is checked.
struct RadioDef {
  int id;
  const char* label;
  const char* group;
  unsigned long mask, bits;
};
extern const RadioDef kRadios[];
extern const int kNumRadios;

// The Basic page's "M" buttons and their map slots.
struct MapButtonDef {
  const char* label;
  int slot;
};
constexpr int NUM_BASIC_MAP_BUTTONS = 10;
extern const MapButtonDef kBasicMapButtons[NUM_BASIC_MAP_BUTTONS];

// The Maps page's row labels, slot by slot.
extern const char* const kMapRowLabels[16];

// Highlight-curve area size.
constexpr int HIGHLIGHT_WIDTH = 85;
constexpr int HIGHLIGHT_HEIGHT = 60;

void BasicPageTemplate(ControlHost& h);
void ExtendedPageTemplate(ControlHost& h);
void MapsPageTemplate(ControlHost& h);
void DynamicsPageTemplate(ControlHost& h);
void ConvertPageTemplate(ControlHost& h);
void SelectStdMtlTemplate(ControlHost& h);

// The library's image list for its image buttons: 16 x 15 images (0 and 1 the colour locks, 2 the
// map lock, 3 the browse button).
const ImageList* PanelImages();

}  // namespace veltra::material
