/*
 * Runs the render dialog's pages over a private copy of the renderer's parameters. Init events
 * load the controls from the copy, click and change events store single controls back into it, and
 * AcceptParams writes the copy to the renderer's own set. The link between a control and a field
 * is the setting name, looked up in the parameter table for the field's offset and kind. Camera
 * type, depth of field and the object-blur pair are coupled here as the user edits. Two file-level
 * variables are shared between panels: whether the expert page was open, and which panel's main
 * page last had an event.
 */
#include "dialog/renderer_param_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dialog/param_templates.h"

namespace veltra {

namespace {

// Whether the expert page was open when the last panel was deleted.
bool expertPageWasOpen = false;
// The panel the main page saw last; the "Extra" dialog edits its copies.
RendererParamDialog* lastMainPanel = nullptr;

constexpr const char* ABOUT_TEXT = "Veltra R2 rel 2.5.02 - Raytracer for 3DS MAX R2";

// The copy's field that a control edits, by the control's setting.
const ParameterInfo* RowOf(const CustomControl* c) {
  // Null for a control without a setting and for a name the table does not hold; Load and Store
  // then leave the control alone.
  return c->Setting().empty() ? nullptr : FindParameter(c->Setting());
}

// Reaches a field by its byte offset in the struct, so T has to be the type that the row's kind
// stands for; a mismatch would misread the bytes.
template <class T>
T& Field(RendererParameters& p, const ParameterInfo& row) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(&p) + row.offset);
}

// Brings every numeric kind to double, which holds an int, a uint32_t and a float exactly; a kind
// outside the four reads as 0.
double Number(RendererParameters& p, const ParameterInfo& row) {
  switch (row.kind) {
    case ParameterKind::FLAG:
    case ParameterKind::INT:
      return Field<int>(p, row);
    case ParameterKind::UINT:
      return Field<uint32_t>(p, row);
    case ParameterKind::FLOAT:
      return Field<float>(p, row);
    default:
      return 0;
  }
}

void SetNumber(RendererParameters& p, const ParameterInfo& row, double v) {
  switch (row.kind) {
    case ParameterKind::FLAG:
      Field<int>(p, row) = v != 0 ? 1 : 0;
      break;
    case ParameterKind::INT:
      Field<int>(p, row) = int(v);
      break;  // truncated, as the "Fov:" spinner
    case ParameterKind::UINT:
      Field<uint32_t>(p, row) = uint32_t(v);
      break;
    case ParameterKind::FLOAT:
      Field<float>(p, row) = float(v);
      break;
    default:
      break;
  }
}

// Shows the copy's value in a control.
void Load(CustomControl* c, RendererParameters& p) {
  const ParameterInfo* row = RowOf(c);
  if (!row) return;
  const double v = Number(p, *row);
  // The control's class picks the way it is shown. Labels, buttons and the camera list match no
  // case and keep what they have; their own code fills them.
  if (auto* s = dynamic_cast<Spinner*>(c)) {
    s->SetValue(float(v));
  } else if (auto* b = dynamic_cast<CheckBox*>(c)) {
    b->SetCheck((v != 0) != c->SettingInverted());
  } else if (auto* n = dynamic_cast<NumberField*>(c)) {
    n->SetValue(uint32_t(v));
  } else if (auto* r = dynamic_cast<RadioButton*>(c)) {
    // Only ticks a match and never clears a button, so no button changes when the value matches
    // none.
    if (!c->SettingValues().empty() && c->SettingValues().front() == v) r->SetCheck(true);
  }
}

// Stores a control's value into the copy (check boxes, spinners, number fields).
void Store(CustomControl* c, RendererParameters& p) {
  // Radio buttons and the camera list have no case here: their values are stored by the event code
  // that knows the whole set.
  const ParameterInfo* row = RowOf(c);
  if (!row) return;
  if (auto* s = dynamic_cast<Spinner*>(c)) {
    SetNumber(p, *row,
              s->SpinnerType() == Spinner::Int ? double(s->GetIVal()) : double(s->GetFVal()));
  } else if (auto* b = dynamic_cast<CheckBox*>(c)) {
    SetNumber(p, *row, b->IsChecked() != c->SettingInverted() ? 1 : 0);
  } else if (auto* n = dynamic_cast<NumberField*>(c)) {
    SetNumber(p, *row, n->GetValue());
  }
}

