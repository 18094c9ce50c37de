// The frame driver and the threaded dispatch: G-buffer channel requests, the title stack,
// fields, regions, the view of a spot light, the worker count, dealing a band's lines, identical
// images for every thread count, and stopping during a band.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "frame/raytrace_renderer.h"
#include "host/builtin/cameras.h"
#include "scene/camera_projection.h"
#include "state/thread_record.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

class FrameDriver : public test::HostCaptureTest {
 protected:
  void TearDown() override { SetProcessorCountOverride(0); }
};

TEST_F(FrameDriver, EveryRequestedChannelIsLoggedSetAndInitialised) {
  TestScene scene;
  TestJob job(4, 3);
  job.bitmap->SetChannelsRequired(0x1ff);
  job.Open(scene);
  host.Clear();
  ASSERT_EQ(job.Render(), 1);  // no first-hit object yet: no line is rendered

  const char* expected[] = {
      "G-Buffer requests Z buffer\n",       "G-Buffer requests Material ID\n",
      "G-Buffer requests Node ID\n",        "G-Buffer requests UV Channel\n",
      "G-Buffer requests Normals\n",        "G-Buffer requests RealPixel\n",
      "G-Buffer requests Pixel Coverage\n", "G-Buffer requests Background Color\n",
      "G-Buffer requests Render Node ID\n"};
  const auto lines = host.DebugLines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "**** Rendering rendParams. TimeValue: 0.\n");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(lines[size_t(i) + 1], expected[i]) << "channel " << i;

  RaytraceRenderer& r = job.renderer;
  for (int bit = 1; bit <= 9; ++bit) EXPECT_TRUE(r.gbufferChannels[bit]) << "bit " << bit;
  EXPECT_FALSE(r.gbufferChannels[0]);
  EXPECT_EQ(r.gbufferRequested, 1);
  const Bitmap& bm = *job.bitmap;
  const auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z));
  const auto* ids = static_cast<const uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_RENDER_ID));
  const auto* uv = static_cast<const float*>(bm.GetChannel(BMM_CHAN_UV));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(z[i], 1.0e30f);
    EXPECT_EQ(ids[i], 0xFFFF);
    EXPECT_EQ(uv[2 * i], 0.0f);
  }
}

TEST_F(FrameDriver, TheTitleStackKeepsTenEntriesAndReplacesTheTenth) {
  RaytraceRenderer r;
  test::TestProgress progress;
  r.progress = &progress;
  const char* texts[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  for (const char* t : texts) r.pushTitle(t);
  EXPECT_EQ(r.titleIndex, 9);
  EXPECT_STREQ(g_titleStack[9], "10");
  EXPECT_STREQ(g_titleStack[8], "8");
  r.popTitle();
  EXPECT_EQ(progress.titles.back(), "8");
  for (int i = 0; i < 12; ++i) r.popTitle();
  EXPECT_EQ(r.titleIndex, 0);
  EXPECT_EQ(progress.titles.back(), "0");
}

TEST_F(FrameDriver, FieldsRenderTheirOwnLinesHalfAFrameApart) {
  for (int order : {0, 1}) {
    TestScene scene;
    TestJob job(4, 6);
    // A background makes every line of the window a line of the pass (an empty scene covers none).
    job.frp.background = Color(0, 0, 0.25f);
    job.rp.fieldRender = 1;
    job.rp.fieldOrder = order;
    job.Open(scene);
    auto log = job.UseFakeLines(100);
    ASSERT_EQ(job.Render(160), 1);
    std::vector<int> lines;
    for (auto [thread, line] : log->lines) lines.push_back(line);
    const std::vector<int> first = order ? std::vector<int>{1, 3, 5} : std::vector<int>{0, 2, 4};
    const std::vector<int> second = order ? std::vector<int>{0, 2, 4} : std::vector<int>{1, 3, 5};
    std::vector<int> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    std::vector<int> firstHalf(lines.begin(), lines.begin() + std::min<size_t>(3, lines.size()));
    std::sort(firstHalf.begin(), firstHalf.end());
    EXPECT_EQ(firstHalf, first) << "order " << order;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "order " << order;
    EXPECT_EQ(job.progress.fields, (std::vector<int>{order, 1 - order}));
    const RenderInfo* info = job.bitmap->GetRenderInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->renderTime[0], 160);
    EXPECT_EQ(info->renderTime[1], 240);
  }
}

