// The render dialog's pages, operated through the host's control model by label as a user
// would: couplings, the expert page's remembered state, the Extra dialog, the accept path.
#include "dialog/renderer_param_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "frame/raytrace_renderer.h"
#include "host/ui.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

const char* kMain = "Veltra R2 - Raytracer for 3DS MAX R2";
const char* kExpert = "Expert Settings ";

// Drives one dialog at a time against a renderer and a parameter window that outlive it. The
// remembered expert page state is static and so shared between tests, which is why both the
// constructor and the destructor set it to closed.
class RenderDialog : public test::HostCaptureTest {
 protected:
  RenderDialog() : scope(&script) { RendererParamDialog::SetExpertPageWasOpen(false); }
  ~RenderDialog() override {
    // Deleting the dialog records whether its expert page is open, so it must go before the flag
    // is reset; the other way round, an open page would leak into the next test.
    Close();
    RendererParamDialog::SetExpertPageWasOpen(false);
  }

  void Open(bool inProgress = false) {
    // A bare reset would build the new dialog before deleting the old one. Both would then have
    // pages in the window, and the old expert page state would be stored too late for the new
    // dialog to read.
    Close();
    dlg.reset(static_cast<RendererParamDialog*>(renderer.CreateParamDialog(&window, inProgress)));
    ASSERT_NE(dlg, nullptr);
  }
  void Close() { dlg.reset(); }
  RollupPage* Page(const char* title) { return window.Rollup()->FindPage(title); }
  // Finds a control by page title, label and group; the group separates equal labels such as the
  // two "Duration (frames):" spinners. A missing page or control is reported as a failure and
  // gives null, but does not stop the test.
  template <class T>
  T* Get(const char* page, const std::string& label, const std::string& group = "") {
    RollupPage* p = Page(page);
    EXPECT_NE(p, nullptr) << page;
    T* c = p ? p->Get<T>(label, group) : nullptr;
    EXPECT_NE(c, nullptr) << label << " in " << group;
    return c;
  }
  // The list has no label of its own, so the group alone identifies it.
  DropDown* CameraList() { return Get<DropDown>(kExpert, "", "Camera Effects"); }
  RadioButton* Method(const char* label) {
    return Get<RadioButton>(kExpert, label, "Render Method");
  }

  RaytraceRenderer renderer;
  RenderParamsWindow window;
  ScriptedInteraction script;
  InteractionScope scope;
  std::unique_ptr<RendererParamDialog> dlg;
};

TEST_F(RenderDialog, PagesTheirTitlesTemplatesAndTheRememberedExpertPage) {
  Open();
  auto pages = window.Rollup()->Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->Title(), kMain);
  EXPECT_EQ(pages[0]->TemplateId(), 115);
  EXPECT_TRUE(pages[0]->IsOpen());
  EXPECT_EQ(pages[1]->Title(), kExpert);  // the trailing blank is part of the title
  EXPECT_EQ(pages[1]->TemplateId(), 116);
  // The first open shows the expert page closed.
  EXPECT_FALSE(pages[1]->IsOpen());
  EXPECT_EQ(dlg->Font()->height, 14);
  EXPECT_EQ(dlg->Font()->weight, 700);

  // Opened by the user, it comes back open; closed again, it comes back closed.
  pages[1]->SetOpen(true);
  Close();
  EXPECT_TRUE(window.Rollup()->Pages().empty());  // deletion removes the pages it added
  Open();
  EXPECT_TRUE(Page(kExpert)->IsOpen());
  Page(kExpert)->SetOpen(false);
  Close();
  Open();
  EXPECT_FALSE(Page(kExpert)->IsOpen());

  // A panel without an expert page (the in-progress summary) remembers closed.
  Page(kExpert)->SetOpen(true);
  Close();
  Open(true);
  // The in-progress dialog has one page. It shares the main page's title, so the template number
  // is what tells them apart.
  ASSERT_EQ(window.Rollup()->Pages().size(), 1u);
  EXPECT_EQ(window.Rollup()->Pages()[0]->TemplateId(), 105);
  EXPECT_EQ(window.Rollup()->Pages()[0]->Title(), kMain);
  Close();
  Open();
  EXPECT_FALSE(Page(kExpert)->IsOpen());
}