// Size must be at least 1. The text is cut to size - 1 bytes, and as the whole buffer is zeroed
// first, it stays terminated and nothing of a longer old name remains.
void CopyText(char* dst, size_t size, const std::string& src) {
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

}  // namespace

bool RendererParamDialog::ExpertPageWasOpen() { return expertPageWasOpen; }
void RendererParamDialog::SetExpertPageWasOpen(bool open) { expertPageWasOpen = open; }

// copy_ starts as a full copy of params, so edits stay private until AcceptParams. The page
// handlers capture this, which is why the destructor deletes the pages.
RendererParamDialog::RendererParamDialog(RendererParameters& params, IRendParams* ir,
                                         bool inProgress)
    : params_(params), ir_(ir), inProgress_(inProgress), copy_(params) {
  font_ = std::make_unique<PanelFont>();
  RollupWindow* rollup = ir_->Rollup();
  auto handOn = [this](ControlHost& page, const UiEvent& e) {
    if (e.type == UiEvent::Mouse) ir_->Rollup()->RollupMouseMessage(e.mouse);
  };
  if (inProgress_) {
    progressPage_ = rollup->AddRollupPage(IDD_PROGRESS_PAGE, MAIN_PAGE_TITLE, ProgressPageTemplate,
                                          [this, handOn](ControlHost& page, const UiEvent& e) {
                                            if (e.type == UiEvent::Init) ProgressInit(page);
                                            handOn(page, e);
                                          });
    return;
  }
  mainPage_ = rollup->AddRollupPage(IDD_MAIN_PAGE, MAIN_PAGE_TITLE, MainPageTemplate,
                                    [this, handOn](ControlHost& page, const UiEvent& e) {
                                      MainProc(page, e);
                                      handOn(page, e);
                                    });
  // The last argument is read before the call, so ExpertInit raising the flag during the call does
  // not alter how this page is added.
  expertPage_ = rollup->AddRollupPage(
      IDD_EXPERT_PAGE, EXPERT_PAGE_TITLE, ExpertPageTemplate,
      [this, handOn](ControlHost& page, const UiEvent& e) {
        ExpertProc(page, e);
        handOn(page, e);
      },
      !expertPageWasOpen);
}

RendererParamDialog::~RendererParamDialog() {
  expertPageWasOpen = expertPage_ && expertPage_->IsOpen();
  font_.reset();
  RollupWindow* rollup = ir_->Rollup();
  for (RollupPage* page : {progressPage_, mainPage_, expertPage_})
    if (page) rollup->DeleteRollupPage(page);
  // Comes after the pages are gone, because any event that reaches MainProc during their deletion
  // points lastMainPanel at this panel again.
  if (lastMainPanel == this) lastMainPanel = nullptr;
}

