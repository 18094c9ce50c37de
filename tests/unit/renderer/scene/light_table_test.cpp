// Render lights: the include/exclude decision table, group climbing of exclusion lists, a list
// that names nothing, the default-light descriptor, the view-dependent update and the
// soft-shadow settings.
#include <gtest/gtest.h>

#include "frame/raytrace_renderer.h"
#include "host/builtin/helpers.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"
#include "veltra_test/shade_context.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

// These tests check how a light's settings and its exclude list end up in the light table and in
// each instance's light counts. The first test skips the frame and calls BuildLightTab on values
// set by hand. The others start from scene nodes and let Open and Render do the work, except for
// the default light, which is built directly from its descriptor. Lists are matched through a set
// indexed by node ID, so names matter only while that set is being made.
class LightTable : public test::HostCaptureTest {};

TEST_F(LightTable, EveryIncludeExcludeRowDecidesIlluminationAndShadows) {
  struct Row {
    DWORD flags;
    bool named;
    bool illuminates, castsShadow;
  };
  constexpr DWORD I = NT_INCLUDE, L = NT_AFFECT_ILLUM, S = NT_AFFECT_SHADOWCAST;
  const Row rows[] = {
      {I | L, true, true, false},       {I | L, false, false, false}, {I | L | S, true, true, true},
      {I | L | S, false, false, false}, {I | S, true, true, true},    {I | S, false, true, false},
      {I, true, false, false},          {I, false, false, false},     {L, true, false, true},
      {L, false, true, true},           {L | S, true, false, false},  {L | S, false, true, true},
      {S, true, true, false},           {S, false, true, false},      {0, true, true, true},
      {0, false, true, true},
  };
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  INode* lightNode = scene.AddLight("Omni01");
  // Set before Open, so that the rows can expect a shadow light at all.
  static_cast<GenLight*>(lightNode->GetObjectRef())->castShadows = 1;
  TestJob job;
  job.Open(scene);
  RaytraceRenderer& r = job.renderer;
  // No frame is rendered here, so the light count and the instance's node ID, which BuildLightTab
  // relies on, are filled in by hand.
  r.lightCount = 1;
  RenderLight* light = r.lightTable[0];
  Instance* inst = r.instanceTable[0];
  inst->nodeID = 0;
  // Lives on the stack and is destroyed before the job, which was declared earlier. The light's
  // pointer to it is cleared after the loop.
  ExclList list;
  list.names.AddName("Box");
  for (const Row& row : rows) {
    light->exclList = &list;
    light->exclFlags = row.flags;
    light->exclSet.SetSize(1);
    // Bit 0 belongs to node ID 0, the box. The list keeps the name Box in every row, so this bit
    // alone makes the difference between named and not named.
    light->exclSet.Set(0, row.named);
    BuildLightTab(r.view(), inst);
    EXPECT_EQ(inst->lightCount == 1, row.illuminates)
        << "flags " << row.flags << " named " << row.named;
    EXPECT_EQ(inst->shadowLightCount == 1, row.castsShadow)
        << "flags " << row.flags << " named " << row.named;
  }
  // Without a list: illuminates, casts no shadow.
  light->exclList = nullptr;
  BuildLightTab(r.view(), inst);
  EXPECT_EQ(inst->lightCount, 1);
  EXPECT_EQ(inst->shadowLightCount, 0);
  // A table that changed behind the frame's back is reported and the first lightCount used.
  r.lightCount = 0;
  BuildLightTab(r.view(), inst);
  EXPECT_EQ(inst->lightCount, 0);
  EXPECT_EQ(host.MessageBoxTexts(),
            std::vector<std::string>{"Message: BuildLightTab() Alert 1 != 0"});
}

