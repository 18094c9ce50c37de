// The live preview's scheduling with a render function the test controls: quick then full, a
// change stops the running render, a burst of changes starts only the newest generation, a
// failure is reported instead of retried for ever.
#include "edit/edit_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace veltra::app;
using namespace std::chrono_literals;

// What the render function was asked, and a gate that holds renders until the test opens it.
struct Renders {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> scales;
  int started = 0;
  bool hold = false;      // renders wait until released (or stopped, when they obey stops)
  bool obeyStops = true;  // a held render ends as soon as its progress answers stop
  std::atomic<int> stopRequests{0};
  PreviewOutcome outcome = PreviewOutcome::Done;

  EditPreview::RenderFunction Function() {
    return
        [this](int scale, RendProgressCallback& progress, PreviewImage& image, std::string& why) {
          std::unique_lock<std::mutex> lock(mutex);
          scales.push_back(scale);
          ++started;
          cv.notify_all();
          while (hold) {
            if (obeyStops && progress.Progress(0, 1) == RENDPROG_ABORT)
              return PreviewOutcome::Stopped;
            cv.wait_for(lock, 1ms);
          }
          image.width = 64 / scale;
          image.png = {uint8_t(scale)};
          why = "the scene is broken";
          return outcome;
        };
  }
  void WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return started >= n; })) << started;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    cv.notify_all();
  }
};

TEST(EditPreview, RendersTheQuarterSizeFirstThenTheFullSize) {
  Renders r;
  EditPreview p(
      r.Function(), [&] { ++r.stopRequests; }, 0ms);
  p.Start();
  auto full = p.WaitFor(0, 1, 30s);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scale, 1);
  EXPECT_EQ(full->generation, 0u);
  EXPECT_EQ(r.scales, (std::vector<int>{EditPreview::kQuickScale, 1}));
  const auto state = p.State();
  EXPECT_EQ(state["generation"], 0);
  EXPECT_EQ(state["done"]["scale"], 1);
  EXPECT_TRUE(state["running"].is_null());
  EXPECT_EQ(state["rendersStarted"], 2);
  EXPECT_EQ(r.stopRequests, 0);
}

TEST(EditPreview, AChangeStopsTheRunningRenderAndRendersTheNewGeneration) {
  Renders r;
  r.hold = true;
  EditPreview p(
      r.Function(), [&] { ++r.stopRequests; }, 0ms);
  p.Start();
  r.WaitStarted(1);
  EXPECT_EQ(p.State()["running"]["generation"], 0);
  p.BeginChange();
  EXPECT_EQ(r.stopRequests, 1);
  r.Release();  // what starts after the change is not held
  p.EndChange(true);
  auto full = p.WaitFor(1, 1, 30s);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->generation, 1u);
  EXPECT_EQ(full->scale, 1);
  // The stopped quick render of generation 0, then generation 1's two.
  EXPECT_EQ(r.scales, (std::vector<int>{EditPreview::kQuickScale, EditPreview::kQuickScale, 1}));
  EXPECT_EQ(p.State()["generation"], 1);
}

TEST(EditPreview, ABurstOfChangesStartsOnlyTheNewestGeneration) {
  Renders r;
  r.hold = true;
  r.obeyStops = false;  // the running render takes its time to stop: the burst comes meanwhile
  EditPreview p(
      r.Function(), [&] { ++r.stopRequests; }, 0ms);
  p.Start();
  r.WaitStarted(1);
  for (int i = 0; i < 20; ++i) p.Changed();
  r.Release();
  auto full = p.WaitFor(20, 1, 30s);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->generation, 20u);
  EXPECT_EQ(p.State()["rendersStarted"], 3);  // the one running, then generation 20's two
  EXPECT_EQ(r.stopRequests, 1);               // one stop for the one render running
}

TEST(EditPreview, ARefusedChangeLetsTheStoppedRenderRunAgain) {
  Renders r;
  r.hold = true;
  EditPreview p(
      r.Function(), [&] { ++r.stopRequests; }, 0ms);
  p.Start();
  r.WaitStarted(1);
  p.BeginChange();
  r.Release();
  p.EndChange(false);
  auto full = p.WaitFor(0, 1, 30s);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->generation, 0u);
  EXPECT_EQ(full->scale, 1);
  EXPECT_EQ(p.State()["generation"], 0);
}

TEST(EditPreview, AFailedRenderIsReportedAndTriedAgainAfterTheNextChange) {
  Renders r;
  r.outcome = PreviewOutcome::Failed;
  EditPreview p(r.Function(), {}, 0ms);
  p.Start();
  EXPECT_FALSE(p.WaitFor(0, 1, 30s));  // ends at the failure, with nothing to show
  auto state = p.State();
  EXPECT_EQ(state["error"], "the scene is broken");
  EXPECT_EQ(state["rendersStarted"], 1);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.outcome = PreviewOutcome::Done;
  }
  p.Changed();
  auto full = p.WaitFor(1, 1, 30s);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->generation, 1u);
  EXPECT_FALSE(p.State().contains("error"));
}

}  // namespace
