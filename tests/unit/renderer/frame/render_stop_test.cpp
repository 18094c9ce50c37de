// The renderer's stop interface: a stop requested from another thread ends the band after the
// line each worker is on, without waiting for the band wait's next progress poll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "frame/raytrace_renderer.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

class RenderStopTest : public test::HostCaptureTest {
 protected:
  void TearDown() override { SetProcessorCountOverride(0); }
};

TEST_F(RenderStopTest, AStopFromAnotherThreadEndsTheBandBeforeTheNextProgressPoll) {
  SetProcessorCountOverride(4);
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  TestJob job(2, 16);
  job.Open(scene);
  auto log = job.UseFakeLines(16);
  RaytraceRenderer& r = job.renderer;
  auto* stop = static_cast<IRenderStop*>(r.GetInterface(I_RENDER_STOP));
  ASSERT_NE(stop, nullptr);
  // The band wait would ask the host only after an hour: only the stop ends the band early.
  r.progressWaitMs = 3600 * 1000;
  std::atomic<bool> requested{false}, gaveUp{false};
  // The first line started asks for the stop (a worker is "another thread" as much as any); the
  // other workers' first lines wait for it.
  job.fake->onLine = [&](int, int) {
    if (!requested.exchange(true)) stop->RequestStop();
    // A stop that never comes is a failure, not a hang: the line is refused after a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!r.abortRequested)
      if (std::chrono::steady_clock::now() > until) return gaveUp = true, 0;
    return 1;
  };
  // The host answers stop once the stop was requested (as `veltra edit` does).
  job.progress.answer = [&](int, int) { return requested ? RENDPROG_ABORT : RENDPROG_CONTINUE; };
  EXPECT_EQ(job.Render(), 0);
  EXPECT_FALSE(gaveUp);
  EXPECT_EQ(r.rc.aborted, 1);
  std::set<int> threads;
  for (auto [thread, line] : log->lines) threads.insert(thread);
  EXPECT_EQ(log->lines.size(), 4u);  // one line per worker, none after the stop
  EXPECT_EQ(threads.size(), 4u);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(test::LineMark(*job.bitmap, y), 0) << "line " << y;
}

TEST_F(RenderStopTest, AStopBetweenJobsIsForgottenByTheNextOpen) {
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube());
  TestJob job(2, 4);
  static_cast<IRenderStop*>(job.renderer.GetInterface(I_RENDER_STOP))->RequestStop();
  job.Open(scene);
  auto log = job.UseFakeLines(4);
  EXPECT_EQ(job.Render(), 1);
  EXPECT_EQ(log->lines.size(), 4u);
}

}  // namespace
}  // namespace veltra
