// The renderer's job: Open's scene scan with scene and default lights, the material-editor
// overrides and their exact restore, one render notification per shared object, the
// Lightscape scan, the missing-map check, the thread count, and a second Open.
#include <gtest/gtest.h>

#include <string>

#include "frame/raytrace_renderer.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

// Sets up a scene and the job's parameters, calls Open, and checks what the renderer then holds:
// its instance and light tables, the overridden context, the thread count and the text sent to the
// host. Parameters are set before Open, which reads them during its scan. Close is the counterpart
// that the tests check for symmetry: it restores the user's parameters, sends the render-end
// notifications and enables scene redraw again. The missing-map test goes one step further and
// calls Render, with fake lines in place of real ones.
class RendererLifecycle : public test::HostCaptureTest {};

TEST_F(RendererLifecycle, ASceneWithoutUsableLightsUsesTheDefaultLights) {
  struct Case {
    const char* what;
    bool light, hidden;
    int expectedLights;
    const char* expectedLines;
  };
  // A hidden light is not counted, so its text equals that of a scene with no light at all. The
  // default lights are created after the "Found" lines, once the light count is known to be 0,
  // whereas a scene light is reported during the scan, before them.
  const Case cases[] = {
      {"no light", false, false, 2,
       "**** Scanning for nodes.\n\tFound 1 nodes\n\tFound 0 lights\n"
       "Created RenderLight for default light.\nCreated RenderLight for default light.\n"
       "\tUsing 2 default lights\n"},
      {"hidden light only", true, true, 2,
       "**** Scanning for nodes.\n\tFound 1 nodes\n\tFound 0 lights\n"
       "Created RenderLight for default light.\nCreated RenderLight for default light.\n"
       "\tUsing 2 default lights\n"},
      {"a scene light", true, false, 1,
       "**** Scanning for nodes.\nCreated RenderLight for: Omni01\n\tFound 1 nodes\n"
       "\tFound 1 lights\n"},
  };
  for (const Case& c : cases) {
    host.Clear();
    TestScene scene;
    scene.AddMesh("Box01", test::MakeCube());
    if (c.light) scene.AddLight("Omni01")->Hide(c.hidden);
    TestJob job;
    job.Open(scene);
    EXPECT_EQ(job.renderer.lightTable.Count(), c.expectedLights) << c.what;
    // The placeholder lines of the material-less box come before the scan's own lines.
    std::string text = host.DebugText();
    const std::string dummy = "\tCreated dummy material for: Box01.\n";
    // This has to stop the test on a miss: erasing at npos would throw std::out_of_range.
    ASSERT_NE(text.find(dummy), std::string::npos) << c.what;
    text.erase(text.find(dummy), dummy.size());
    EXPECT_EQ(text, c.expectedLines) << c.what;
  }
}

TEST_F(RendererLifecycle, TheMaterialEditorUsesBothLightKindsAndRestoresItsOverridesExactly) {
  TestScene scene;
  scene.AddMesh("Sphere", test::MakeCube());
  scene.AddLight("Omni01");
  TestJob job;
  RenderContext& rc = job.renderer.rc;
  rc.samplesPerPixel = 8;
  rc.cameraType = Fisheye;
  rc.renderMethod = RENDER_METHOD_NONE;
  rc.antiAliasing = 1;
  rc.pixelSize = 1.3f;
  rc.depthOfField = 1;
  rc.regionEnabled = 1;
  rc.mapping = 0;
  rc.reflectionTraceLevel = 2;
  rc.refractionTraceLevel = 3;
  // Copies only the RendererParameters part of the context, before Open changes it. rc is a
  // reference into the renderer, so later reads through it show the overrides.
  const RendererParameters before = rc;
  job.rp.inMtlEdit = 1;
  job.rp.mtlEditAA = 0;
  job.Open(scene);

  // One scene light plus the two default lights. Outside the editor the visible scene light would
  // have kept the defaults out.
  EXPECT_EQ(job.renderer.lightTable.Count(), 3);
  const int overridden[] = {rc.samplesPerPixel, rc.renderMethod,         rc.antiAliasing,
                            rc.cameraType,      rc.depthOfField,         rc.regionEnabled,
                            rc.mapping,         rc.reflectionTraceLevel, rc.refractionTraceLevel};
  // In the order of the array above: samplesPerPixel goes from 8 to 3, and the trace levels 2 and
  // 3 both become 6. Mapping goes in as 0 and is still 0 after Open.
  const int expected[] = {3, 6, 0, 1, 0, 0, 0, 6, 6};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(overridden[i], expected[i]) << "value " << i;
  EXPECT_EQ(rc.pixelSize, 1.05f);

  job.renderer.Close(nullptr);
  // A byte comparison also covers the parameters this test never sets, so a field added to
  // RendererParameters is checked without a change here.
  EXPECT_EQ(std::memcmp(static_cast<const RendererParameters*>(&rc), &before, sizeof before), 0);
}