// Copies field by field, not as a whole struct: usedOctreeMemory and usedZbufMemory are left out,
// so the figures of the last render survive an accept. A newly added parameter needs its own line
// here, or its edits never reach the renderer.
void RendererParamDialog::AcceptParams() {
  RendererParameters& r = params_;
  const RendererParameters& c = copy_;
  r.shadowAtmospheric = c.shadowAtmospheric;
  r.oldClip = c.oldClip;
  r.objectsPerVoxel = c.objectsPerVoxel;
  r.testNewOctreeAbbruch = c.testNewOctreeAbbruch;
  r.octreeDepth = c.octreeDepth;
  r.copyMeshes = c.copyMeshes;
  r.regionEnabled = c.regionEnabled;
  r.regionFrom = c.regionFrom;
  r.regionTo = c.regionTo;
  r.adaptiveSupersampling = c.adaptiveSupersampling;
  r.subdivisionMethod = c.subdivisionMethod;
  r.renderMethod = c.renderMethod;
  r.cameraType = c.cameraType;
  r.fov = c.fov;
  r.loadOverImage = c.loadOverImage;
  r.zDebug = c.zDebug;
  std::memcpy(r.overImageName, c.overImageName, sizeof r.overImageName);
  std::memcpy(r.overImageDevice, c.overImageDevice, sizeof r.overImageDevice);
  r.octreeMemory = c.octreeMemory;
  r.zbufMemory = c.zbufMemory;
  r.zbufLines = c.zbufLines;
  r.antiAliasing = c.antiAliasing;
  r.softShadows = c.softShadows;
  r.reflectionTraceLevel = c.reflectionTraceLevel;
  r.refractionTraceLevel = c.refractionTraceLevel;
  r.sortTriangles = c.sortTriangles;
  r.autoReflectRefract = c.autoReflectRefract;
  r.internalReflection = c.internalReflection;
  r.renderingIterations = c.renderingIterations;
  r.minimumWeight = AcceptedMinimumWeight(c.minimumWeight);
  r.shadows = c.shadows;
  r.mapping = c.mapping;
  r.filterMaps = c.filterMaps;
  r.noEdgeEnhancement = c.noEdgeEnhancement;
  r.trianglesPerVoxel = c.trianglesPerVoxel;
  r.transparentTrianglesPerVoxel = c.transparentTrianglesPerVoxel;
  r.pixelSize = c.pixelSize;
  r.objectMotionBlur = c.objectMotionBlur;
  r.objectBlurDuration = c.objectBlurDuration;
  r.objectBlurSubdivisions = c.objectBlurSubdivisions;
  r.objectBlurSamples = c.objectBlurSamples;
  r.imageMotionBlur = c.imageMotionBlur;
  r.imageBlurDuration = c.imageBlurDuration;
  r.imageBlurEnvironment = c.imageBlurEnvironment;
  r.raytraceTheseGuys = c.raytraceTheseGuys;
  r.samplesPerPixel = c.samplesPerPixel;
  r.antiAliasingThreshold = c.antiAliasingThreshold;
  r.aperture = c.aperture;
  r.depthOfField = c.depthOfField;
  r.renderOverImage = c.renderOverImage;
}

// ---------------------------------------------------------------------------------------------
// Progress page

void RendererParamDialog::ProgressInit(ControlHost& page) {
  const RendererParameters& p = params_;
  // Makes the label bold in either case but changes its text only for a set flag, since the
  // template already put "No" there.
  auto yes = [&](int id, int flag) {
    if (auto* l = page.GetById<Label>(id)) {
      l->SetBold(true);
      if (flag) l->SetText("Yes");
    }
  };
  yes(IDC_PROG_ANTIALIASING, p.antiAliasing);
  yes(IDC_PROG_FILTERMAPS, p.filterMaps);
  yes(IDC_PROG_MAPPING, p.mapping);
  yes(IDC_PROG_SHADOWS, p.shadows);
  yes(IDC_PROG_OBJECTBLUR, p.objectMotionBlur);
  yes(IDC_PROG_AUTOREFLECT, p.autoReflectRefract);
  yes(IDC_PROG_SOFTSHADOWS, p.softShadows);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%1.2f", double(p.pixelSize));
  if (auto* l = page.GetById<Label>(IDC_PROG_PIXELSIZE)) {
    l->SetBold(true);
    l->SetText(buf);
  }
  std::snprintf(buf, sizeof buf, "%d ", p.reflectionTraceLevel);
  if (auto* l = page.GetById<Label>(IDC_PROG_REFLECTION_TL)) l->SetText(buf);
  std::snprintf(buf, sizeof buf, "%d ", p.refractionTraceLevel);
  if (auto* l = page.GetById<Label>(IDC_PROG_REFRACTION_TL)) l->SetText(buf);
}

// ---------------------------------------------------------------------------------------------
// Main page

void RendererParamDialog::MainInit(ControlHost& page) {
  for (CustomControl* c : page.Controls()) {
    Load(c, copy_);
    if (auto* s = dynamic_cast<Spinner*>(c)) spinners_.push_back(s);
  }
  char buf[32];
  // The memory figures come from params_, not from the copy, because they are results and not
  // settings to edit.
  std::snprintf(buf, sizeof buf, "%d", params_.usedOctreeMemory);
  page.GetById<Label>(IDC_USED_OCTREE_MEMORY)->SetText(buf);
  std::snprintf(buf, sizeof buf, "%d", params_.usedZbufMemory);
  page.GetById<Label>(IDC_USED_ZBUF_MEMORY)->SetText(buf);
}

