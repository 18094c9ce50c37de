// The map-rendering context in real frames: which builds a frame asks of a map's own BuildMaps,
// what a map render leaves out, caps and puts back, the material screen box, and a stop.
#include "frame/map_render_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

// Each test hangs a function on a map and renders a real frame. The frame calls the map's
// BuildMaps before its own pass, and the function then acts from inside that call: it records the
// kind of pass, renders a map, or asks for a screen box. What it returns is handed back to the
// frame as the result of the build. Checks inside the function see the renderer in the middle of a
// frame; checks after Render see what the frame made of it.
class MapRenderContextTest : public test::HostCaptureTest {};

// A map whose BuildMaps runs a test's function with the context.
class BuildingMap : public test::TestMap {
 public:
  explicit BuildingMap(ULONG req) : TestMap("", req) {}
  // Without a function the build simply reports success, so a test can assign one after Open and
  // before Render.
  int BuildMaps(TimeValue, RenderMapsContext& rmc) override { return build ? build(rmc) : 1; }
  // The functions capture the test's local variables by reference, so those must live until Render
  // returns.
  std::function<int(RenderMapsContext&)> build;
};

// A grey material that records the renderer's trace levels whenever it shades in a map pass.
class LevelMtl : public test::TestMtl {
 public:
  explicit LevelMtl(RaytraceRenderer* r) : renderer(r) {}
  void Shade(ShadeContext& sc) override {
    sc.out.c = Color(0.5f, 0.5f, 0.5f);
    // The colour is set before this test, so the material is grey in the frame's own pass too;
    // only shading in a map pass is counted.
    if (!renderer || !renderer->mapPassActive) return;
    const RenderContext& rc = renderer->rc;
    mapShades++;
    // During a map pass all three levels are expected to equal the number of iterations, whatever
    // the job's own settings are.
    if (rc.traceLevel != rc.renderingIterations ||
        rc.reflectionTraceLevel != rc.renderingIterations ||
        rc.refractionTraceLevel != rc.renderingIterations)
      wrongLevels++;
  }
  RaytraceRenderer* renderer;
  // Atomic, so the counts stay right if shading runs on more than one thread.
  std::atomic<int> mapShades{0}, wrongLevels{0};
};

// Reads one pixel and scales its 16-bit red channel to the range 0 to 1. The test materials' grey
// of 0.5 therefore passes the 0.4 limit used below, and an empty pixel reads 0.
float Red(const Bitmap& bm, int x, int y) {
  BMM_Color_64 px;
  bm.GetPixels(x, y, 1, &px);
  return float(px.r) / 65535.0f;
}