TEST_F(RendererLifecycle, SharedObjectsHearOneRenderBeginAndOneRenderEnd) {
  TestScene scene;
  auto* shared = new test::CountingTriObject(test::MakeCube());
  auto* mtl = new test::TestMtl();
  auto* map = new test::TestMap();
  mtl->SetMap(map);
  for (const char* name : {"A", "B", "C"}) scene.AddNode(name, shared)->SetMtl(mtl);
  auto* env = new test::TestMap();
  TestJob job;
  job.rp.envMap = env;
  job.Open(scene);
  EXPECT_EQ(shared->begins, 1);
  // Comparing the whole list checks two things at once: a single notification, although three
  // nodes use the material, and flags of 0 in it.
  EXPECT_EQ(mtl->beginFlags, std::vector<ULONG>{0});
  EXPECT_EQ(map->begins, 1);
  EXPECT_EQ(env->begins, 1);
  // The map below the material gets its notification without an entry of its own here.
  EXPECT_EQ(job.renderer.frameMaterialLibrary.Count(), 2);  // the material and the environment
  job.renderer.Close(nullptr);
  EXPECT_EQ(shared->ends, 1);
  EXPECT_EQ(mtl->ends, 1);
  EXPECT_EQ(map->ends, 1);
  EXPECT_EQ(env->ends, 1);
  // The environment map hangs on no node of the scene, so the test deletes it, and only after
  // Close, which still sends it the render end.
  env->DeleteMe();
}

TEST_F(RendererLifecycle, ALightscapeMaterialAnywhereInTheTreeForcesPrivateMeshes) {
  for (bool present : {false, true}) {
    TestScene scene;
    auto* top = new test::TestMtl("Multi");
    auto* mid = new test::TestMtl("Group");
    // The string given to the lowest material is all that differs between the runs. It sits two
    // levels below the node's material and has "Lightscape" inside a longer word, so neither a
    // look at the top level nor an exact match would find it.
    mid->AddSubMtl(new test::TestMtl(present ? "MyLightscapeMaterial" : "Plain"));
    top->AddSubMtl(mid);
    scene.AddMesh("Box", test::MakeCube())->SetMtl(top);
    TestJob job;
    // With the user's own switch off, private copies can only come from the material found by the
    // scan.
    job.renderer.rc.copyMeshes = 0;
    job.Open(scene);
    EXPECT_EQ(job.renderer.lightscapeMaterial, present ? 1 : 0);
    EXPECT_EQ(job.renderer.privateMeshCopies(), present);
  }
}

TEST_F(RendererLifecycle, TheThreadCountFollowsTheProcessorsAndTheMultiThreadSwitch) {
  struct Case {
    int processors;
    BOOL multiThread;
    int threads;
  };
  // The count follows the processors both up to 32 and down to 3; with multiThread off it is 1
  // even on 32 processors.
  for (const Case& c : {Case{32, 1, 32}, Case{3, 1, 3}, Case{32, 0, 1}}) {
    SetProcessorCountOverride(c.processors);
    TestScene scene;
    TestJob job;
    job.rp.multiThread = c.multiThread;
    job.Open(scene);
    EXPECT_EQ(job.renderer.rc.threadCount, c.threads) << c.processors << " " << c.multiThread;
  }
  // The override outlives the job, and the last case leaves it at 32, so it is reset for the tests
  // that follow.
  SetProcessorCountOverride(0);
}

TEST_F(RendererLifecycle, ASecondOpenStartsFromEmptyTables) {
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  scene.AddLight("Omni01");
  TestJob job;
  job.Open(scene);
  // There is no Close in between. Tables that were merely appended to would hold 2 entries each,
  // and a redraw lock taken twice would still stand at 1 after the single Close below.
  job.Open(scene);
  EXPECT_EQ(job.renderer.instanceTable.Count(), 1);
  EXPECT_EQ(job.renderer.lightTable.Count(), 1);
  EXPECT_EQ(GetCoreInterface()->SceneRedrawDisabledCount(), 1);
  job.renderer.Close(nullptr);
  EXPECT_EQ(GetCoreInterface()->SceneRedrawDisabledCount(), 0);
  EXPECT_EQ(job.renderer.opened, 0);
}