void RendererParamDialog::MainProc(ControlHost& page, const UiEvent& e) {
  // Set on every event, so the Extra dialog edits the panel whose main page was used last.
  lastMainPanel = this;
  switch (e.type) {
    case UiEvent::Init:
      MainInit(page);
      return;
    case UiEvent::Destroy:
      Forget(page);
      return;
    case UiEvent::Clicked:
      if (e.control->Id() == IDC_USE_YRES) {
        // The spinner is set first and then read back by Store, so the copy holds the number the
        // spinner reports and not the raw height.
        auto* lines = page.GetById<Spinner>(IDC_ZBUF_LINES);
        lines->SetValue(float(ir_->GetOutputHeight()));
        Store(lines, copy_);
        return;
      }
      Store(e.control, copy_);
      return;
    case UiEvent::Changed: {
      Store(e.control, copy_);
      auto* subdivisions = page.GetById<Spinner>(IDC_OBJECTBLUR_SUBDIVISIONS);
      auto* samples = page.GetById<Spinner>(IDC_OBJECTBLUR_SAMPLES);
      // Keeps samples <= subdivisions by moving the control the user did not touch. With 4
      // subdivisions and 3 samples, lowering subdivisions to 2 pulls samples to 2; raising samples
      // to 6 instead lifts subdivisions to 6. The moved spinner is stored explicitly, as the event
      // named only the other one.
      if (e.control == subdivisions && subdivisions->GetIVal() < samples->GetIVal()) {
        samples->SetValue(float(subdivisions->GetIVal()));
        Store(samples, copy_);
      } else if (e.control == samples && samples->GetIVal() > subdivisions->GetIVal()) {
        subdivisions->SetValue(float(samples->GetIVal()));
        Store(subdivisions, copy_);
      }
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Expert page

void RendererParamDialog::ExpertInit(ControlHost& page) {
  for (CustomControl* c : page.Controls()) {
    if (c->Kind() == ControlKind::RadioButton) continue;  // ShowRenderMethod shows the method
    Load(c, copy_);
    if (auto* s = dynamic_cast<Spinner*>(c)) spinners_.push_back(s);
  }
  // Camera type 8 selects a seventh entry, which the list does not have: nothing is selected.
  page.GetById<DropDown>(IDC_CAMERA_LIST)->SetCurSel(copy_.cameraType - 1);
  // The method is derived anew from the camera, and depth of field is tested last so that it wins:
  // a standard camera with depth of field first gets the scanline method, then "None".
  const int camera = copy_.cameraType;
  if (camera == Standard)
    copy_.renderMethod = RENDER_METHOD_SCANLINE;
  else if ((camera >= Degree360 && camera <= UltraWide) || camera == Vistara)
    copy_.renderMethod = RENDER_METHOD_NONE;
  // (Any other camera type comes from a damaged file: the method stays as it was read.)
  if (copy_.depthOfField) copy_.renderMethod = RENDER_METHOD_NONE;
  ShowRenderMethod();
  page.GetById<Spinner>(IDC_FOV)->Enable(camera == Degree360);
  expertPageWasOpen = true;
}

void RendererParamDialog::ShowRenderMethod() {
  // Does nothing before the page is known, which is why ExpertProc assigns expertPage_ ahead of
  // ExpertInit.
  if (!expertPage_) return;
  // Sets every button of the group one way or the other, so the old method's tick goes as the new
  // one appears.
  for (CustomControl* c : expertPage_->Controls())
    if (auto* r = dynamic_cast<RadioButton*>(c); r && r->Group() == "Render Method")
      r->SetCheck(!c->SettingValues().empty() && c->SettingValues().front() == copy_.renderMethod);
  expertPage_->GetById<Label>(IDC_METHOD_TEXT)
      ->SetText(copy_.renderMethod == RENDER_METHOD_NONE ? METHOD_TEXT_DISABLED
                                                         : METHOD_TEXT_BLANK);
}

void RendererParamDialog::ExpertProc(ControlHost& page, const UiEvent& e) {
  switch (e.type) {
    case UiEvent::Init:
      // The page exists before AddRollupPage hands it back.
      expertPage_ = static_cast<RollupPage*>(&page);
      ExpertInit(page);
      return;
    case UiEvent::Destroy:
      Forget(page);
      return;
    case UiEvent::Selected: {
      const int entry = static_cast<DropDown*>(e.control)->GetCurSel();
      Spinner* fov = page.GetById<Spinner>(IDC_FOV);
      copy_.cameraType = entry + 1;
      // The first-hit buffers go with the standard camera only, and not with depth of field:
      // "Standard" keeps method 5 while depth of field is on (method 6 with depth of field on
      // is a pair the parameter set does not allow, and the next load turns it into 5).
      copy_.renderMethod =
          entry == 0 && !copy_.depthOfField ? RENDER_METHOD_SCANLINE : RENDER_METHOD_NONE;
      if (copy_.cameraType != Panorama) fov->Enable(copy_.cameraType == Degree360);
      ShowRenderMethod();
      return;
    }
    case UiEvent::Clicked:
      switch (e.control->Id()) {
        case IDC_DEPTH_OF_FIELD:
          Store(e.control, copy_);
          // Turning depth of field off brings the scanline method back only for the standard
          // camera; with another camera the method stays as it is.
          if (copy_.depthOfField)
            copy_.renderMethod = RENDER_METHOD_NONE;
          else if (copy_.cameraType == Standard)
            copy_.renderMethod = RENDER_METHOD_SCANLINE;
          ShowRenderMethod();
          return;
        case IDC_EXTRA:
          OpenExtraDialog();
          return;
        case IDC_ABOUT:
          MessageBox(GetCoreInterface()->GetMainWindow(), ABOUT_TEXT, "About", MB_OK);
          return;
        case IDC_LOAD_IMAGE: {
          BitmapInfo bi;
          bi.name = copy_.overImageName;
          bi.device = copy_.overImageDevice;
          if (SelectImageFile(bi, "Select Image to Render Over")) {
            CopyText(copy_.overImageName, sizeof copy_.overImageName, bi.name);
            CopyText(copy_.overImageDevice, sizeof copy_.overImageDevice, bi.device);
          }
          return;
        }
        default:
          Store(e.control, copy_);
          return;
      }
    case UiEvent::Changed:
      Store(e.control, copy_);
      return;
    default:
      return;
  }
}

// Called on each page's Destroy. Only spinners hosted by that page are dropped; those of the other
// page stay in the list.
void RendererParamDialog::Forget(ControlHost& page) {
  // The page's spinners are released with it.
  std::erase_if(spinners_, [&](Spinner* s) { return s->Host() == &page; });
}

// ---------------------------------------------------------------------------------------------
// The "Extra" dialog

void RendererParamDialog::OpenExtraDialog() {
  // Falls back to this panel when no main page is on record.
  RendererParamDialog* panel = lastMainPanel ? lastMainPanel : this;
  DialogWindow dialog(
      IDD_EXTRA, EXTRA_DIALOG_TITLE, ExtraDialogTemplate,
      [panel](ControlHost& host, const UiEvent& e) {
        auto& d = static_cast<DialogWindow&>(host);
        // Nothing is stored until OK, so Cancel simply drops the edits.
        if (e.type == UiEvent::Init) {
          for (CustomControl* c : d.Controls()) Load(c, panel->copy_);
        } else if (e.type == UiEvent::Clicked && e.control && e.control->Id() == IDOK) {
          for (CustomControl* c : d.Controls()) {
            // Store skips radio buttons, so the ticked one is written here by its value; with none
            // ticked subdivisionMethod stays as it is.
            if (auto* r = dynamic_cast<RadioButton*>(c)) {
              if (r->IsChecked()) panel->copy_.subdivisionMethod = int(c->SettingValues().front());
            } else {
              Store(c, panel->copy_);
            }
          }
          d.End(IDOK);
        } else if (e.type == UiEvent::Clicked && e.control && e.control->Id() == IDCANCEL) {
          d.End(IDCANCEL);
        }
      });
  dialog.SetCentred(true);
  dialog.Run(GetCoreInterface()->GetMainWindow());
}

}  // namespace veltra