TEST_F(LightTable, AGroupHeadInAnExcludeListExcludesItsMembersAtAnyDepth) {
  TestScene scene;
  INode* head = scene.AddNode("Group01", new DummyObject());
  head->groupHead = 1;
  INode* member = scene.AddMesh("Member", test::MakeCube(), Point3(), head);
  member->groupMember = 1;
  INode* inner = scene.AddNode("Group02", new DummyObject(), Point3(), head);
  // Head of its own group and member of the outer one. This is the link that lets the search climb
  // from Nested through Group02 to Group01.
  inner->groupHead = inner->groupMember = 1;
  INode* nested = scene.AddMesh("Nested", test::MakeCube(), Point3(), inner);
  nested->groupMember = 1;
  scene.AddMesh("Child", test::MakeCube(), Point3(), head);  // a child, not a group member
  scene.AddMesh("Other", test::MakeCube());
  INode* lightNode = scene.AddLight("Omni01");
  auto* light = static_cast<GenLight*>(lightNode->GetObjectRef());
  light->exclList.names.AddName("Group01");
  light->exclList.flags = NT_AFFECT_ILLUM;  // exclude, illumination only

  TestJob job;
  job.Open(scene);
  job.Render();
  RaytraceRenderer& r = job.renderer;
  std::map<std::string, int> lit;
  // The counts are keyed by instance name, so the check does not depend on table order. The dummy
  // heads are missing from the expected map because they give no render instance.
  for (Instance* inst : r.instanceTable) lit[inst->name] = inst->lightCount;
  EXPECT_EQ(lit,
            (std::map<std::string, int>{{"Member", 0}, {"Nested", 0}, {"Child", 1}, {"Other", 1}}));
}

TEST_F(LightTable, AListNamingNoRenderedNodeActsLikeNoList) {
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  INode* lightNode = scene.AddLight("Omni01");
  auto* light = static_cast<GenLight*>(lightNode->GetObjectRef());
  light->exclList.names.AddName("Nobody");
  // Taken as it stands, an include list for illumination that names nothing would leave the box
  // dark, as the I | L row without a name shows. Here the list is dropped, so the box is lit,
  // while the flags remain.
  light->exclList.flags = NT_INCLUDE | NT_AFFECT_ILLUM;
  TestJob job;
  job.Open(scene);
  job.Render();
  EXPECT_EQ(job.renderer.lightTable[0]->exclList, nullptr);
  EXPECT_EQ(job.renderer.lightTable[0]->exclFlags, NT_INCLUDE | NT_AFFECT_ILLUM);
  EXPECT_EQ(job.renderer.instanceTable[0]->lightCount, 1);
}

TEST_F(LightTable, ADefaultLightLightsWhatFacesItWithItsColour) {
  DefaultLight dl;
  dl.ls.color = Color(1.0f, 0.5f, 0.25f);
  dl.ls.intens = 2.0f;
  dl.tm.SetTrans(Point3(0, 0, 10));
  RenderLight light(dl);
  EXPECT_EQ(host.DebugText(), "Created RenderLight for default light.\n");
  EXPECT_TRUE(light.isDefault());
  EXPECT_EQ(light.position, Point3(0, 0, 10));
  // A bare renderer without an opened job; it only supplies the context that the update needs.
  RaytraceRenderer r;
  LightRendContext lightContext(&r);
  light.update(0, r.rc, lightContext);
  // The light stands at z = 10 and the view moves everything by -10, so its camera-space position
  // becomes the origin.
  light.updateViewDependent(TransMatrix(Point3(0, 0, -10)));  // the light ends up at the eye
  EXPECT_EQ(light.desc->lightPos, Point3(0, 0, 0));
  EXPECT_EQ(light.desc->GetExclList(), nullptr);

  test::TestShadeContext sc;
  sc.p = Point3(0, 0, -5);
  struct Case {
    Point3 normal;
    BOOL lit;
    float dot;
  };
  // The light direction is (0, 0, 1), so the dot product is simply the normal's z. A surface seen
  // edge-on, with dot 0, counts as unlit.
  for (const Case& c :
       {Case{{0, 0, 1}, 1, 1.0f}, Case{{0, 0, -1}, 0, -1.0f}, Case{{1, 0, 0}, 0, 0.0f}}) {
    Point3 n = c.normal, dir;
    Color colour;
    // Both start at 9, a value no case expects, so the checks show that Illuminate writes them
    // even when it answers unlit.
    float nl = 9, k = 9;
    EXPECT_EQ(light.desc->Illuminate(sc, n, colour, dir, nl, k), c.lit);
    EXPECT_FLOAT_EQ(nl, c.dot);
    EXPECT_FLOAT_EQ(k, c.dot);
    // Colour times intensity: (1, 0.5, 0.25) * 2. It is filled in for the unlit cases as well, so
    // a caller has to look at the returned flag.
    EXPECT_EQ(colour, Color(2.0f, 1.0f, 0.5f));
    EXPECT_EQ(dir, Point3(0, 0, 1));
  }
}