TEST_F(RendererLifecycle, MissingMapsAskTheUserOrGoToTheLogOnANetworkRender) {
  struct Case {
    const char* what;
    int net, press, mapping;
    int rendered;  // the frame's lines were rendered
    int dialogs;
    size_t logLines;
  };
  // The network case shows no dialog, so its IDOK plays no part: it logs a heading and one line
  // per map, 3 in all, and renders nothing. With mapping off the check is skipped, and the frame
  // renders although the button is set to cancel.
  const Case cases[] = {
      {"continue", 0, IDOK, 1, 1, 1, 0},        {"cancel", 0, IDCANCEL, 1, 0, 1, 0},
      {"closed", 0, IDCLOSE, 1, 0, 1, 0},       {"network", 1, IDOK, 1, 0, 0, 3},
      {"mapping off", 0, IDCANCEL, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    host.Clear();
    host.PressInDialogs(c.press);
    TestScene scene;
    auto* mtl = new test::TestMtl();
    auto* map = new test::TestMap("wood.png");
    mtl->SetMap(map);
    scene.AddMesh("Box", test::MakeCube())->SetMtl(mtl);
    auto* env = new test::TestMap("sky.png");
    TestJob job;
    job.rp.isNetRender = c.net;
    job.rp.envMap = env;
    job.renderer.rc.mapping = c.mapping;
    job.Open(scene);
    auto log = job.UseFakeLines(100);
    // Render answers 1 even when the user cancels, so the return value cannot tell the cases
    // apart; the log of fake lines does.
    EXPECT_EQ(job.Render(), 1) << c.what;
    EXPECT_EQ(!log->lines.empty(), bool(c.rendered)) << c.what;
    EXPECT_EQ(map->loads > 0, bool(c.rendered && c.mapping)) << c.what;
    const auto dialogs = host.Dialogs();
    ASSERT_EQ(int(dialogs.size()), c.dialogs) << c.what;
    if (c.dialogs) {
      const ModalDialog& d = dialogs[0];
      EXPECT_EQ(d.resourceId, 107);
      EXPECT_TRUE(d.centred);
      ASSERT_NE(d.Find(1001), nullptr);
      // Maps of the scene's materials are listed before the environment map.
      EXPECT_EQ(d.Find(1001)->items, (std::vector<std::string>{"wood.png", "sky.png"}));
      EXPECT_EQ(d.Find(IDOK)->text, "Continue");
      EXPECT_EQ(d.Find(IDCANCEL)->text, "Cancel");
    }
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), c.logLines) << c.what;
    if (c.logLines) {
      EXPECT_EQ(lines[0], "Render Error!:  The following maps are missing:\n");
      EXPECT_EQ(lines[1], "  wood.png\n");
      EXPECT_EQ(lines[2], "  sky.png\n");
    }
    job.renderer.Close(nullptr);
    env->DeleteMe();
  }
}

TEST_F(RendererLifecycle, InTheMaterialEditorASkippedNodeEndsItsSubtree) {
  // A box below a parent that the scan skips (hidden, or without an object): outside the editor
  // the scan still reaches the box; inside it the parent ends the scan of everything below it.
  struct Case {
    const char* what;
    bool hidden, object;
    int editor;
    std::vector<std::string> instances;
  };
  const Case cases[] = {
      {"scene, hidden parent", true, true, 0, {"Child"}},
      {"editor, hidden parent", true, true, 1, {}},
      {"editor, parent without an object", false, false, 1, {}},
      {"editor, visible parent", false, true, 1, {"Parent", "Child"}},
  };
  for (const Case& c : cases) {
    TestScene scene;
    INode* parent =
        c.object ? scene.AddMesh("Parent", test::MakeCube()) : scene.AddNode("Parent", nullptr);
    parent->Hide(c.hidden);
    // The child is visible and has an object in every case, so only its parent can keep it out of
    // the table.
    scene.AddMesh("Child", test::MakeCube(), Point3(5, 0, 0), parent);
    TestJob job;
    job.rp.inMtlEdit = c.editor;
    job.Open(scene);
    std::vector<std::string> names;
    // The names are collected in table order, so the last case also requires a parent to be
    // entered before its child.
    for (Instance* inst : job.renderer.instanceTable) names.push_back(inst->node->GetName());
    EXPECT_EQ(names, c.instances) << c.what;
    job.renderer.Close(nullptr);
  }
}

}  // namespace
}  // namespace veltra
