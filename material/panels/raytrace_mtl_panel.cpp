/*
 * Keeps the material editor's pages for one raytrace material in step with that material, in both
 * directions. The constructor adds the pages and caches some controls, then the Load functions
 * copy values at the panel's current time into the controls, scaled for display. User events enter
 * through Proc, go first to the table-driven BoundEvent and then to a handler for the page, and
 * end in setters on the material; ParamChanged brings single changes back to the controls. Drags
 * open an undo hold that has to be closed by EndHold. The material and page pointers can become
 * null while the panel lives, so most paths test them.
 */
#include "panels/raytrace_mtl_panel.h"

#include <algorithm>
#include <cmath>

#include "conversion/std_conversion.h"
#include "host/core.h"
#include "panels/highlight_curve.h"
#include "resources/string_table.h"

namespace veltra::material {

namespace {

// What the panel needs to add one page and to remember whether it was open; a set openBit in the
// material's flags means open.
struct PageDef {
  int templateId;
  int titleId;
  ULONG openBit;
  ControlTemplate build;
};
// The row index is the PanelPage value: the constructor and PageGone both index this table by
// page, so the rows must keep the enum's order.
const PageDef kPages[NUM_PAGES] = {
    {IDD_BASIC_PAGE, IDS_BASIC_TITLE, MTL_ROLLUP_BASIC_OPEN, BasicPageTemplate},
    {IDD_EXTENDED_PAGE, IDS_EXTENDED_TITLE, MTL_ROLLUP_EXTENDED_OPEN, ExtendedPageTemplate},
    {IDD_MAPS_PAGE, IDS_MAPS_TITLE, MTL_ROLLUP_MAPS_OPEN, MapsPageTemplate},
    {IDD_DYNAMICS_PAGE, IDS_DYNAMICS_TITLE, MTL_ROLLUP_DYNAMICS_OPEN, DynamicsPageTemplate},
    {IDD_CONVERT_PAGE, IDS_CONVERT_TITLE, MTL_ROLLUP_CONVERT_OPEN, ConvertPageTemplate},
};

// Null means the id is not in the spinner table, which lets BoundEvent go on to the next table.
// The colour and map amount spinners are handled by the page handlers instead.
const SpinnerDef* SpinnerById(int id) {
  for (int i = 0; i < kNumSpinners; ++i)
    if (kSpinners[i].id == id) return &kSpinners[i];
  return nullptr;
}
const CheckDef* CheckById(int id) {
  for (int i = 0; i < kNumChecks; ++i)
    if (kChecks[i].id == id) return &kChecks[i];
  return nullptr;
}
const RadioDef* RadioById(int id) {
  for (int i = 0; i < kNumRadios; ++i)
    if (kRadios[i].id == id) return &kRadios[i];
  return nullptr;
}

// Inverse of kShadingOfEntry, turning a shading value into a list index. Gives -1 when no entry
// stands for the shading, and LoadBasic passes that on to the list.
int EntryOfShading(int shading) {
  for (int i = 0; i < NUM_SHADING_ENTRIES; ++i)
    if (kShadingOfEntry[i] == shading) return i;
  return -1;
}

// These parameters are written through SetDynamicsProperty instead of SetFloatParam; see
// BoundEvent.
bool IsDynamicsParam(int p) {
  return p == PB_BOUNCE || p == PB_STATIC_FRICTION || p == PB_SLIDING_FRICTION;
}

int To255(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colour spaces

void RGBtoHSV(const Color& c, float hsv[3]) {
  // Hue, saturation and value all come out on a 0..1 scale. For (0.2, 0.4, 0.8), mx is 0.8 and d
  // is 0.6; blue is largest, so h = 4 - 0.2/0.6 = 3.667, which becomes 0.611 after the division by
  // 6, with s = 0.75 and v = 0.8.
  const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const float d = mx - mn;
  float h = 0.0f;
  // Greys have no spread between channels, so they keep hue 0 and the divisions by d are skipped.
  if (d > 0.0f) {
    if (mx == c.r)
      h = (c.g - c.b) / d;
    else if (mx == c.g)
      h = 2.0f + (c.b - c.r) / d;
    else
      h = 4.0f + (c.r - c.g) / d;
    h /= 6.0f;
    // Reds that lean to blue start out negative: (1, 0, 0.5) gives -0.5, then -0.083, and wraps to
    // 0.917.
    if (h < 0.0f) h += 1.0f;
  }
  hsv[0] = h;
  // Black would otherwise divide zero by zero.
  hsv[1] = mx > 0.0f ? d / mx : 0.0f;
  hsv[2] = mx;
}

// Reverses RGBtoHSV. The integer part of hue x 6 picks one of six sectors and the fraction f
// blends inside it. For (0.611, 0.75, 0.8), h is 3.667, so i = 3, p = 0.2 and q = 0.4, which gives
// back (0.2, 0.4, 0.8).
Color HSVtoRGB(const float hsv[3]) {
  const float s = hsv[1], v = hsv[2];
  if (s <= 0.0f) return Color(v, v, v);
  float h = hsv[0] * 6.0f;
  // Hue 1 is the same red as hue 0, and the H spinner reaches it at 255. Without the wrap, i would
  // be 6 with f = 0, and the default case would return magenta.
  if (h >= 6.0f) h = 0.0f;
  const int i = int(h);
  const float f = h - float(i);
  // Within a sector one channel stays at v and one at p, the lowest, while the third either falls
  // (q) or rises (t).
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0:
      return Color(v, t, p);
    case 1:
      return Color(q, v, p);
    case 2:
      return Color(p, v, t);
    case 3:
      return Color(p, q, v);
    case 4:
      return Color(t, p, v);
    default:
      return Color(v, p, q);
  }
}

// ---------------------------------------------------------------------------------------------
// Life

MtlParamDlg* RaytraceMtl::CreateParamDlg(HWND, MaterialEditor* editor) {
  return editor ? new RaytraceMtlPanel(this, editor) : nullptr;
}

// The order matters: the pages must exist before their controls can be looked up, and the swatch
// and spinner pointers must be cached before ReloadDialog fills them.
RaytraceMtlPanel::RaytraceMtlPanel(RaytraceMtl* mtl, MaterialEditor* editor)
    : mtl_(mtl), editor_(editor), time_(editor->GetTime()), pick_(this) {
  // A material points to one panel at a time, so a panel already attached is told to let go before
  // the pointer is replaced.
  if (mtl_->panel) mtl_->panel->MtlDeleted();
  mtl_->panel = this;
  RollupWindow* rollup = editor_->Rollup();
  for (int p = 0; p < NUM_PAGES; ++p) {
    const PageDef& d = kPages[p];
    // The bit records "open" while AddRollupPage takes "closed", hence the test against zero.
    const bool closed = (mtl_->flags & d.openBit) == 0;
    pages_[p] = rollup->AddRollupPage(
        d.templateId, GetString(d.titleId), d.build,
        [this, p](ControlHost& h, const UiEvent& e) { Proc(PanelPage(p), h, e); }, closed);
  }
  // Relies on the six swatch ids, and below on the six spinner ids, being consecutive and in the
  // order the arrays are indexed.
  for (int i = 0; i < NUM_SWATCHES; ++i)
    swatches_[i] = pages_[PAGE_BASIC]->GetById<ColorSwatch>(IDC_SWATCH_AMBIENT + i);
  for (int i = 0; i < 6; ++i) colorSpin_[i] = pages_[PAGE_BASIC]->GetById<Spinner>(IDC_SPIN_R + i);
  // The draw procedure reads the material on each redraw instead of keeping values, so RedrawCurve
  // is enough to show a new shininess or shading.
  if (FramedArea* curve = HighlightArea())
    curve->SetDrawProc([this](FramedArea& a) {
      if (mtl_)
        DrawHighlightCurve(a, mtl_->shading, mtl_->GetFloatParam(PB_SHININESS, time_),
                           mtl_->GetFloatParam(PB_SHIN_STRENGTH, time_));
    });
  rollup->SetScrollPos(mtl_->rollupScroll);
  ReloadDialog();
}

RaytraceMtlPanel::~RaytraceMtlPanel() {
  // pick_ is a member of this panel, so an active pick mode must end before the panel goes away.
  // Doing it first also means ExitMode still finds the Conversion page if it exists.
  if (ActivePickMode() == &pick_) EndPickMode();
  RollupWindow* rollup = editor_->Rollup();
  if (mtl_) mtl_->rollupScroll = rollup->GetScrollPos();
  // Pages the editor has already removed are null here, because PageGone cleared them when their
  // Destroy event came.
  for (int p = NUM_PAGES - 1; p >= 0; --p)
    if (pages_[p]) rollup->DeleteRollupPage(pages_[p]);
  // A newer panel may have taken over the material, and its pointer must not be cleared.
  if (mtl_ && mtl_->panel == this) mtl_->panel = nullptr;
}

// Runs on a page's Destroy event, while the page can still be asked whether it is open. Clearing
// the pointer afterwards is what makes the loaders skip this page.
void RaytraceMtlPanel::PageGone(PanelPage p) {
  // The page keeps its open state in the material whoever removes it (this panel or the editor).
  if (mtl_ && pages_[p]) {
    if (pages_[p]->IsOpen())
      mtl_->flags |= kPages[p].openBit;
    else
      mtl_->flags &= ~kPages[p].openBit;
    if (p == PAGE_BASIC) mtl_->rollupScroll = editor_->Rollup()->GetScrollPos();
  }
  // The cached swatches and colour spinners are controls of the Basic page and must not outlive
  // it.
  if (p == PAGE_BASIC) {
    std::fill(std::begin(swatches_), std::end(swatches_), nullptr);
    std::fill(std::begin(colorSpin_), std::end(colorSpin_), nullptr);
  }
  pages_[p] = nullptr;
}

FramedArea* RaytraceMtlPanel::HighlightArea() const {
  return pages_[PAGE_BASIC] ? pages_[PAGE_BASIC]->GetById<FramedArea>(IDC_HIGHLIGHT) : nullptr;
}

// Parameters can be animated, so a new time means reading every control again; an unchanged time
// costs nothing.
void RaytraceMtlPanel::SetTime(TimeValue t) {
  if (t == time_) return;
  time_ = t;
  ReloadDialog();
}

// Brings the material up to date for time_ before any control reads it. The key brackets and
// enabled states come last, after the values.
void RaytraceMtlPanel::ReloadDialog() {
  if (!mtl_) return;
  Interval valid = FOREVER;
  mtl_->Update(time_, valid);
  LoadBasic();
  LoadExtended();
  LoadMaps();
  LoadDynamics();
  LoadKeyBrackets();
  ApplyEnables();
}

// ---------------------------------------------------------------------------------------------
// Loading controls

void RaytraceMtlPanel::LoadSpinner(const SpinnerDef& d) {
  // Shown value is parameter x scale: 0.35 with a scale of 100 shows as 35. BoundEvent divides by
  // the same scale on the way back.
  RollupPage* page = pages_[d.page];
  if (!page || !mtl_) return;
  if (auto* s = page->GetById<Spinner>(d.id))
    s->SetValue(mtl_->GetFloatParam(d.param, time_) * d.scale);
}

void RaytraceMtlPanel::LoadColors() {
  for (int i = 0; i < NUM_SWATCHES; ++i)
    if (swatches_[i]) swatches_[i]->SetColor(mtl_->GetColorParam(kSwatchParam[i], time_));
}

// With hsvToo false, hsv_ stays as the user set it and only the RGB side is read again. This
// matters at the extremes: dragging V to 0 makes black, from which RGBtoHSV would return hue 0 and
// saturation 0, losing both.
void RaytraceMtlPanel::LoadColorSpinners(bool hsvToo) {
  // Testing the first spinner covers all six, since PageGone clears them together.
  if (!mtl_ || !colorSpin_[0]) return;
  rgb_ = mtl_->GetColorParam(kSwatchParam[selSwatch_], time_);
  if (hsvToo) RGBtoHSV(rgb_, hsv_);
  colorSpin_[0]->SetValue(float(To255(rgb_.r)));
  colorSpin_[1]->SetValue(float(To255(rgb_.g)));
  colorSpin_[2]->SetValue(float(To255(rgb_.b)));
  for (int i = 0; i < 3; ++i) colorSpin_[3 + i]->SetValue(float(To255(hsv_[i])));
}

void RaytraceMtlPanel::LoadMapButtons() {
  if (!mtl_) return;
  // Text for a map: the "none" string for an empty slot, else the map's own name, else its class
  // name when it is unnamed.
  auto mapName = [](Texmap* m) -> std::string {
    if (!m) return GetString(IDS_NONE);
    if (!m->GetName().empty()) return m->GetName();
    CStr c;
    m->GetClassName(c);
    return std::string(c);
  };
  if (RollupPage* basic = pages_[PAGE_BASIC]) {
    for (int i = 0; i < NUM_BASIC_MAP_BUTTONS; ++i) {
      Button* b = basic->GetById<Button>(IDC_BASIC_MAP_FIRST + i);
      const int slot = kBasicMapButtons[i].slot;
      Texmap* map = mtl_->GetSubTexmap(slot);
      // A capital "M" is an enabled map, a small "m" one that is assigned but switched off, and
      // blank an empty slot.
      b->SetText(!map ? "" : mtl_->MapEnabled(slot) ? "M" : "m");
      b->SetTooltip(mapName(map));
    }
  }
  if (RollupPage* maps = pages_[PAGE_MAPS]) {
    for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
      Button* b = maps->GetById<Button>(IDC_MAP_BUTTON_FIRST + k);
      b->SetText(mapName(mtl_->GetSubTexmap(k)));
    }
  }
}

void RaytraceMtlPanel::LoadBasic() {
  RollupPage* h = pages_[PAGE_BASIC];
  if (!h) return;
  h->GetById<DropDown>(IDC_SHADING)->SetCurSel(EntryOfShading(mtl_->shading));
  LoadColors();
  for (int i = 0; i < 4; ++i) h->GetById<RadioButton>(IDC_RADIO_AMBIENT + i)->SetCheck(false);
  // Only the first four swatches have a radio button; with the reflect or refract swatch selected,
  // all four stay unchecked.
  if (selSwatch_ < 4) h->GetById<RadioButton>(IDC_RADIO_AMBIENT + selSwatch_)->SetCheck(true);
  LoadColorSpinners();
  h->GetById<Button>(IDC_LOCK_AD)->SetCheck(mtl_->GetFlag(MTL_LOCK_AD));
  h->GetById<Button>(IDC_LOCK_DS)->SetCheck(mtl_->GetFlag(MTL_LOCK_DS));
  h->GetById<Button>(IDC_LOCK_ADTEX)->SetCheck(mtl_->GetFlag(MTL_LOCK_ADTEX));
  // Rows on this page are read as option bits without looking at their kind, so a Basic page row
  // in kChecks has to be of kind FLAG.
  for (int i = 0; i < kNumChecks; ++i) {
    const CheckDef& d = kChecks[i];
    if (d.page != PAGE_BASIC) continue;
    h->GetById<CheckBox>(d.id)->SetCheck(mtl_->GetFlag(d.what));
  }
  for (int i = 0; i < kNumSpinners; ++i)
    if (kSpinners[i].page == PAGE_BASIC) LoadSpinner(kSpinners[i]);
  LoadMapButtons();
  RedrawCurve();
}

void RaytraceMtlPanel::LoadExtended() {
  RollupPage* h = pages_[PAGE_EXTENDED];
  if (!h) return;
  // RadioDef names no page: each row's control is looked up on the Extended page, so it has to be
  // there.
  for (int i = 0; i < kNumRadios; ++i) {
    const RadioDef& d = kRadios[i];
    // Comparing under the mask lets a row with bits 0 match when none of its bits are set, as for
    // subtractive transparency, where neither the filter nor the additive bit is on.
    if ((mtl_->flags & d.mask) == d.bits) h->GetById<RadioButton>(d.id)->SetCheck(true);
  }
  for (int i = 0; i < kNumChecks; ++i) {
    const CheckDef& d = kChecks[i];
    if (d.page != PAGE_EXTENDED) continue;
    bool on = false;
    switch (d.kind) {
      case CheckDef::FLAG:
        on = mtl_->GetFlag(d.what);
        break;
      case CheckDef::PARAM:
        on = mtl_->GetBoolParam(int(d.what), time_);
        break;
      case CheckDef::DIM_REFLECTION:
        on = mtl_->dimReflection != 0;
        break;
      case CheckDef::MTL_ID:
        on = (mtl_->mtlIdFlags & d.what) != 0;
        break;
    }
    h->GetById<CheckBox>(d.id)->SetCheck(on);
  }
  for (int i = 0; i < kNumSpinners; ++i)
    if (kSpinners[i].page == PAGE_EXTENDED) LoadSpinner(kSpinners[i]);
}

void RaytraceMtlPanel::LoadMaps() {
  RollupPage* h = pages_[PAGE_MAPS];
  if (!h) return;
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    h->GetById<CheckBox>(IDC_MAP_ON_FIRST + k)->SetCheck(mtl_->MapEnabled(k));
    // Amounts are fractions in the material and percent on the page: 0.5 shows as 50. MapsEvent
    // multiplies by 0.01 to go back.
    h->GetById<Spinner>(IDC_MAP_AMOUNT_FIRST + k)->SetValue(mtl_->GetTexmapAmt(k, time_) * 100.0f);
  }
  h->GetById<Button>(IDC_MAPS_LOCK_ADTEX)->SetCheck(mtl_->GetFlag(MTL_LOCK_ADTEX));
  LoadMapButtons();
}