// Chooses entries by their text and checks the stored camera number, which is not the list
// position. Method 5 shows as "None" and method 6 as "Scanline".
TEST_F(RenderDialog, CameraListCouplesTheRenderMethodAndTheFovSpinner) {
  struct Case {
    const char* entry;
    int camera, method;
    bool fovEnabled;
  } cases[] = {
      {"Fisheye", 3, 5, false},    {"360 Degree", 2, 5, true}, {"Spherical", 4, 5, false},
      {"Ultra Wide", 6, 5, false}, {"Standard", 1, 6, false},
  };
  for (const Case& c : cases) {
    // Accepting writes the choice back, so after the Fisheye round the renderer holds 3 and 5.
    // Resetting both gives the rounds a common start.
    renderer.rc.cameraType = Standard;
    renderer.rc.renderMethod = RENDER_METHOD_SCANLINE;
    Open();
    ASSERT_TRUE(CameraList()->Choose(std::string(c.entry)));
    EXPECT_EQ(Get<Spinner>(kExpert, "Fov:", "Camera Effects")->IsEnabled(), c.fovEnabled)
        << c.entry;
    EXPECT_TRUE((c.method == 5 ? Method("None") : Method("Scanline"))->IsChecked()) << c.entry;
    // The warning is 27 characters long, and for method 6 the label holds 27 blanks rather than an
    // empty string.
    EXPECT_EQ(Get<Label>(kExpert, "", "Render Method")->Text(),
              c.method == 5 ? "SCANLINE renderer DISABLED!" : std::string(27, ' '))
        << c.entry;
    dlg->AcceptParams();
    EXPECT_EQ(renderer.rc.cameraType, c.camera) << c.entry;
    EXPECT_EQ(renderer.rc.renderMethod, c.method) << c.entry;
  }
  // "Panorama" leaves the Fov spinner as it was.
  Open();
  // The last round left the Standard camera, which opens with the spinner disabled. "360 Degree"
  // enables it first, so that finding it enabled after "Panorama" shows that nothing touched it.
  CameraList()->Choose(std::string("360 Degree"));
  CameraList()->Choose(std::string("Panorama"));
  EXPECT_TRUE(Get<Spinner>(kExpert, "Fov:", "Camera Effects")->IsEnabled());
}

TEST_F(RenderDialog, DepthOfFieldCouplesTheRenderMethod) {
  Open();
  CheckBox* dof = Get<CheckBox>(kExpert, "Depth Of Fields", "Camera Effects");
  // The first click turns depth of field on and moves the method to "None"; the second one below
  // turns it off again.
  ASSERT_TRUE(dof->Click());
  EXPECT_TRUE(Method("None")->IsChecked());
  // "Standard" without depth of field stores 1 and 6.
  ASSERT_TRUE(dof->Click());
  CameraList()->Choose(std::string("Standard"));
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.cameraType, 1);
  EXPECT_EQ(renderer.rc.renderMethod, 6);
  EXPECT_EQ(renderer.rc.depthOfField, 0);
  // "Standard" while depth of field is on keeps method 5: the first-hit buffers do not do depth
  // of field.
  Open();
  CameraList()->Choose(std::string("Fisheye"));
  Get<CheckBox>(kExpert, "Depth Of Fields", "Camera Effects")->Click();
  CameraList()->Choose(std::string("Standard"));
  EXPECT_TRUE(Method("None")->IsChecked());
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.renderMethod, 5);
  // The accept above stored depth of field as on. Clearing it makes the two clicks below go on and
  // then off, instead of off and then on.
  renderer.rc.depthOfField = 0;
  // Off with another camera keeps method 5.
  Open();
  CameraList()->Choose(std::string("Fisheye"));
  dof = Get<CheckBox>(kExpert, "Depth Of Fields", "Camera Effects");
  dof->Click();
  dof->Click();
  EXPECT_TRUE(Method("None")->IsChecked());
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.renderMethod, 5);
}

