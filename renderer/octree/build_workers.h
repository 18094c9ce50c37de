// The threads of the octree build: a small pool that runs numbered tasks on the job's threads
// while the main thread takes its share. Lives for one SceneOctree::Build; only the build's own
// scratch is written by the tasks, each task its own part of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra {

class BuildWorkers {
 public:
  // threads: the job's thread count; the pool starts threads - 1 helpers (none for 1, fewer
  // when the system cannot start them all).
  explicit BuildWorkers(int threads);
  ~BuildWorkers();
  BuildWorkers(const BuildWorkers&) = delete;
  BuildWorkers& operator=(const BuildWorkers&) = delete;

  int threads() const { return int(helpers_.size()) + 1; }
  // Runs task(0) .. task(count - 1), in any order and on any thread, and returns once all have
  // finished. An exception of a task is thrown again here (the remaining tasks are dropped).
  void run(int count, const std::function<void(int)>& task);

 private:
  void helperLoop();
  void work(const std::function<void(int)>* task, int count);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;      // a new run, or the end
  std::condition_variable finished_;  // the last busy thread left the run
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0;
  int generation_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
  std::atomic<int> next_{0};
};

}  // namespace veltra