// Needs no page test of its own, as LoadSpinner returns when the page is gone.
void RaytraceMtlPanel::LoadDynamics() {
  for (int i = 0; i < kNumSpinners; ++i)
    if (kSpinners[i].page == PAGE_DYNAMICS) LoadSpinner(kSpinners[i]);
}

// Marks the spinners whose value has a key at time_. The state comes from three places: the
// parameter block for table spinners, each slot's own controller for map amounts, and the selected
// swatch's parameter for the colour spinners.
void RaytraceMtlPanel::LoadKeyBrackets() {
  if (!mtl_ || !mtl_->pblock) return;
  IParamBlock* pb = mtl_->pblock;
  for (int i = 0; i < kNumSpinners; ++i) {
    const SpinnerDef& d = kSpinners[i];
    if (RollupPage* page = pages_[d.page])
      page->GetById<Spinner>(d.id)->SetKeyBrackets(pb->KeyAtTime(d.param, time_));
  }
  if (RollupPage* maps = pages_[PAGE_MAPS]; maps && mtl_->maps)
    for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
      Control* c = mtl_->maps->slots[k].amountCtrl;
      // A slot without an amount controller has no keys, so its brackets are turned off.
      maps->GetById<Spinner>(IDC_MAP_AMOUNT_FIRST + k)->SetKeyBrackets(c && c->IsKeyAtTime(time_));
    }
  // The six colour spinners edit one colour parameter between them, so they share one key state,
  // and SelectSwatch has to refresh it.
  const bool colorKey = pb->KeyAtTime(kSwatchParam[selSwatch_], time_);
  for (Spinner* s : colorSpin_)
    if (s) s->SetKeyBrackets(colorKey);
}