// Opening corrects the stored method: camera 1 without depth of field gives 6, while camera 1 with
// it, and cameras 2 and 8, give 5. Camera 7 is not corrected, so its stored 3 stays.
TEST_F(RenderDialog, ExpertPageInitialisationDerivesTheMethodFromTheCamera) {
  struct Case {
    int camera, dof, storedMethod, shownMethod, listEntry;
  } cases[] = {
      {1, 0, 5, 6, 0},
      {2, 0, 6, 5, 1},
      {1, 1, 6, 5, 0},
      {8, 0, 6, 5, -1},                       // Vistara: no entry
      {7, 0, 3, 3, 6 /* no entry either */},  // damaged: unchanged
  };
  for (const Case& c : cases) {
    renderer.rc.cameraType = c.camera;
    renderer.rc.depthOfField = c.dof;
    renderer.rc.renderMethod = c.storedMethod;
    Open();
    // Edited is the dialog's working copy, checked right after opening and before any accept, so
    // the value comes from the page's initialisation.
    EXPECT_EQ(dlg->Edited().renderMethod, c.shownMethod) << c.camera;
    // Both -1 and 6 in the table mean no selection: 6 fails the test for being below 6 and turns
    // into -1, the same as the entry for camera 8.
    EXPECT_EQ(CameraList()->GetCurSel(), c.listEntry < 6 ? c.listEntry : -1) << c.camera;
    EXPECT_EQ(Get<Spinner>(kExpert, "Fov:", "Camera Effects")->IsEnabled(), c.camera == 2);
  }
}

// The rule under test is that samples never exceed subdivisions. Whichever spinner is changed
// keeps its value, and the other one gives way.
TEST_F(RenderDialog, SubdivisionsAndSamplesStayCoupled) {
  Open();
  Spinner* subdivisions = Get<Spinner>(kMain, "Duration Subdivisions:", "Object Motion Blur:");
  Spinner* samples = Get<Spinner>(kMain, "Samples:", "Object Motion Blur:");
  // The steps below count on this default: with samples already at 4 or less, lowering the
  // subdivisions to 4 would prove nothing.
  ASSERT_EQ(samples->GetIVal(), 10);
  // Subdivisions 4 with samples 10 sets samples to 4.
  ASSERT_TRUE(subdivisions->Enter(4));
  EXPECT_EQ(samples->GetIVal(), 4);
  // Samples above the subdivisions raise them.
  ASSERT_TRUE(samples->Enter(12));
  EXPECT_EQ(subdivisions->GetIVal(), 12);
  // A drag moves the value by its steps and stores each step.
  ASSERT_TRUE(subdivisions->BeginDrag());
  // Three steps of 1 take the subdivisions from 12 to 9; the samples stood at 12 and are pulled
  // down to 9 with them.
  subdivisions->DragBy(-3);
  subdivisions->EndDrag();
  EXPECT_EQ(samples->GetIVal(), 9);
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.objectBlurSubdivisions, 9);
  EXPECT_EQ(renderer.rc.objectBlurSamples, 9);
}

TEST_F(RenderDialog, MainPageControlsTheirRangesAndHiddenOnes) {
  Open();
  struct Case {
    const char* label;
    const char* group;
    Spinner::Type type;
    float min, max, step;
    bool autoScale;
  } cases[] = {
      {"Rendering Iterations", "Options:", Spinner::Int, 1, 10, 1, false},
      {"Reflection TL :", "Options:", Spinner::Int, 0, 255, 1, false},
      {"Refraction TL:", "Options:", Spinner::Int, 0, 255, 1, false},
      {"Threshold:", "Anti-Aliasing:", Spinner::Int, 0, 255, 1, false},
      {"Pixel Size:", "Anti-Aliasing:", Spinner::Float, 1, 1.5f, 0.1f, true},
      {"Duration (frames):", "Object Motion Blur:", Spinner::Float, 0.01f, 99, 0.1f, true},
      {"Duration (frames):", "Image Motion Blur:", Spinner::Float, 0.01f, 99, 0.1f, true},
      {"Memory For Octree  (MB)", "Specials:", Spinner::Int, 1, 10000, 1, false},
      {"Lines For ZBuf", "Specials:", Spinner::Int, 1, 10000, 1, false},
      {"Memory For ZBuf  (MB)", "Specials:", Spinner::Int, 1, 10000, 1, false},
  };
  // Labels must match to the character, including the two blanks before "(MB)". In this table the
  // float spinners scale their step automatically and the integer ones do not.
  for (const Case& c : cases) {
    Spinner* s = Get<Spinner>(kMain, c.label, c.group);
    ASSERT_NE(s, nullptr) << c.label;
    EXPECT_EQ(s->SpinnerType(), c.type) << c.label;
    EXPECT_FLOAT_EQ(s->Min(), c.min) << c.label;
    EXPECT_FLOAT_EQ(s->Max(), c.max) << c.label;
    EXPECT_FLOAT_EQ(s->Scale(), c.step) << c.label;
    EXPECT_EQ(s->AutoScale(), c.autoScale) << c.label;
  }
  // Hidden controls still exist and can be looked up, which is why the range table above can
  // include this spinner.
  EXPECT_FALSE(Get<Spinner>(kMain, "Memory For ZBuf  (MB)")->IsVisible());
  EXPECT_FALSE(Get<CheckBox>(kMain, "Raytrace these guys")->IsVisible());
  // A hidden control is out of the user's reach.
  EXPECT_FALSE(Get<CheckBox>(kMain, "Raytrace these guys")->Click());
  EXPECT_TRUE(Method("Scanline")->IsVisible());
  // The button is shown but disabled, so the user cannot pick the method here; the camera list and
  // depth of field change it.
  EXPECT_FALSE(Method("Scanline")->IsEnabled());
  EXPECT_FALSE(Method("Zbuf")->IsVisible());
  // The two "Apply" boxes are told apart by their group.
  Get<CheckBox>(kMain, "Apply", "Image Motion Blur:")->Click();
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.imageMotionBlur, 1);
  EXPECT_EQ(renderer.rc.objectMotionBlur, 0);
}

