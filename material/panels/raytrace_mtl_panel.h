// The raytrace material's panel in the host's material editor: five rollup pages (Basic,
// Extended, Maps, Dynamics, and the conversion page of conversion/std_conversion.h) whose
// controls follow the material's parameters at the editor's time and turn edits into parameter
// changes with undo ("Param Change"). The pages' open states and the editor's scroll position are
// kept in the material when the panel goes (option bits 27..31 and rollupScroll), and restored
// when the next panel opens.
//
// Main thread only.
#pragma once

#include "host/ui.h"
#include "panels/panel_templates.h"
#include "params/raytrace_mtl.h"

namespace veltra::material {

class RaytraceMtlPanel : public MtlParamDlg, public MtlPanelLink {
 public:
  // Adds the pages to the editor's rollup window and loads every control.
  RaytraceMtlPanel(RaytraceMtl* mtl, MaterialEditor* editor);
  // Keeps the pages' open states and the scroll position in the material, removes the pages and
  // lets go of the material.
  ~RaytraceMtlPanel() override;

  // MtlParamDlg
  MtlBase* GetThing() override { return mtl_; }
  void SetTime(TimeValue t) override;
  void ReloadDialog() override;
  // MtlPanelLink
  void ParamChanged(int index) override;
  void MtlDeleted() override { mtl_ = nullptr; }

  RaytraceMtl* Material() const { return mtl_; }
  TimeValue GetTime() const { return time_; }
  RollupPage* Page(PanelPage p) const { return pages_[p]; }
  // The swatch the R, G, B, H, S, V spinners edit (0..5: ambient, diffuse, specular, filter,
  // reflect, refract).
  int SelectedSwatch() const { return selSwatch_; }
  FramedArea* HighlightArea() const;

 private:
  class PickCallback : public PickModeCallback {
   public:
    explicit PickCallback(RaytraceMtlPanel* p) : panel_(p) {}
    bool Filter(INode* node) override;
    bool Pick(INode* node) override;
    void EnterMode() override;
    void ExitMode() override;

   private:
    RaytraceMtlPanel* panel_;
  };

  void Proc(PanelPage page, ControlHost& host, const UiEvent& e);
  void BasicEvent(ControlHost& h, const UiEvent& e);
  void MapsEvent(ControlHost& h, const UiEvent& e);
  void ConvertEvent(ControlHost& h, const UiEvent& e);
  // Spinners, check boxes and radio buttons bound by the templates' tables.
  bool BoundEvent(ControlHost& h, const UiEvent& e);
  void PageGone(PanelPage page);

  void LoadBasic();
  void LoadExtended();
  void LoadMaps();
  void LoadDynamics();
  void LoadSpinner(const SpinnerDef& d);
  void LoadColors();
  void LoadColorSpinners(bool hsvToo = true);
  void LoadMapButtons();
  void LoadKeyBrackets();
  void ApplyEnables();
  void RedrawCurve();

  // Writes colour c to swatch sw's parameter and to its locked partners.
  void ApplyColor(int sw, const Color& c);
  void SelectSwatch(int sw);
  void ToggleColorLock(Button* b, bool ambientDiffuse);
  // Undo: a record that restores the given parameters (or every colour with -1).
  void HoldParams(std::initializer_list<int> params);
  void HoldColors();
  void HoldSlotAmount(int slot);
  void EndHold(const UiEvent& e);

  // Conversion sources (conversion/std_conversion.h); a done conversion reloads the panel.
  void ConvertFromSlot(int slot);
  void ConvertFromBrowser();
  void ConvertFromSelected();
  void ConvertFromNode(INode* node);
  void Converted();

  RaytraceMtl* mtl_;
  MaterialEditor* editor_;
  TimeValue time_ = 0;
  RollupPage* pages_[NUM_PAGES] = {};
  ColorSwatch* swatches_[NUM_SWATCHES] = {};
  Spinner* colorSpin_[6] = {};  // R, G, B, H, S, V
  int selSwatch_ = 1;           // the diffuse colour until the user chooses
  Color rgb_;                   // the remembered colour of the selected swatch
  float hsv_[3] = {0, 0, 0};    // and its HSV form (0..1 each)
  bool editingHsv_ = false;
  PickCallback pick_;
};

// HSV of an RGB colour and back, every value 0..1.
void RGBtoHSV(const Color& rgb, float hsv[3]);
Color HSVtoRGB(const float hsv[3]);

}  // namespace veltra::material