void RaytraceMtlPanel::ApplyEnables() {
  if (!mtl_) return;
  const bool metal = mtl_->shading == SHADE_METAL;
  const bool adTex = mtl_->GetFlag(MTL_LOCK_ADTEX);
  if (RollupPage* h = pages_[PAGE_BASIC]) {
    // Found by its label text, so renaming "Soften:" in the template must be matched here.
    h->Find("Soften:")->Enable(!metal);
    swatches_[2]->Enable(!metal);
    h->GetById<RadioButton>(IDC_RADIO_SPECULAR)->Enable(!metal);
    // The filter colour can be edited only while the transparency type is filter.
    swatches_[3]->Enable(mtl_->GetTransparencyType() == TRANSP_FILTER);
    for (int i = 0; i < NUM_BASIC_MAP_BUTTONS; ++i) {
      Button* b = h->GetById<Button>(IDC_BASIC_MAP_FIRST + i);
      if (kBasicMapButtons[i].slot == SLOT_SPECULAR) b->Enable(!metal);
      // With the ambient and diffuse maps locked together, this page hides the ambient map button,
      // while the Maps page below keeps it visible but disabled.
      if (kBasicMapButtons[i].slot == SLOT_AMBIENT) b->Show(!adTex);
    }
  }
  if (RollupPage* h = pages_[PAGE_MAPS]) {
    // The three id ranges are laid out by slot, so base + slot reaches the check box, amount and
    // button of one row.
    for (int id : {IDC_MAP_ON_FIRST, IDC_MAP_AMOUNT_FIRST, IDC_MAP_BUTTON_FIRST})
      h->ById(id + SLOT_SPECULAR)->Enable(!metal);
    h->ById(IDC_MAP_BUTTON_FIRST + SLOT_AMBIENT)->Enable(!adTex);
  }
}