TEST_F(RenderDialog, UseYResTakesTheOutputHeight) {
  window.SetOutputHeight(480);
  Open();
  // The click copies the window's height of 480 into the spinner, and the accept carries it on to
  // the renderer.
  Get<Button>(kMain, "Use YRes", "Specials:")->Click();
  EXPECT_EQ(Get<Spinner>(kMain, "Lines For ZBuf")->GetIVal(), 480);
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.zbufLines, 480);
}

TEST_F(RenderDialog, StatisticsAndTheProgressSummary) {
  // The statistics are put on the renderer before opening, because the labels are filled from it.
  renderer.rc.usedOctreeMemory = 1234;
  renderer.rc.usedZbufMemory = 56;
  Open();
  EXPECT_EQ(Get<Label>(kMain, "Used Octree Memory Last Render:")->Text(), "1234");
  EXPECT_EQ(Get<Label>(kMain, "Used Zbuf Memory Last Render:")->Text(), "56");

  renderer.rc.antiAliasing = 1;
  renderer.rc.shadows = 0;
  renderer.rc.pixelSize = 1.25f;
  renderer.rc.reflectionTraceLevel = 7;
  // The earlier dialog is dropped without an accept, so the values just set on the renderer are
  // not overwritten before the summary shows them.
  Open(true);
  RollupPage* p = window.Rollup()->Pages()[0];
  EXPECT_EQ(p->Get<Label>("Anti-Aliasing:")->Text(), "Yes");
  EXPECT_TRUE(p->Get<Label>("Anti-Aliasing:")->IsBold());
  EXPECT_EQ(p->Get<Label>("Shadows:")->Text(), "No");
  EXPECT_EQ(p->Get<Label>("Pixel Size")->Text(), "1.25");
  // The trailing blank belongs to the expected text, unlike for the pixel size above.
  EXPECT_EQ(p->Get<Label>("Trace Level Reflection:")->Text(), "7 ");
  EXPECT_FALSE(p->Get<Label>("Trace Level Reflection:")->IsBold());
}

TEST_F(RenderDialog, ExtraDialogOkWritesAndCancelOrCloseKeep) {
  struct Case {
    int pressed;
    int expectedDepth;
  } cases[] = {{IDOK, 3}, {IDCANCEL, 8}, {IDCLOSE, 8}};
  for (const Case& c : cases) {
    renderer.rc.octreeDepth = 8;
    Open();
    // The step is queued before the click, since the dialog opens and is answered while Click
    // runs. The callback edits both controls first, and the given button then closes the dialog.
    script.OnDialog("Dialog", c.pressed, [](DialogWindow& d) {
      EXPECT_TRUE(d.Centred());
      EXPECT_EQ(d.TemplateId(), 114);
      EXPECT_EQ(d.Parent(), GetCoreInterface()->GetMainWindow());
      ASSERT_EQ(d.Get<Spinner>("Octree Depth:")->GetIVal(), 8);
      d.Get<Spinner>("Octree Depth:")->Enter(3);
      d.Get<CheckBox>("OldClip")->Click();
    });
    ASSERT_TRUE(Get<Button>(kExpert, "Extra", "Speed Options:")->Click());
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(renderer.rc.octreeDepth, 8) << "only AcceptParams writes the renderer";
    dlg->AcceptParams();
    // OK carries the 3 into the dialog's copy and the accept passes it on. Cancel and close
    // discard the edit, so the accept writes back the 8.
    EXPECT_EQ(renderer.rc.octreeDepth, c.expectedDepth) << c.pressed;
    EXPECT_EQ(renderer.rc.oldClip, c.pressed == IDOK ? 1 : 0) << c.pressed;
    // The click on "OldClip" toggles the box, so a 1 left over from the OK round would spoil the
    // next rounds, which expect 0.
    renderer.rc.oldClip = 0;
  }
}