TEST_F(LightTable, SoftShadowSettingsComeFromTheHelperBelowTheLight) {
  for (bool helper : {false, true}) {
    TestScene scene;
    scene.AddMesh("Box", test::MakeCube());
    INode* lightNode = scene.AddLight("Omni01");
    auto* soft = new SoftShadowHelper();
    soft->settings.size = 4.5f;
    soft->settings.enable = 1;
    soft->settings.threshold = 33;
    soft->settings.maxLevel = 2;
    INode* h = scene.AddNode("Soft", soft, Point3(), lightNode);
    h->Hide(!helper);  // a hidden helper is not found
    TestJob job;
    job.renderer.rc.softShadows = 1;
    job.renderer.rc.samplesPerPixel = 4;
    job.Open(scene);
    job.Render();
    RenderLight* light = job.renderer.lightTable[0];
    // With the helper hidden, soft shadows are on but there is nothing to read: the settings count
    // as not set and every value stays 0.
    EXPECT_EQ(light->softSettingsSet, helper ? 1 : 0);
    EXPECT_EQ(light->softEnable, helper ? 1 : 0);
    EXPECT_EQ(light->softSize, helper ? 4.5f : 0.0f);
    EXPECT_EQ(light->softThreshold, helper ? 33 : 0);
    EXPECT_EQ(light->softMaxLevel, helper ? 2 : 0);
    EXPECT_EQ(light->softGrid, helper ? 4 : 0);
  }
  // Soft shadows off: the anti-aliasing values.
  TestScene scene;
  scene.AddLight("Omni01");
  TestJob job;
  job.renderer.rc.antiAliasingThreshold = 40;
  job.Open(scene);
  job.Render();
  EXPECT_EQ(job.renderer.lightTable[0]->softThreshold, 40);
  EXPECT_EQ(job.renderer.lightTable[0]->softGrid, 8);
  // This scene has no helper, yet the settings count as set, unlike the hidden-helper case above.
  EXPECT_EQ(job.renderer.lightTable[0]->softSettingsSet, 1);
}

TEST_F(LightTable, ASceneLightFollowsItsNodeIntoCameraSpace) {
  TestScene scene;
  scene.AddLight("Omni01", OMNI_LGT, Point3(3, 4, 5));
  TestJob job;
  job.Open(scene);
  job.Render();
  RenderLight* light = job.renderer.lightTable[0];
  // The transform keeps the world position, while the descriptor holds the camera-space one.
  // Whoever reads a light's position has to know which of the two it is.
  EXPECT_EQ(light->transform.GetTrans(), Point3(3, 4, 5));
  const Point3 cam = Point3(3, 4, 5) * job.renderer.rc.worldToCam;
  EXPECT_EQ(light->desc->lightPos, cam);
  EXPECT_EQ(light->lightClassID, OMNI_LIGHT_CLASS_ID);
}

}  // namespace
}  // namespace veltra