void RaytraceMtlPanel::RedrawCurve() {
  if (FramedArea* a = HighlightArea()) a->Redraw();
}

// A negative index reloads the whole panel; otherwise only the controls bound to that parameter
// are refreshed.
void RaytraceMtlPanel::ParamChanged(int index) {
  if (!mtl_) return;
  if (index < 0) {
    ReloadDialog();
    return;
  }
  for (int i = 0; i < kNumSpinners; ++i)
    if (kSpinners[i].param == index) LoadSpinner(kSpinners[i]);
  for (int i = 0; i < kNumChecks; ++i) {
    const CheckDef& d = kChecks[i];
    if (d.kind == CheckDef::PARAM && int(d.what) == index && pages_[d.page])
      pages_[d.page]->GetById<CheckBox>(d.id)->SetCheck(mtl_->GetBoolParam(index, time_));
  }
  for (int i = 0; i < NUM_SWATCHES; ++i) {
    if (kSwatchParam[i] != index || !swatches_[i]) continue;
    swatches_[i]->SetColor(mtl_->GetColorParam(index, time_));
    // If the change arrives while BasicEvent is applying an H, S or V edit, hsv_ is left alone so
    // the spinner being dragged does not jump.
    if (i == selSwatch_) LoadColorSpinners(!editingHsv_);
  }
  if (index == PB_SHININESS || index == PB_SHIN_STRENGTH) RedrawCurve();
  // A new value may come with a new key, so the brackets are read again.
  LoadKeyBrackets();
}

