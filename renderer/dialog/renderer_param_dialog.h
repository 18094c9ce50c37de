// The renderer's pages in the host's render dialog: while nothing renders, the main page and the
// expert page over an edited copy of the renderer's parameters, written back by AcceptParams;
// while a render is in progress, one read-only summary page. The expert page's "Extra" button
// opens the modal "Extra" dialog for the octree tuning values.
//
// The dialog keeps the couplings of the parameters: the render method follows the camera type
// and depth of field, the object-blur samples stay within the subdivisions.
#pragma once

#include "host/render.h"
#include "host/ui.h"
#include "params/renderer_parameters.h"

namespace veltra {

// The bold font of the summary page's value fields.
struct PanelFont {
  int height = 14;
  int weight = 700;
  const char* charset = "ANSI";
  const char* family = "Swiss, variable pitch";
};

class RendererParamDialog : public RendParamDlg {
 public:
  // Adds the pages to ir's rollup window. params: the renderer's parameters, which AcceptParams
  // writes.
  RendererParamDialog(RendererParameters& params, IRendParams* ir, bool inProgress);
  ~RendererParamDialog() override;

  void AcceptParams() override;
  void RejectParams() override {}

  // The edited copy (what AcceptParams writes back).
  const RendererParameters& Edited() const { return copy_; }
  RollupPage* MainPage() const { return mainPage_; }
  RollupPage* ExpertPage() const { return expertPage_; }
  RollupPage* ProgressPage() const { return progressPage_; }
  const PanelFont* Font() const { return font_.get(); }

  // Whether the expert page was open when the last panel was deleted (the next panel adds it
  // open then); tests reset it.
  static bool ExpertPageWasOpen();
  static void SetExpertPageWasOpen(bool open);

 private:
  void MainProc(ControlHost& page, const UiEvent& e);
  void ExpertProc(ControlHost& page, const UiEvent& e);
  void ProgressInit(ControlHost& page);
  void MainInit(ControlHost& page);
  void ExpertInit(ControlHost& page);
  void ShowRenderMethod();
  void OpenExtraDialog();
  void Forget(ControlHost& page);

  RendererParameters& params_;
  IRendParams* ir_;
  bool inProgress_;
  std::unique_ptr<PanelFont> font_;
  RollupPage* progressPage_ = nullptr;
  RollupPage* mainPage_ = nullptr;
  RollupPage* expertPage_ = nullptr;
  std::vector<Spinner*> spinners_;  // the spinners of the pages, released with their page
  RendererParameters copy_;
};

}  // namespace veltra