TEST_F(RenderDialog, AboutAndLoadImage) {
  Open();
  script.OnMessageBox("About", IDOK);
  Get<Button>(kExpert, "About...", "Special Options:")->Click();
  ASSERT_EQ(host.MessageBoxes().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the text and ignores the rest.
  EXPECT_EQ(host.MessageBoxes()[0].text.rfind("Veltra R2 rel 2.5.02", 0), 0u);

  // The hidden button opens the image selector; a choice lands in the copy, a cancel does not.
  Button* load = Get<Button>(kExpert, "Load Image", "Special Options:");
  script.OnSelectFile("/images/back.png");
  // An ordinary click has no effect on a hidden control and returns false; passing true gets
  // through to it.
  ASSERT_TRUE(load->Click(true));
  EXPECT_EQ(script.Asked().back(), "Select Image to Render Over");
  // This second selection is cancelled, and the path from the first one must survive it.
  load->Click(true);  // no step left: cancelled
  dlg->AcceptParams();
  EXPECT_STREQ(renderer.rc.overImageName, "/images/back.png");
}

TEST_F(RenderDialog, AcceptCorrectsTheMinimumWeightAndKeepsWhatThePanelDoesNotCarry) {
  // A stored 2.0 comes back from the accept as 0.03, while the 1.0 tried further down passes
  // unchanged.
  renderer.rc.minimumWeight = 2.0f;  // as read from a file
  renderer.rc.traceLevel = 3;
  renderer.rc.vistaraTopVfov = 45.0f;
  Open();
  // Changed behind the open dialog. The accept must leave this 4 alone and not restore the 3 that
  // was there when the dialog opened.
  renderer.rc.traceLevel = 4;
  dlg->AcceptParams();
  EXPECT_FLOAT_EQ(renderer.rc.minimumWeight, 0.03f);
  EXPECT_EQ(renderer.rc.traceLevel, 4);
  EXPECT_FLOAT_EQ(renderer.rc.vistaraTopVfov, 45.0f);
  renderer.rc.minimumWeight = 1.0f;
  Open();
  dlg->AcceptParams();
  EXPECT_FLOAT_EQ(renderer.rc.minimumWeight, 1.0f);
  // "Edge Enhancement" shows the opposite of noEdgeEnhancement.
  Open();
  CheckBox* edge = Get<CheckBox>(kExpert, "Edge Enhancement");
  // Unchecked means noEdgeEnhancement is set, so the click that checks the box has to store 0.
  EXPECT_FALSE(edge->IsChecked());
  edge->Click();
  // The region fields take unsigned numbers only.
  NumberField* from = Get<NumberField>(kExpert, "From", "Special Options:");
  // The refused text must leave no trace: the region start ends up as the 12 typed next.
  EXPECT_FALSE(from->Type("-3"));
  EXPECT_TRUE(from->Type("12"));
  Get<Spinner>(kExpert, "Fov:")->Enter(123.0f, true);
  dlg->AcceptParams();
  EXPECT_EQ(renderer.rc.noEdgeEnhancement, 0);
  EXPECT_EQ(renderer.rc.regionFrom, 12u);
  EXPECT_EQ(renderer.rc.fov, 123);
}

// The two pages feed one counter in the rollup, so one message from each adds up to 2.
TEST_F(RenderDialog, PageMouseMessagesReachTheRollup) {
  Open();
  Page(kMain)->Mouse(1);
  Page(kExpert)->Mouse(0);
  EXPECT_EQ(window.Rollup()->MouseMessages(), 2);
}

}  // namespace
}  // namespace veltra