TEST_F(FrameDriver, TheLineRegionLimitsTheRenderedLines) {
  struct Case {
    unsigned from, to;
    std::vector<int> lines;
  };
  for (const Case& c : {Case{2, 4, {2, 3, 4}}, Case{4, 2, {}}, Case{3, 99, {3, 4, 5}}}) {
    TestScene scene;
    TestJob job(4, 6);
    // A background makes every line of the window a line of the pass (an empty scene covers none).
    job.frp.background = Color(0, 0, 0.25f);
    job.renderer.rc.regionEnabled = 1;
    job.renderer.rc.regionFrom = c.from;
    job.renderer.rc.regionTo = c.to;
    job.Open(scene);
    auto log = job.UseFakeLines(2);
    ASSERT_EQ(job.Render(), 1);
    std::vector<int> lines;
    for (auto [thread, line] : log->Sorted()) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.from << ".." << c.to;
    for (int y = 0; y < 6; ++y)
      EXPECT_EQ(test::LineMark(*job.bitmap, y) != 0,
                std::find(c.lines.begin(), c.lines.end(), y) != c.lines.end())
          << "line " << y;
  }
}

TEST_F(FrameDriver, AHostRegionBeyondTheBitmapIsClampedToIt) {
  // A 4 x 6 image, the host's region from column 1, line 2 to far outside: the passes cover the
  // columns 1..3 and lines 2..5, the camera's region rectangle ends at the width and height.
  TestScene scene;
  TestJob job(4, 6);
  job.frp.background = Color(0, 0, 0.25f);
  job.rp.rendType = RENDTYPE_REGION;
  job.rp.nMinx = 1;
  job.rp.nMaxx = 50;
  job.rp.nMiny = 2;
  job.rp.nMaxy = 70;
  job.Open(scene);
  auto log = job.UseFakeLines(10);
  ASSERT_EQ(job.Render(), 1);
  std::vector<int> lines;
  for (auto [thread, line] : log->Sorted()) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5}));
  const RasterWindow& w = job.renderer.renderWindow;
  EXPECT_EQ((std::vector<int>{w.x0, w.x1, w.y0, w.y1}), (std::vector<int>{1, 3, 2, 5}));
  const RenderContext& rc = job.renderer.rc;
  EXPECT_EQ((std::vector<int>{rc.regionLeft, rc.regionTop, rc.regionRight, rc.regionBottom}),
            (std::vector<int>{1, 2, 4, 6}));
}

TEST_F(FrameDriver, DepthOfFieldWithoutANearRangeSaysSoAndStillRenders) {
  // Traced primary rays with depth of field and anti-aliasing: the lens is set up for a near
  // range above 0, and a near range below 0.01 shows its message (not on a network render).
  const std::string message = "Message: To render DOF set near range of your render camera !";
  struct Case {
    const char* what;
    float nearRange;
    int depthOfField, antiAliasing, net;
    bool shown;
    int lens;
  };
  const Case cases[] = {
      {"no near range", 0.0f, 1, 1, 0, true, 0},
      {"a near range below 0.01", 0.005f, 1, 1, 0, true, 1},
      {"a near range of 0.01", 0.01f, 1, 1, 0, false, 1},
      {"a network render", 0.0f, 1, 1, 1, false, 0},
      {"without depth of field", 0.0f, 0, 1, 0, false, 0},
      {"without anti-aliasing", 0.0f, 1, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    host.Clear();
    TestScene scene;
    scene.AddMesh("Box", test::MakeCube());
    auto* camera = new GenCamera();
    camera->nearRange = c.nearRange;
    INode* view = scene.AddNode("Camera", camera, Point3(0, 0, 50));
    TestJob job(4, 4);
    job.rp.isNetRender = c.net;
    RenderContext& rc = job.renderer.rc;
    rc.renderMethod = RENDER_METHOD_NONE;
    rc.cameraType = Standard;
    rc.depthOfField = c.depthOfField;
    rc.aperture = 1.0f;
    rc.antiAliasing = c.antiAliasing;
    job.Open(scene, view);
    job.UseFakeLines(4);
    EXPECT_EQ(job.Render(), 1) << c.what;
    const auto boxes = host.MessageBoxTexts();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), message), c.shown ? 1 : 0) << c.what;
    ASSERT_NE(rc.cameraProjection, nullptr) << c.what;
    EXPECT_EQ(rc.cameraProjection->lensReady, c.lens) << c.what;
  }
}

