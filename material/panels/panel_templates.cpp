/*
 * Describes the material's parameter pages as tables and builds their controls from them. Each
 * template function receives an empty host and adds controls in order; the shared helpers pick the
 * table rows belonging to the requested page. Limits, steps, pictures and visibility are set here,
 * while parameter values are neither read nor written. Many ids are a first id plus a loop index,
 * so the order of a table or label array also decides which control an entry belongs to.
 */
#include "panels/panel_templates.h"

#include <string>
#include <vector>

#include "params/mtl_flags.h"
#include "params/param_table.h"

namespace veltra::material {

// Entry i belongs to the swatch with id IDC_SWATCH_AMBIENT + i, so this order must match
// swatchLabels in BasicPageTemplate.
const int kSwatchParam[NUM_SWATCHES] = {PB_AMBIENT, PB_DIFFUSE,       PB_SPECULAR,
                                        PB_FILTER,  PB_REFLECT_COLOR, PB_REFRACT_COLOR};

const char* const kShadingEntries[NUM_SHADING_ENTRIES] = {"Constant", "Phong", "Blinn", "Metal"};
// Maps a drop-down position to a shading number; the two differ at the end. Position 2, Blinn, is
// shading 3, and position 3, Metal, is shading 2, so a list index must not be stored as the
// shading type.
const int kShadingOfEntry[NUM_SHADING_ENTRIES] = {0, 1, 3, 2};

namespace {
// Group captions shared by the tables and the AddGroup calls. A control names its group by this
// text, so both sides must use the same constant.
constexpr const char* RT = "Raytrace Parameters";
constexpr const char* DIM = "Reflection Dimming";
constexpr const char* SHADOW = "Shadow Attenuation";
constexpr const char* IRID = "Iridiense";
}  // namespace

// clang-format off
const SpinnerDef kSpinners[] = {
    {PAGE_BASIC, 1200, "Shininess:", "", PB_SHININESS, 0, 100, 1, 100, true},
    {PAGE_BASIC, 1201, "Shin. Strength:", "", PB_SHIN_STRENGTH, 0, 100, 1, 100, true},
    {PAGE_BASIC, 1202, "Self-Illumination:", "", PB_SELF_ILLUM, 0, 100, 1, 100, true},
    {PAGE_BASIC, 1203, "Opacity:", "", PB_OPACITY, 0, 100, 1, 100, true},
    {PAGE_BASIC, 1204, "Soften:", "", PB_SOFTEN, 0, 1, 0.01f, 1, false},
    {PAGE_EXTENDED, 1210, "Amt:", "Opacity", PB_FALLOFF, 0, 100, 1, 100, true},
    {PAGE_EXTENDED, 1211, "Refract Map/RayTrace IOR:", "", PB_IOR, 0, 10, 0.01f, 1, false},
    {PAGE_EXTENDED, 1212, "Size:", "Wire", PB_WIRE_SIZE, 0, 10000, 0.1f, 1, false},
    {PAGE_EXTENDED, 1213, "Dim Level:", DIM, PB_DIM_LEVEL, 0, 1, 0.01f, 1, false},
    {PAGE_EXTENDED, 1214, "Refl. Level:", DIM, PB_REFLECTION_LEVEL, 0.1f, 10, 0.01f, 1, false},
    {PAGE_EXTENDED, 1215, "Ambient Multiplier:", RT, PB_AMBIENT_MULT, -10, 10, 0.01f, 1, false},
    {PAGE_EXTENDED, 1216, "Diffuse Multiplier:", RT, PB_DIFFUSE_MULT, -10, 10, 0.01f, 1, false},
    {PAGE_EXTENDED, 1217, "Specular Multiplier:", RT, PB_SPECULAR_MULT, -10, 10, 0.01f, 1, false},
    {PAGE_EXTENDED, 1218, "Blurry Angle:", RT, PB_BLURRY_ANGLE, 0, 90, 0.01f, 1, false},
    {PAGE_EXTENDED, 1219, "Caustic:", RT, PB_CAUSTIC, 0.1f, 100, 0.01f, 1, false},
    // The two filter labels abbreviate the diffuse and the specular light ("Diff", "Spec").
    {PAGE_EXTENDED, 1220, "Filter Refr with Diff:", RT, PB_FILTER_REFRACTION, 0, 1, 0.01f, 1, false},
    {PAGE_EXTENDED, 1221, "Filter Refl with Spec:", RT, PB_FILTER_REFLECTION, 0, 1, 0.01f, 1, false},
    {PAGE_EXTENDED, 1222, "Distance:", SHADOW, PB_SHADOW_DISTANCE, 0, 1000000, 0.01f, 1, false},
    {PAGE_EXTENDED, 1223, "Power:", SHADOW, PB_SHADOW_POWER, 0, 10, 0.01f, 1, false},
    {PAGE_EXTENDED, 1224, "Thickness:", IRID, PB_FILM_THICKNESS, 0, 1, 0.01f, 1, false},
    {PAGE_EXTENDED, 1225, "Turbulense:", IRID, PB_TURBULENCE, 0, 1, 0.01f, 1, false},
    {PAGE_EXTENDED, 1226, "Strength:", IRID, PB_STRENGTH, 0, 1, 0.01f, 1, false},
    {PAGE_DYNAMICS, 1230, "Bounce Coefficient:", "", PB_BOUNCE, 0, 1, 0.01f, 1, false},
    {PAGE_DYNAMICS, 1231, "Static Friction:", "", PB_STATIC_FRICTION, 0, 1, 0.01f, 1, false},
    {PAGE_DYNAMICS, 1232, "Sliding Friction:", "", PB_SLIDING_FRICTION, 0, 1, 0.01f, 1, false},
};
// Derived from the array, so adding a row needs no change here.
const int kNumSpinners = int(sizeof kSpinners / sizeof kSpinners[0]);

// The meaning of the last field depends on the kind before it: a flag bit for FLAG, a parameter id
// for PARAM, a material ID for MTL_ID. DIM_REFLECTION carries just 0.
const CheckDef kChecks[] = {
    {PAGE_BASIC, IDC_2SIDED, "2-Sided", "", CheckDef::FLAG, MTL_2SIDE},
    {PAGE_BASIC, IDC_WIRE, "Wire", "", CheckDef::FLAG, MTL_WIRE},
    {PAGE_BASIC, IDC_FACE_MAP, "Face Map", "", CheckDef::FLAG, MTL_FACE_MAP},
    {PAGE_BASIC, IDC_SUPERSAMPLE, "SuperSample", "", CheckDef::FLAG, MTL_SUPERSAMPLE},
    {PAGE_EXTENDED, 1240, "Apply", DIM, CheckDef::DIM_REFLECTION, 0},
    {PAGE_EXTENDED, 1241, "Internal Reflection", RT, CheckDef::PARAM, PB_INTERNAL_REFLECTION},
    {PAGE_EXTENDED, 1242, "Blurry Refl/Refr", RT, CheckDef::PARAM, PB_BLURRY},
    {PAGE_EXTENDED, 1243, "Use Caustic", RT, CheckDef::PARAM, PB_USE_CAUSTIC},
    {PAGE_EXTENDED, 1244, "Reflect/Refract Material ID", RT, CheckDef::MTL_ID, MTLID_REFLECT_REFRACT},
};
const int kNumChecks = int(sizeof kChecks / sizeof kChecks[0]);

// The last two fields are a mask and the pattern of those bits that the button stands for. In
// Opacity Type the mask covers two bits: Filter has one, Additive the other, Subtractive neither.
// Whoever applies a choice has to clear the whole mask first, or going from Filter to Additive
// would leave both bits set.
const RadioDef kRadios[] = {
    {1250, "In", "Opacity Falloff", MTL_FALLOFF_OUT, 0},
    {1251, "Out", "Opacity Falloff", MTL_FALLOFF_OUT, MTL_FALLOFF_OUT},
    {1252, "Filter", "Opacity Type", MTL_FILTER_TRANSP | MTL_ADDITIVE_TRANSP, MTL_FILTER_TRANSP},
    {1253, "Subtractive", "Opacity Type", MTL_FILTER_TRANSP | MTL_ADDITIVE_TRANSP, 0},
    {1254, "Additive", "Opacity Type", MTL_FILTER_TRANSP | MTL_ADDITIVE_TRANSP, MTL_ADDITIVE_TRANSP},
    {1255, "Pixels", "Wire", MTL_WIRE_UNITS, 0},
    {1256, "Units", "Wire", MTL_WIRE_UNITS, MTL_WIRE_UNITS},
};
const int kNumRadios = int(sizeof kRadios / sizeof kRadios[0]);

// The position gives the button's id, IDC_BASIC_MAP_FIRST + i, while the second field gives the
// map slot. The two are separate numbers, so go through this table to get from a button to its
// slot.
const MapButtonDef kBasicMapButtons[NUM_BASIC_MAP_BUTTONS] = {
    {"Ambient Map", SLOT_AMBIENT},       {"Diffuse Map", SLOT_DIFFUSE},
    {"Specular Map", SLOT_SPECULAR},     {"Filter Map", SLOT_FILTER},
    {"Shininess Map", SLOT_SHININESS},   {"Shin. Strength Map", SLOT_SHIN_STRENGTH},
    {"Self-Illumination Map", SLOT_SELF_ILLUM}, {"Opacity Map", SLOT_OPACITY},
    {"Reflection: Map", SLOT_RT_REFLECTION}, {"Refraction: Map", SLOT_RT_REFRACTION},
};

// Indexed by map slot: MapsPageTemplate compares the same index with SLOT_BUMP, SLOT_DISPLACEMENT
// and SLOT_RT_FILTER. Reordering the labels would put them on the wrong slots.
const char* const kMapRowLabels[16] = {
    "Ambient", "Diffuse", "Specular", "Shininess", "Shin. Strength", "Self-Illumination",
    "Opacity", "Filter Color", "Bump", "Reflection", "Refraction", "Displacement",
    "VT Reflection", "VT Refraction", "IOR", "VT Filter"};
// clang-format on

namespace {

// Adds one page's rows in table order. Shininess, for example, becomes an integer spinner from 0
// to 100 with step 1, and Soften a float spinner from 0 to 1 with step 0.01.
void AddSpinners(ControlHost& h, PanelPage page) {
  for (const SpinnerDef& d : kSpinners) {
    if (d.page != page) continue;
    Spinner* s = h.AddSpinner(d.id, d.label, d.group, d.isInt ? Spinner::Int : Spinner::Float);
    s->SetLimits(d.lo, d.hi, false);
    s->SetScale(d.step);
  }
}

void AddChecks(ControlHost& h, PanelPage page) {
  for (const CheckDef& d : kChecks)
    if (d.page == page) h.AddCheckBox(d.id, d.label, d.group);
}

// The label is passed at creation and the button text then blanked, leaving the picture as its
// face. The image argument is an index into PanelImages, so it depends on the order in which
// pictures are added there.
Button* LockButton(ControlHost& h, int id, const char* label, int image) {
  Button* b = h.AddButton(id, label, "", Button::Check);
  b->SetText("");
  b->SetImage(PanelImages(), image);
  return b;
}

}  // namespace

void BasicPageTemplate(ControlHost& h) {
  DropDown* shading = h.AddDropDown(IDC_SHADING, "Shading:", "");
  for (const char* e : kShadingEntries) shading->AddItem(e);
  AddChecks(h, PAGE_BASIC);
  const char* swatchLabels[NUM_SWATCHES] = {"Ambient",      "Diffuse", "Specular",
                                            "Filter Color", "Reflect", "Refract"};
  // Relies on the swatch ids being consecutive from IDC_SWATCH_AMBIENT, as do the radio, spinner
  // and map button loops below for their own first ids.
  for (int i = 0; i < NUM_SWATCHES; ++i)
    h.AddColorSwatch(IDC_SWATCH_AMBIENT + i, swatchLabels[i], "");
  // Only the first four swatches get a radio button; Reflect and Refract have none.
  const char* radioLabels[4] = {"Ambient", "Diffuse", "Specular", "Filter"};
  for (int i = 0; i < 4; ++i) h.AddRadioButton(IDC_RADIO_AMBIENT + i, radioLabels[i], "Color");
  const char* rgb[6] = {"R", "G", "B", "H", "S", "V"};
  // All six channels share the integer range 0 to 255, hue included, so hue is not in degrees
  // here.
  for (int i = 0; i < 6; ++i) {
    Spinner* s = h.AddSpinner(IDC_SPIN_R + i, rgb[i], "Color", Spinner::Int);
    s->SetLimits(0, 255, false);
    s->SetScale(1);
  }
  LockButton(h, IDC_LOCK_AD, "Lock Ambient and Diffuse", 0);
  LockButton(h, IDC_LOCK_DS, "Lock Diffuse and Specular", 1);
  LockButton(h, IDC_LOCK_ADTEX, "Lock Ambient and Diffuse Maps", 2);
  AddSpinners(h, PAGE_BASIC);
  h.AddFramedArea(IDC_HIGHLIGHT, "Highlight", "", HIGHLIGHT_WIDTH, HIGHLIGHT_HEIGHT);
  for (int i = 0; i < NUM_BASIC_MAP_BUTTONS; ++i) {
    Button* b = h.AddButton(IDC_BASIC_MAP_FIRST + i, kBasicMapButtons[i].label, "");
    b->SetText("");
    b->SetAcceptsDrops(true);
  }
}

void ExtendedPageTemplate(ControlHost& h) {
  h.AddGroup(1260, "Opacity");
  h.AddGroup(1261, "Wire");
  h.AddGroup(1262, DIM);
  h.AddGroup(1263, RT);
  h.AddGroup(1264, SHADOW);
  // The group frame is hidden here and its spinners at the end of the function, as hiding is done
  // control by control.
  h.AddGroup(1265, IRID)->Hide();
  for (const RadioDef& d : kRadios) h.AddRadioButton(d.id, d.label, d.group);
  AddChecks(h, PAGE_EXTENDED);
  AddSpinners(h, PAGE_EXTENDED);
  // Must run after the controls are added, since it sees just those already in the host. The
  // hidden spinners still exist under their ids.
  for (CustomControl* c : h.Controls())
    if (c->Group() == IRID) c->Hide();
}

// Builds three controls for each map slot k: a check box, an amount spinner and a map button, each
// with its own first id plus k.
void MapsPageTemplate(ControlHost& h) {
  for (int k = 0; k < 16; ++k) {
    const std::string row = kMapRowLabels[k];
    h.AddCheckBox(IDC_MAP_ON_FIRST + k, row, "Maps");
    Spinner* s = h.AddSpinner(IDC_MAP_AMOUNT_FIRST + k, row + " Amount", "Maps", Spinner::Int);
    // Bump and displacement amounts may be negative and run from -999 to 999; the other slots run
    // from 0 to 100.
    const bool signedAmount = k == SLOT_BUMP || k == SLOT_DISPLACEMENT;
    s->SetLimits(signedAmount ? -999.0f : 0.0f, signedAmount ? 999.0f : 100.0f, false);
    s->SetScale(1);
    Button* b = h.AddButton(IDC_MAP_BUTTON_FIRST + k, row + " Map", "Maps");
    b->SetAcceptsDrops(true);
    // This row is created and then hidden, not skipped, so the ids stay an unbroken run over all
    // 16 slots.
    if (k == SLOT_RT_FILTER)
      for (int id : {IDC_MAP_ON_FIRST + k, IDC_MAP_AMOUNT_FIRST + k, IDC_MAP_BUTTON_FIRST + k})
        h.ById(id)->Hide();
  }
  LockButton(h, IDC_MAPS_LOCK_ADTEX, "Lock Ambient and Diffuse Maps", 2);
}

// Spinners only: kChecks has no row for this page, and one added there would not show without a
// call to AddChecks.
void DynamicsPageTemplate(ControlHost& h) { AddSpinners(h, PAGE_DYNAMICS); }

void ConvertPageTemplate(ControlHost& h) {
  h.AddLabel(1410, "from MtlSlot:", "", "from MtlSlot:");
  // Captions count from 1 and ids from 0, so the button reading "1" has id IDC_SLOT_FIRST.
  for (int k = 0; k < 6; ++k)
    h.AddButton(IDC_SLOT_FIRST + k, std::to_string(k + 1), "from MtlSlot:");
  h.AddLabel(1411, "Browse Material:", "", "Browse Material:");
  Button* browse = h.AddButton(IDC_BROWSE, "Browse Material:", "");
  browse->SetText("");
  browse->SetImage(PanelImages(), 3);
  browse->SetOpensDialog(true);
  h.AddLabel(1412, "Pick from Object:", "", "Pick from Object:");
  // A check button, so it can stay down while picking is active; the highlight is a pale green.
  Button* pick = h.AddButton(IDC_PICK_OBJECT, "Pick Object", "Pick from Object:", Button::Check);
  pick->SetHighlightColor(0xC0FFC0);
  h.AddButton(IDC_SELECTED, "Selected:", "");
  h.AddButton(IDC_REPLACE_IN_MTL, "Replace in Mtl:", "");
}

// The list is left empty because ChooseStandardMaterial fills it on the Init event. That handler
// finds these three controls by id, so the ids must stay the same on both sides.
void SelectStdMtlTemplate(ControlHost& h) {
  h.AddDropDown(IDC_STD_LIST, "Standard Materials", "");
  h.AddButton(IDOK, "OK", "");
  h.AddButton(IDCANCEL, "Cancel", "");
}

// The list is built on the first call and kept for the rest of the run; all callers share the one
// pointer and must not delete it.
const ImageList* PanelImages() {
  // Drawn pictures (the resource set's bitmaps 122 and mask 123): two linked padlocks for the
  // colour locks, a padlock over a chequer for the map lock, a folder for the browser.
  static const ImageList* images = [] {
    constexpr int W = 16, H = 15;
    auto* list = new ImageList(W, H);
    for (int n = 0; n < 4; ++n) {
      // Each picture starts as plain grey with every mask entry 1. Drawing a pixel sets its mask
      // entry to 0, so 1 marks the background.
      std::vector<uint32_t> img(size_t(W * H), 0xC0C0C0);
      std::vector<uint8_t> mask(size_t(W * H), 1);
      // Pixels are stored row by row: (5, 2) lands at 2 * 16 + 5 = 37. Points outside the picture
      // are ignored, which keeps the index within both vectors.
      auto put = [&](int x, int y, uint32_t c) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        img[size_t(y * W + x)] = c;
        mask[size_t(y * W + x)] = 0;
      };
      if (n < 3) {
        // Shackle and body of a padlock.
        for (int x = 5; x <= 10; ++x) put(x, 2, 0x000000);
        for (int y = 2; y <= 6; ++y) put(5, y, 0x000000), put(10, y, 0x000000);
        // The body's colour depends on the picture. For picture 2, squares with an odd x + y are
        // white: (3, 7) sums to 10 and gets 0x808000, while (4, 7) sums to 11 and gets white.
        // Pictures 0 and 1 have one solid colour each.
        for (int y = 7; y <= 12; ++y)
          for (int x = 3; x <= 12; ++x)
            put(x, y, n == 2 && ((x + y) & 1) ? 0xFFFFFF : (n == 0 ? 0xC0A000 : 0x808000));
      } else {
        // The folder is a filled block with a short tab one row above its left part.
        for (int y = 5; y <= 12; ++y)
          for (int x = 2; x <= 13; ++x) put(x, y, 0xE0C060);
        for (int x = 2; x <= 6; ++x) put(x, 4, 0xE0C060);
      }
      // The order of adding fixes the indices used by SetImage: 0 to 2 for the locks, 3 for the
      // browse button.
      list->Add(std::move(img), std::move(mask));
    }
    return list;
  }();
  return images;
}

}  // namespace veltra::material
