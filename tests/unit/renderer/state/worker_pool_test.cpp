// The job's worker threads: each worker number runs on its own thread for every task, a wait
// in slices answers whether the task's threads have returned, and what a task writes is seen
// after the wait.
#include "state/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace veltra {
namespace {

TEST(WorkerPool, EveryTaskRunsOnceOnEachOfItsThreadsAndTheThreadsStay) {
  WorkerPool pool;
  ASSERT_EQ(pool.grow(4), 4);
  EXPECT_EQ(pool.grow(2), 4);  // never fewer
  std::vector<std::thread::id> first(4);
  pool.post(4, [&](int w) { first[size_t(w)] = std::this_thread::get_id(); });
  pool.wait();
  EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 4u);
  for (int round = 0; round < 50; ++round) {
    // Fewer workers than threads: the others sit the task out.
    const int count = 1 + round % 4;
    std::vector<int> runs(4, 0);
    std::vector<std::thread::id> ids(4);
    pool.post(count, [&](int w) {
      ++runs[size_t(w)];
      ids[size_t(w)] = std::this_thread::get_id();
    });
    pool.wait();
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(runs[size_t(w)], w < count ? 1 : 0) << "round " << round << " worker " << w;
      if (w < count) EXPECT_EQ(ids[size_t(w)], first[size_t(w)]);
    }
  }
}

TEST(WorkerPool, AWaitInSlicesAnswersWhetherTheTaskHasEnded) {
  WorkerPool pool;
  pool.grow(2);
  std::atomic<bool> release{false};
  pool.post(2, [&](int w) {
    while (w == 1 && !release) std::this_thread::yield();
  });
  EXPECT_FALSE(pool.waitFor(5));  // worker 1 is held
  release = true;
  while (!pool.waitFor(5)) {
  }
  EXPECT_TRUE(pool.waitFor(0));
  pool.wait();  // nothing running: at once
}

TEST(WorkerPool, TheEndWaitsForARunningTask) {
  std::atomic<int> done{0};
  {
    WorkerPool pool;
    pool.grow(3);
    pool.post(3, [&](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++done;
    });
  }
  EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace veltra