TEST_F(FrameDriver, ASpotLightsViewUsesItsFalloffConeAndAspect) {
  TestScene scene;
  INode* spot = scene.AddLight("Spot01", SPOT_LGT, Point3(0, 0, 100));
  auto* light = static_cast<GenLight*>(spot->GetObjectRef());
  light->falloff = 60.0f;
  light->shape = RECT_LIGHT;
  light->aspect = 2.0f;
  TestJob job(10, 4);
  job.Open(scene, spot);
  job.Render();
  const float expectedFov =
      2.0f * std::atan(std::tan(60.0f * 0.017453292f * 0.5f) * std::sqrt(2.0f));
  EXPECT_NEAR(job.renderer.viewParams.fov, expectedFov, 1e-6f);
  EXPECT_FLOAT_EQ(job.renderer.rc.devAspect, 2.0f * 4.0f / 10.0f);
  EXPECT_EQ(job.renderer.viewParams.projType, PROJ_PERSPECTIVE);
}

TEST_F(FrameDriver, WorkersAreCappedAtSixteenAndTheImageNeverDependsOnThem) {
  struct Case {
    int processors;
    BOOL multiThread;
    int workers;
  };
  std::vector<BMM_Color_64> reference;
  for (const Case& c : {Case{1, 1, 1}, Case{4, 1, 4}, Case{32, 1, 16}, Case{32, 0, 1}}) {
    SetProcessorCountOverride(c.processors);
    TestScene scene;
    scene.AddMesh("Box", test::MakeCube());
    TestJob job(3, 40);
    // A background makes every line of the window a line of the pass (the cube covers only some).
    job.frp.background = Color(0, 0, 0.25f);
    job.rp.multiThread = c.multiThread;
    job.Open(scene);
    auto log = job.UseFakeLines(20);
    ASSERT_EQ(job.Render(), 1) << c.processors;
    EXPECT_EQ(job.renderer.workersUsed, c.workers) << c.processors;
    std::set<int> threads;
    std::vector<int> lines;
    for (auto [thread, line] : log->Sorted()) {
      threads.insert(thread);
      lines.push_back(line);
    }
    EXPECT_EQ(int(threads.size()), c.workers) << c.processors;
    EXPECT_LT(*threads.rbegin(), 16);
    ASSERT_EQ(lines.size(), 40u);
    for (int y = 0; y < 40; ++y) EXPECT_EQ(lines[size_t(y)], y);
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(log->ends, 1);
    EXPECT_EQ(log->bands, 2);
    if (reference.empty())
      reference = job.bitmap->Pixels();
    else
      EXPECT_TRUE(job.bitmap->Pixels() == reference) << c.processors << " processors";
  }
}

TEST_F(FrameDriver, ABandIsDealtRoundRobin) {
  SetProcessorCountOverride(4);
  TestScene scene;
  TestJob job(2, 5);
  // A background makes every line of the window a line of the pass (an empty scene covers none).
  job.frp.background = Color(0, 0, 0.25f);
  job.Open(scene);
  auto log = job.UseFakeLines(5);
  ASSERT_EQ(job.Render(), 1);
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 4}};
  EXPECT_EQ(log->Sorted(), expected);
  // Worker 0 renders its two lines in the order handed out.
  std::vector<int> worker0;
  for (auto [thread, line] : log->lines)
    if (thread == 0) worker0.push_back(line);
  EXPECT_EQ(worker0, (std::vector<int>{0, 4}));
}