// ---------------------------------------------------------------------------------------------
// Events

void RaytraceMtlPanel::Proc(PanelPage page, ControlHost& h, const UiEvent& e) {
  // Comes before the mtl_ test because page pointers must be cleared even when the material is
  // already gone.
  if (e.type == UiEvent::Destroy) {
    PageGone(page);
    return;
  }
  if (e.type == UiEvent::Mouse) {
    editor_->Rollup()->RollupMouseMessage(e.mouse);
    return;
  }
  // Init needs no work, since the constructor loads the controls once all pages exist.
  if (!mtl_ || e.type == UiEvent::Init || !e.control) return;
  // The tables get the first look. The Extended and Dynamics pages have no handler of their own
  // and depend on them entirely.
  if (BoundEvent(h, e)) return;
  switch (page) {
    case PAGE_BASIC:
      BasicEvent(h, e);
      break;
    case PAGE_MAPS:
      MapsEvent(h, e);
      break;
    case PAGE_CONVERT:
      ConvertEvent(h, e);
      break;
    default:
      break;
  }
}

// Returns true whenever the control is in one of the tables, even if the event itself is ignored,
// so the page handlers do not see it again.
bool RaytraceMtlPanel::BoundEvent(ControlHost& h, const UiEvent& e) {
  const int id = e.control->Id();
  if (const SpinnerDef* d = SpinnerById(id)) {
    auto* s = static_cast<Spinner*>(e.control);
    if (e.type == UiEvent::DragBegin) {
      // Opens the undo hold with the value from before the drag; EndHold below closes it.
      HoldParams({d->param});
    } else if (e.type == UiEvent::Changed) {
      const float v = (d->isInt ? float(s->GetIVal()) : s->GetFVal()) / d->scale;
      // The property number is the parameter's distance from PB_BOUNCE plus 1, so PB_BOUNCE is 1.
      // The friction parameters depend on their place after it; reordering those ids would write
      // the wrong property.
      if (IsDynamicsParam(d->param))
        mtl_->SetDynamicsProperty(time_, 0, 1 + d->param - PB_BOUNCE, v);
      else
        mtl_->SetFloatParam(d->param, v, time_);
    } else {
      EndHold(e);
    }
    return true;
  }
  if (const CheckDef* d = CheckById(id)) {
    if (e.type != UiEvent::Clicked) return true;
    const bool on = static_cast<CheckBox*>(e.control)->IsChecked();
    switch (d->kind) {
      case CheckDef::FLAG:
        mtl_->SetFlag(d->what, on);
        break;
      case CheckDef::PARAM:
        mtl_->SetBoolParam(int(d->what), on, time_);
        break;
      case CheckDef::DIM_REFLECTION:
        mtl_->SetDimReflection(on);
        break;
      case CheckDef::MTL_ID:
        // Only this row's bit changes; the other material id flags are carried over.
        mtl_->SetMtlIdFlags(on ? (mtl_->mtlIdFlags | d->what) : (mtl_->mtlIdFlags & ~d->what));
        break;
    }
    return true;
  }
  if (const RadioDef* d = RadioById(id)) {
    if (e.type != UiEvent::Clicked) return true;
    // The transparency group is recognised by its mask, because it picks one of three types. Other
    // groups are plain on/off choices where non-zero bits mean on.
    if (d->mask == (MTL_FILTER_TRANSP | MTL_ADDITIVE_TRANSP))
      mtl_->SetTransparencyType(d->bits == MTL_FILTER_TRANSP     ? TRANSP_FILTER
                                : d->bits == MTL_ADDITIVE_TRANSP ? TRANSP_ADDITIVE
                                                                 : TRANSP_SUBTRACTIVE);
    else
      mtl_->SetFlag(d->mask, d->bits != 0);
    return true;
  }
  return false;
}

