// The map pre-pass walk: which builds each map or material asks for, how often, and a stop.
#include "frame/map_prepass.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame/raytrace_renderer.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

// Opens a small scene, puts a recording hook in place of the real map build and calls
// buildMaterialMaps, so each test sees which map or material is asked for, with which slot number
// and pass kind, and in what order. The hook is installed after Open and talks back to the walk
// through its return value and rc.aborted. What the walk answers depends on the abort flag, not on
// a build that refuses.
class MapPrepass : public test::HostCaptureTest {};

TEST_F(MapPrepass, MapsAskForTheirBuildsEveryIteration) {
  struct Case {
    const char* what;
    ULONG mapReq;
    int autoReflectRefract, iterations;
    std::vector<MapPassKind> expected;
  };
  using K = MapPassKind;
  // The mirror and reflect flags compete for one build per iteration, and mirror takes it when
  // both are set. Pre-processing is separate: with autoReflectRefract 0 the mirror build drops out
  // and PreProcess remains. Two iterations repeat the whole request, hence two ReflectRefract
  // entries for one map.
  const Case cases[] = {
      {"mirror", MTLREQ_AUTOMIRROR, 1, 1, {K::Mirror}},
      {"reflect", MTLREQ_AUTOREFLECT, 1, 1, {K::ReflectRefract}},
      {"mirror wins", MTLREQ_AUTOMIRROR | MTLREQ_AUTOREFLECT, 1, 1, {K::Mirror}},
      {"mirror and pre-processing",
       MTLREQ_AUTOMIRROR | MTLREQ_PREPRO,
       1,
       1,
       {K::Mirror, K::PreProcess}},
      {"auto off", MTLREQ_AUTOMIRROR | MTLREQ_PREPRO, 0, 1, {K::PreProcess}},
      {"auto off, reflect", MTLREQ_AUTOREFLECT, 0, 1, {}},
      {"two iterations", MTLREQ_AUTOREFLECT, 1, 2, {K::ReflectRefract, K::ReflectRefract}},
      {"plain map", 0, 1, 1, {}},
  };
  for (const Case& c : cases) {
    TestScene scene;
    auto* mtl = new test::TestMtl();
    auto* map = new test::TestMap("", c.mapReq);
    mtl->SetMap(map);
    scene.AddMesh("Box", test::MakeCube())->SetMtl(mtl);
    TestJob job;
    job.renderer.rc.autoReflectRefract = c.autoReflectRefract;
    job.renderer.rc.renderingIterations = c.iterations;
    job.Open(scene);
    std::vector<MapPassKind> seen;
    job.renderer.mapBuildHook = [&](Instance*, MtlBase* m, int, MapPassKind kind) {
      EXPECT_EQ(m, map) << c.what;
      // The pass flags are read inside the hook because they hold only while a build runs; after
      // the walk their sum must be back to 0.
      EXPECT_EQ(job.renderer.mirrorMapPass, kind == K::Mirror) << c.what;
      EXPECT_EQ(job.renderer.reflectMapPass, kind == K::ReflectRefract) << c.what;
      seen.push_back(kind);
      return 1;
    };
    EXPECT_EQ(buildMaterialMaps(job.renderer), 1) << c.what;
    EXPECT_EQ(seen, c.expected) << c.what;
    EXPECT_EQ(job.renderer.mirrorMapPass + job.renderer.reflectMapPass, 0);
  }
}

TEST_F(MapPrepass, ARefusedBuildCountsAsDoneUnlessTheUserStopped) {
  for (int stopped : {0, 1}) {
    TestScene scene;
    auto* mtl = new test::TestMtl("Mirror", MTLREQ_PREPRO);
    scene.AddMesh("A", test::MakeCube())->SetMtl(mtl);
    scene.AddMesh("B", test::MakeCube())->SetMtl(mtl);
    TestJob job;
    job.Open(scene);
    int calls = 0;
    job.renderer.mapBuildHook = [&](Instance*, MtlBase* m, int index, MapPassKind kind) {
      // No multi-material lies above this material, so there is no slot number to hand down and
      // the index is -1.
      EXPECT_EQ(index, -1);
      ++calls;
      job.renderer.rc.aborted = stopped;
      // Both runs refuse the build; only rc.aborted differs. Unset, the walk goes on to node B and
      // asks again for the same shared material: 2 calls, answer 1. Set, it ends after the first
      // call with answer 0.
      return 0;
    };
    EXPECT_EQ(buildMaterialMaps(job.renderer), stopped ? 0 : 1);
    EXPECT_EQ(calls, stopped ? 1 : 2);
  }
}

// A multi-material made of test materials (any class with the multi-material's class id is one).
class TestMulti : public test::TestMtl {
 public:
  TestMulti() : TestMtl("Multi") {}
  Class_ID ClassID() override { return MULTI_CLASS_ID; }
};

TEST_F(MapPrepass, AMultiMaterialHandsItsSlotNumberDownOnce) {
  // Top multi: sub-map 0 is a map; sub-material 1 holds a map; sub-material 2 is another multi
  // whose sub-material 1 holds a map. Each build gets the number under the top multi.
  auto* onTop = new test::TestMap("", MTLREQ_PREPRO);
  auto* inSlot1 = new test::TestMap("", MTLREQ_PREPRO);
  auto* nested = new test::TestMap("", MTLREQ_PREPRO);
  auto* top = new TestMulti();
  top->SetMap(onTop);
  top->AddSubMtl(new test::TestMtl());
  auto* one = new test::TestMtl();
  one->SetMap(inSlot1);
  top->AddSubMtl(one);
  auto* inner = new TestMulti();
  // This filler puts the map's material in slot 1 of the inner multi, while the inner multi sits
  // in slot 2 of the top one. A walk that renumbered at the inner level would report 1 instead of
  // 2.
  inner->AddSubMtl(new test::TestMtl());
  auto* innerOne = new test::TestMtl();
  innerOne->SetMap(nested);
  inner->AddSubMtl(innerOne);
  top->AddSubMtl(inner);

  TestScene scene;
  scene.AddMesh("Box", test::MakeCube())->SetMtl(top);
  TestJob job;
  job.Open(scene);
  std::vector<std::pair<MtlBase*, int>> seen;
  job.renderer.mapBuildHook = [&](Instance*, MtlBase* m, int index, MapPassKind) {
    seen.emplace_back(m, index);
    return 1;
  };
  EXPECT_EQ(buildMaterialMaps(job.renderer), 1);
  const std::vector<std::pair<MtlBase*, int>> expected = {{onTop, 0}, {inSlot1, 1}, {nested, 2}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace veltra