// The workers live for the job: every band of every frame is rendered by the same threads, each
// worker number always on the same one (a thread's own count of its lines sees every band).
TEST_F(FrameDriver, TheJobsWorkersRenderEveryBandOfEveryFrame) {
  SetProcessorCountOverride(4);
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  TestJob job(3, 40);
  job.frp.background = Color(0, 0, 0.25f);
  job.Open(scene);
  auto log = job.UseFakeLines(10);
  static thread_local int linesOnThisThread = 0;
  std::mutex mutex;
  std::map<int, std::thread::id> threadOf;
  std::map<int, int> dealt, counted;
  const std::thread::id self = std::this_thread::get_id();
  bool sameThreads = true;
  job.fake->onLine = [&](int worker, int) {
    const int seen = ++linesOnThisThread;
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, made] = threadOf.try_emplace(worker, std::this_thread::get_id());
    if (it->second != std::this_thread::get_id() || it->second == self) sameThreads = false;
    ++dealt[worker];
    counted[worker] = seen;
    return 1;
  };
  for (TimeValue t : {0, 160, 320}) ASSERT_EQ(job.Render(t), 1);
  EXPECT_EQ(log->bands, 12);
  EXPECT_TRUE(sameThreads);
  ASSERT_EQ(threadOf.size(), 4u);
  for (auto [worker, lines] : dealt) EXPECT_EQ(counted[worker], lines) << "worker " << worker;
  EXPECT_EQ(dealt[0], 36);  // lines 0, 4 and 8 of each band of 10
}

TEST_F(FrameDriver, StoppingDuringABandStopsEveryWorkerWithinALine) {
  SetProcessorCountOverride(4);
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  TestJob job(2, 16);
  job.Open(scene);
  auto log = job.UseFakeLines(16);
  RaytraceRenderer& r = job.renderer;
  // Each line waits until the stop is requested; the host answers stop at its first poll.
  job.fake->onLine = [&r](int, int) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r.abortRequested && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  };
  job.progress.answer = [&log](int, int) {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->lines.empty() ? RENDPROG_CONTINUE : RENDPROG_ABORT;
  };
  EXPECT_EQ(job.Render(), 0);
  EXPECT_EQ(r.rc.aborted, 1);
  std::set<int> threads;
  for (auto [thread, line] : log->lines) threads.insert(thread);
  EXPECT_EQ(log->lines.size(), 4u);  // one line per worker
  EXPECT_EQ(threads.size(), 4u);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(test::LineMark(*job.bitmap, y), 0) << "line " << y;
  EXPECT_EQ(log->ends, 1);
}

TEST_F(FrameDriver, ARefusedLineEndsThePassInsteadOfWaitingForever) {
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  TestJob job(2, 4);
  job.Open(scene);
  auto log = job.UseFakeLines(4);
  job.fake->onLine = [](int, int line) { return line == 2 ? 0 : 1; };
  EXPECT_EQ(job.Render(), 0);
}

// Without the address space for a thread's stack, a worker's lines are rendered by the thread
// that dispatches the band: the frame still comes out whole and no worker outlives the band.
TEST(FrameDriverDeathTest, WorkersThatCannotStartHaveTheirLinesRenderedByTheDispatcher) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no cached thread stacks
  auto renderUnderTheLimit = [] {
    SetProcessorCountOverride(4);
    TestScene scene;
    scene.AddMesh("Box", test::MakeCube());
    TestJob job(3, 40);
    job.frp.background = Color(0, 0, 0.25f);
    job.Open(scene);
    auto log = job.UseFakeLines(20);
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    job.fake->onLine = [&](int, int) {
      if (std::this_thread::get_id() != self) ++elsewhere;
      return 1;
    };
    // Room for small allocations, none for an 8 MB thread stack.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages <= 0) std::_Exit(3);
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (4u << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(4);
    const int rendered = job.Render();
    std::_Exit(rendered == 1 && log->Sorted().size() == 40 && elsewhere == 0 ? 0 : 5);
  };
  EXPECT_EXIT(renderUnderTheLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(FrameDriver, TheSceneStatisticsReachTheCallback) {
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  scene.AddMesh("Quad", test::MakeSquare());
  TestJob job(2, 2);
  job.Open(scene);
  job.UseFakeLines(2);
  ASSERT_EQ(job.Render(), 1);
  EXPECT_EQ(job.progress.stats, (std::vector<int>{2, 0, 0, 2, 14}));
  EXPECT_EQ(job.progress.titles.back(), "Done.");
  auto* stats = static_cast<IRenderStatistics*>(job.renderer.GetInterface(I_RENDER_STATISTICS));
  ASSERT_NE(stats, nullptr);
  bool faces = false;
  for (auto& [name, value] : stats->Statistics())
    if (name == "faces") faces = value == 14;
  EXPECT_TRUE(faces);
}

}  // namespace
}  // namespace veltra