void RaytraceMtlPanel::BasicEvent(ControlHost& h, const UiEvent& e) {
  const int id = e.control->Id();
  if (id == IDC_SHADING && e.type == UiEvent::Selected) {
    const int sel = static_cast<DropDown*>(e.control)->GetCurSel();
    // An empty selection is negative and must not index kShadingOfEntry.
    if (sel >= 0) mtl_->SetShading(kShadingOfEntry[sel]);
    RedrawCurve();
    ApplyEnables();
    return;
  }
  if (id >= IDC_SWATCH_AMBIENT && id < IDC_SWATCH_AMBIENT + NUM_SWATCHES) {
    const int sw = id - IDC_SWATCH_AMBIENT;
    if (e.type == UiEvent::DragBegin) {
      // Selecting first makes the colour spinners and radio buttons follow the swatch being
      // edited.
      SelectSwatch(sw);
      HoldColors();
    } else if (e.type == UiEvent::Changed) {
      ApplyColor(sw, static_cast<ColorSwatch*>(e.control)->GetColor());
    } else {
      EndHold(e);
    }
    return;
  }
  if (id >= IDC_RADIO_AMBIENT && id < IDC_RADIO_AMBIENT + 4) {
    if (e.type == UiEvent::Clicked) SelectSwatch(id - IDC_RADIO_AMBIENT);
    return;
  }
  if (id >= IDC_SPIN_R && id <= IDC_SPIN_V) {
    if (e.type == UiEvent::DragBegin) {
      HoldColors();
    } else if (e.type == UiEvent::Changed) {
      const int ch = id - IDC_SPIN_R;
      const float v = float(static_cast<Spinner*>(e.control)->GetIVal()) / 255.0f;
      if (ch < 3) {
        // Starts from the stored colour, not the other spinners, so the two untouched channels
        // keep their exact values instead of values rounded to 1/255.
        Color c = rgb_;
        (ch == 0 ? c.r : ch == 1 ? c.g : c.b) = v;
        ApplyColor(selSwatch_, c);
      } else {
        hsv_[ch - 3] = v;
        // Tells ParamChanged not to recompute hsv_ from the converted colour; it must be reset
        // straight after the edit.
        editingHsv_ = true;
        ApplyColor(selSwatch_, HSVtoRGB(hsv_));
        editingHsv_ = false;
      }
    } else {
      EndHold(e);
    }
    return;
  }
  if (id == IDC_LOCK_AD || id == IDC_LOCK_DS) {
    if (e.type == UiEvent::Clicked)
      ToggleColorLock(static_cast<Button*>(e.control), id == IDC_LOCK_AD);
    return;
  }
  if (id == IDC_LOCK_ADTEX) {
    if (e.type == UiEvent::Clicked)
      mtl_->LockAmbDiffTex(static_cast<Button*>(e.control)->IsChecked());
    return;
  }
  if (id >= IDC_BASIC_MAP_FIRST && id < IDC_BASIC_MAP_FIRST + NUM_BASIC_MAP_BUTTONS) {
    const int slot = kBasicMapButtons[id - IDC_BASIC_MAP_FIRST].slot;
    if (e.type == UiEvent::Clicked) {
      editor_->GoToSubMap(mtl_, slot);
    } else if (e.type == UiEvent::Dropped) {
      // A dropped object that is not a texture map fails the cast and leaves the slot as it was.
      if (auto* map = dynamic_cast<Texmap*>(e.dropped)) mtl_->SetSubTexmap(slot, map);
    }
  }
}

void RaytraceMtlPanel::MapsEvent(ControlHost& h, const UiEvent& e) {
  const int id = e.control->Id();
  if (id == IDC_MAPS_LOCK_ADTEX) {
    if (e.type == UiEvent::Clicked)
      mtl_->LockAmbDiffTex(static_cast<Button*>(e.control)->IsChecked());
    return;
  }
  if (id >= IDC_MAP_ON_FIRST && id < IDC_MAP_ON_FIRST + NUM_MAP_SLOTS) {
    if (e.type == UiEvent::Clicked)
      mtl_->EnableMap(id - IDC_MAP_ON_FIRST, static_cast<CheckBox*>(e.control)->IsChecked());
    return;
  }
  if (id >= IDC_MAP_AMOUNT_FIRST && id < IDC_MAP_AMOUNT_FIRST + NUM_MAP_SLOTS) {
    const int slot = id - IDC_MAP_AMOUNT_FIRST;
    if (e.type == UiEvent::DragBegin) {
      // Slot amounts have their own hold, since they are read and written by slot and not by
      // parameter id.
      HoldSlotAmount(slot);
    } else if (e.type == UiEvent::Changed) {
      mtl_->SetTexmapAmt(slot, float(static_cast<Spinner*>(e.control)->GetIVal()) * 0.01f, time_);
    } else {
      EndHold(e);
    }
    return;
  }
  if (id >= IDC_MAP_BUTTON_FIRST && id < IDC_MAP_BUTTON_FIRST + NUM_MAP_SLOTS) {
    const int slot = id - IDC_MAP_BUTTON_FIRST;
    if (e.type == UiEvent::Clicked) {
      editor_->GoToSubMap(mtl_, slot);
    } else if (e.type == UiEvent::Dropped) {
      if (auto* map = dynamic_cast<Texmap*>(e.dropped)) mtl_->SetSubTexmap(slot, map);
    }
  }
}