TEST_F(MapRenderContextTest, AFrameCallsTheMapsOwnBuildForEachPassItAsksFor) {
  using K = MapPassKind;
  struct Case {
    const char* what;
    ULONG req;
    int autoReflectRefract, iterations;
    std::vector<K> expected;
  };
  // Within an iteration the mirror or reflect pass comes before pre-processing, and the whole
  // sequence repeats for the next iteration. Switching automatic maps off removes the first kind
  // only.
  const Case cases[] = {
      {"mirror and pre-processing: twice per iteration",
       MTLREQ_AUTOMIRROR | MTLREQ_PREPRO,
       1,
       1,
       {K::Mirror, K::PreProcess}},
      {"automatic maps off: pre-processing only",
       MTLREQ_AUTOMIRROR | MTLREQ_PREPRO,
       0,
       1,
       {K::PreProcess}},
      {"automatic maps off: no reflect map", MTLREQ_AUTOREFLECT, 0, 1, {}},
      {"two iterations",
       MTLREQ_AUTOREFLECT | MTLREQ_PREPRO,
       1,
       2,
       {K::ReflectRefract, K::PreProcess, K::ReflectRefract, K::PreProcess}},
  };
  for (const Case& c : cases) {
    TestScene scene;
    auto* mtl = new test::TestMtl();
    auto* map = new BuildingMap(c.req);
    mtl->SetMap(map);
    scene.AddMesh("Box", test::MakeCube())->SetMtl(mtl);
    TestJob job;
    job.renderer.rc.autoReflectRefract = c.autoReflectRefract;
    job.renderer.rc.renderingIterations = c.iterations;
    ASSERT_EQ(job.Open(scene), 1);
    std::vector<K> seen;
    map->build = [&](RenderMapsContext& rmc) {
      const RaytraceRenderer& r = job.renderer;
      // The context does not name its pass, so the kind is read from the renderer's flags. A build
      // with neither flag set is taken as pre-processing.
      seen.push_back(r.mirrorMapPass    ? K::Mirror
                     : r.reflectMapPass ? K::ReflectRefract
                                        : K::PreProcess);
      EXPECT_EQ(rmc.GetNode()->GetName(), std::string("Box")) << c.what;
      // The material sits directly on the node and not in a multi material; the index is then -1.
      EXPECT_EQ(rmc.SubMtlIndex(), -1) << c.what;
      return 1;
    };
    EXPECT_EQ(job.Render(), 1) << c.what;
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

TEST_F(MapRenderContextTest, AMapRenderLeavesItsOwnerOutCapsTheTraceLevelsAndPutsEverythingBack) {
  // The owner in the middle of the view, another box to its right.
  TestScene scene;
  // Declared before the materials because they keep a pointer to its renderer.
  TestJob job(32, 24);
  auto* grey = new LevelMtl(&job.renderer);
  auto* ownerMtl = new LevelMtl(&job.renderer);
  auto* map = new BuildingMap(MTLREQ_AUTOREFLECT);
  ownerMtl->SetMap(map);
  scene.AddMesh("Owner", test::MakeCube(4.0f))->SetMtl(ownerMtl);
  scene.AddMesh("Other", test::MakeCube(4.0f), Point3(10, 0, 0))->SetMtl(grey);
  job.renderer.rc.renderingIterations = 2;
  // 7 and 6 differ from each other and from the 2 iterations, so a missing cap, a missing restore
  // or a swap of the two would each show.
  job.renderer.rc.reflectionTraceLevel = 7;
  job.renderer.rc.refractionTraceLevel = 6;
  ASSERT_EQ(job.Open(scene), 1);
  const int traceLevel = job.renderer.rc.traceLevel;

  // Declared outside the function so that the bitmaps outlive the builds and can be checked after
  // the frame.
  std::vector<std::unique_ptr<Bitmap>> maps;
  map->build = [&](RenderMapsContext& rmc) {
    RaytraceRenderer& r = job.renderer;
    // A copy, not a reference: the map render changes the view, and the comparison below needs the
    // value from before.
    const Matrix3 worldToCam = r.rc.worldToCam;
    ViewParams vp;
    rmc.GetCurrentViewParams(vp);
    SubRendParams srp;
    rmc.GetSubRendParams(srp);
    BitmapInfo bi;
    // The bitmap takes its size from the sub-render parameters, so that it matches the window the
    // map is rendered for.
    bi.width = srp.devWidth;
    bi.height = srp.devHeight;
    maps.push_back(std::make_unique<Bitmap>(bi));
    const int answer = rmc.Render(maps.back().get(), vp, srp);
    EXPECT_EQ(answer, 1);
    // The map's octree is gone; the frame's view, window, levels and size are back.
    EXPECT_EQ(r.octree, nullptr);
    EXPECT_EQ(r.mapPassActive, 0);
    EXPECT_EQ(r.mappedInstance, nullptr);
    EXPECT_EQ(r.mapBitmap, nullptr);
    EXPECT_TRUE(r.rc.worldToCam == worldToCam);
    EXPECT_EQ(r.rc.reflectionTraceLevel, 7);
    EXPECT_EQ(r.rc.refractionTraceLevel, 6);
    // Compared with the value read after Open.
    EXPECT_EQ(r.rc.traceLevel, traceLevel);
    EXPECT_EQ(r.rc.width, 32);
    EXPECT_EQ(r.rc.height, 24);
    // The window's right edge is inclusive, so a width of 32 gives 31.
    EXPECT_EQ(r.renderWindow.x1, 31);
    return answer;
  };
  ASSERT_EQ(job.Render(), 1);
  ASSERT_EQ(maps.size(), 2u);  // one per iteration
  for (const auto& bm : maps) {
    // The owner's pixels show nothing; the other box shows in the map.
    EXPECT_EQ(Red(*bm, 16, 12), 0.0f);
    EXPECT_GT(Red(*bm, 22, 12), 0.4f);
  }
  EXPECT_GT(grey->mapShades.load(), 0);
  EXPECT_EQ(grey->wrongLevels.load(), 0);
  // Not shaded even once in a map pass, which is stronger than being black in the map.
  EXPECT_EQ(ownerMtl->mapShades.load(), 0);
  // The frame itself shows the owner.
  EXPECT_GT(Red(*job.bitmap, 16, 12), 0.4f);
}

TEST_F(MapRenderContextTest, TheMaterialScreenBoxIsTheWholeOutputWithRenderMethodNone) {
  for (int method : {RENDER_METHOD_SCANLINE, RENDER_METHOD_NONE}) {
    TestScene scene;
    auto* mtl = new test::TestMtl();
    auto* map = new BuildingMap(MTLREQ_PREPRO);
    mtl->SetMap(map);
    scene.AddMesh("Box", test::MakeCube(4.0f))->SetMtl(mtl);
    TestJob job(32, 24);
    job.renderer.rc.renderMethod = method;
    ASSERT_EQ(job.Open(scene), 1);
    Rect box;
    // FindMtlScreenBox fills the rectangle during the build, and it is compared once the frame is
    // done.
    map->build = [&](RenderMapsContext& rmc) {
      rmc.FindMtlScreenBox(box, nullptr, -1);
      return 1;
    };
    ASSERT_EQ(job.Render(), 1);
    if (method == RENDER_METHOD_NONE) {
      EXPECT_EQ(box.left, 0);
      EXPECT_EQ(box.top, 0);
      // The edges are inclusive: an output of 32 by 24 pixels ends at 31 and 23.
      EXPECT_EQ(box.right, 31);
      EXPECT_EQ(box.bottom, 23);
    } else {
      // A box 4 units wide, 50 units away, in the middle of the view.
      EXPECT_GT(box.left, 8);
      EXPECT_LT(box.right, 23);
      EXPECT_GT(box.top, 4);
      EXPECT_LT(box.bottom, 19);
      // Together with the next check this makes the box span the middle columns 15 and 16, while
      // the limits above keep it well short of the whole output.
      EXPECT_LE(box.left, 15);
      EXPECT_GE(box.right, 16);
    }
  }
}

TEST_F(MapRenderContextTest, AStopDuringAMapRenderSkipsTheFramesPass) {
  TestScene scene;
  auto* mtl = new test::TestMtl();
  auto* map = new BuildingMap(MTLREQ_AUTOREFLECT);
  mtl->SetMap(map);
  scene.AddMesh("Box", test::MakeCube(4.0f))->SetMtl(mtl);
  scene.AddMesh("Other", test::MakeCube(4.0f), Point3(10, 0, 0))->SetMtl(new test::TestMtl());
  TestJob job(32, 24);
  ASSERT_EQ(job.Open(scene), 1);
  // Installed after Open, so that the abort answer is given only while rendering.
  job.progress.answer = [&](int, int) { return RENDPROG_ABORT; };
  // Starts at -1, so the 0 expected below can only come from a map render that really ran and was
  // stopped.
  int answer = -1;
  map->build = [&](RenderMapsContext& rmc) {
    ViewParams vp;
    rmc.GetCurrentViewParams(vp);
    SubRendParams srp;
    rmc.GetSubRendParams(srp);
    BitmapInfo bi;
    bi.width = srp.devWidth;
    bi.height = srp.devHeight;
    Bitmap bm(bi);
    answer = rmc.Render(&bm, vp, srp);
    return answer;
  };
  // The stopped map render answers 0, the build passes that on, and the frame ends with 0 as well.
  EXPECT_EQ(job.Render(), 0);
  EXPECT_EQ(answer, 0);
  // The frame's lines were not rendered.
  EXPECT_EQ(Red(*job.bitmap, 16, 12), 0.0f);
  // The map-pass state has to be cleared on the aborted path too, or later shading would still be
  // taken for part of a map.
  EXPECT_EQ(job.renderer.mapPassActive, 0);
}

}  // namespace
}  // namespace veltra