void RaytraceMtlPanel::ConvertEvent(ControlHost& h, const UiEvent& e) {
  if (e.type != UiEvent::Clicked) return;
  const int id = e.control->Id();
  if (id >= IDC_SLOT_FIRST && id < IDC_SLOT_FIRST + 6) {
    ConvertFromSlot(id - IDC_SLOT_FIRST);
  } else if (id == IDC_BROWSE) {
    ConvertFromBrowser();
  } else if (id == IDC_PICK_OBJECT) {
    if (static_cast<Button*>(e.control)->IsChecked())
      SetPickMode(&pick_);
    else if (ActivePickMode() == &pick_)
      EndPickMode();
  } else if (id == IDC_SELECTED) {
    ConvertFromSelected();
  }
}

// ---------------------------------------------------------------------------------------------
// Colours

void RaytraceMtlPanel::ApplyColor(int sw, const Color& c) {
  // Sets one swatch's colour and that of every swatch locked to it. With both locks on, changing
  // ambient also sets diffuse and specular; with only the diffuse-specular lock on, ambient
  // changes alone. The filter, reflect and refract swatches take no part in the locks.
  std::vector<int> params = {kSwatchParam[sw]};
  const bool ad = mtl_->GetFlag(MTL_LOCK_AD), ds = mtl_->GetFlag(MTL_LOCK_DS);
  // The locks chain: ambient - diffuse - specular.
  if (sw == 0 && ad) {
    params.push_back(PB_DIFFUSE);
    if (ds) params.push_back(PB_SPECULAR);
  } else if (sw == 1) {
    if (ad) params.push_back(PB_AMBIENT);
    if (ds) params.push_back(PB_SPECULAR);
  } else if (sw == 2 && ds) {
    params.push_back(PB_DIFFUSE);
    if (ad) params.push_back(PB_AMBIENT);
  }
  for (int p : params) mtl_->SetColorParam(p, c, time_);
}

void RaytraceMtlPanel::SelectSwatch(int sw) {
  selSwatch_ = sw;
  if (RollupPage* h = pages_[PAGE_BASIC]) {
    for (int i = 0; i < 4; ++i) h->GetById<RadioButton>(IDC_RADIO_AMBIENT + i)->SetCheck(false);
    if (sw < 4) h->GetById<RadioButton>(IDC_RADIO_AMBIENT + sw)->SetCheck(true);
  }
  LoadColorSpinners();
  // The colour spinners now stand for another parameter, whose key state may differ.
  LoadKeyBrackets();
}

// Unlocking takes effect at once and leaves the colours as they are. Locking overwrites a colour,
// so it asks first, and any answer but yes puts the button back up.
void RaytraceMtlPanel::ToggleColorLock(Button* b, bool ambientDiffuse) {
  const ULONG bit = ambientDiffuse ? MTL_LOCK_AD : MTL_LOCK_DS;
  if (!b->IsChecked()) {
    mtl_->SetFlag(bit, 0);
    return;
  }
  const int answer = MessageBox(GetCoreInterface()->GetMainWindow(),
                                GetString(ambientDiffuse ? IDS_LOCK_AMB_DIFF : IDS_LOCK_DIFF_SPEC),
                                GetString(IDS_LOCK_COLORS), MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES) {
    b->SetCheck(false);
    return;
  }
  // The bit must be set before ApplyColor, which reads the locks to decide which colours to write.
  mtl_->SetFlag(bit, 1);
  if (ambientDiffuse) {
    // The selected swatch's colour wins. With ambient selected its colour goes to diffuse;
    // otherwise diffuse goes to ambient. If the other lock is on too, ApplyColor carries the
    // colour on to specular.
    if (selSwatch_ == 0)
      ApplyColor(1, mtl_->GetColorParam(PB_AMBIENT, time_));
    else
      ApplyColor(0, mtl_->GetColorParam(PB_DIFFUSE, time_));
  } else {
    if (selSwatch_ == 2)
      ApplyColor(1, mtl_->GetColorParam(PB_SPECULAR, time_));
    else
      ApplyColor(2, mtl_->GetColorParam(PB_DIFFUSE, time_));
  }
}

// ---------------------------------------------------------------------------------------------
// Undo

// Each held value is a snapshot: taken now to undo, and again at undo to redo.
void RaytraceMtlPanel::HoldParams(std::initializer_list<int> params) {
  // Begins a hold and adds one state per parameter. The caller must see that EndHold follows, to
  // accept or cancel it.
  UndoHold& hold = TheHold();
  hold.Begin();
  RaytraceMtl* m = mtl_;
  // An undo step can outlive the material. The weak token tells the lambdas whether m still
  // exists, and they do nothing once it has expired.
  const std::weak_ptr<const bool> alive = m->lifeToken;
  // Copied so that undo and redo work at the time of the drag, even after the panel has moved to
  // another time.
  const TimeValue t = time_;
  for (int p : params) {
    if (GetParamInfo(p).type == TYPE_RGBA) {
      hold.PutState([m, alive, p, t]() -> std::function<void()> {
        if (alive.expired()) return [] {};
        const Color c = m->GetColorParam(p, t);
        return [m, alive, p, t, c] {
          if (!alive.expired()) m->SetColorParam(p, c, t);
        };
      });
    } else {
      hold.PutState([m, alive, p, t]() -> std::function<void()> {
        if (alive.expired()) return [] {};
        const float v = m->GetFloatParam(p, t);
        return [m, alive, p, t, v] {
          if (!alive.expired()) m->SetFloatParam(p, v, t);
        };
      });
    }
  }
}

void RaytraceMtlPanel::HoldColors() {
  // Holds all six colours because a drag on one swatch can change others through the locks.
  HoldParams({PB_AMBIENT, PB_DIFFUSE, PB_SPECULAR, PB_FILTER, PB_REFLECT_COLOR, PB_REFRACT_COLOR});
}

void RaytraceMtlPanel::HoldSlotAmount(int slot) {
  UndoHold& hold = TheHold();
  hold.Begin();
  RaytraceMtl* m = mtl_;
  const std::weak_ptr<const bool> alive = m->lifeToken;
  const TimeValue t = time_;
  // Same scheme as in HoldParams: the outer function reads the amount when it is called and
  // returns a function that puts it back.
  hold.PutState([m, alive, slot, t]() -> std::function<void()> {
    if (alive.expired()) return [] {};
    const float v = m->GetTexmapAmt(slot, t);
    return [m, alive, slot, t, v] {
      if (!alive.expired()) m->SetTexmapAmt(slot, v, t);
    };
  });
}

// Accept keeps the drag as one undo step and Cancel drops it. Other event types fall through and
// leave the hold open, so callers can pass on whatever they did not handle.
void RaytraceMtlPanel::EndHold(const UiEvent& e) {
  if (e.type == UiEvent::DragEnd)
    TheHold().Accept(GetString(IDS_PARAM_CHANGE));
  else if (e.type == UiEvent::DragCancel)
    TheHold().Cancel();
}

// ---------------------------------------------------------------------------------------------
// Conversion

bool RaytraceMtlPanel::PickCallback::Filter(INode* node) {
  return IsConvertibleNode(node, panel_->time_);
}

bool RaytraceMtlPanel::PickCallback::Pick(INode* node) {
  panel_->ConvertFromNode(node);
  return true;
}

void RaytraceMtlPanel::PickCallback::EnterMode() {
  // Keeps the button in step with the mode, however it was started or ended. The page may already
  // be gone, hence the test.
  if (RollupPage* h = panel_->pages_[PAGE_CONVERT])
    h->GetById<Button>(IDC_PICK_OBJECT)->SetCheck(true);
}

void RaytraceMtlPanel::PickCallback::ExitMode() {
  if (RollupPage* h = panel_->pages_[PAGE_CONVERT])
    h->GetById<Button>(IDC_PICK_OBJECT)->SetCheck(false);
}

void RaytraceMtlPanel::ConvertFromSlot(int slot) {
  if (veltra::material::ConvertFromMaterial(mtl_, editor_->GetMtlSlot(slot), time_)) Converted();
}

void RaytraceMtlPanel::ConvertFromBrowser() {
  MtlBase* chosen = BrowseForMaterial(GetString(IDS_BROWSE_TITLE));
  // Without a chosen material nothing is converted and the current settings stay.
  if (chosen && veltra::material::ConvertFromMaterial(mtl_, chosen, time_)) Converted();
}

void RaytraceMtlPanel::ConvertFromSelected() {
  CoreInterface* core = GetCoreInterface();
  // Works on exactly one selected node; with none or several it does nothing. The node then has to
  // pass the same test as in the pick filter.
  if (core->GetSelNodeCount() != 1) return;
  INode* node = core->GetSelNode(0);
  if (IsConvertibleNode(node, time_)) ConvertFromNode(node);
}

void RaytraceMtlPanel::ConvertFromNode(INode* node) {
  // The qualified name is needed: inside the class, plain ConvertFromNode would find this member
  // instead of the conversion function.
  if (mtl_ && veltra::material::ConvertFromNode(mtl_, node, time_)) Converted();
}

void RaytraceMtlPanel::Converted() {
  if (!mtl_) return;
  // A conversion can touch far more than one parameter, so dependents are told that everything
  // changed over all time, and the whole panel is reloaded.
  mtl_->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  ReloadDialog();
}

}  // namespace veltra::material
