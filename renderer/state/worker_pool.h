// The worker threads of a render job: started once (by the first threaded pass of the job) and
// kept until Close, so that every band of every frame reuses them instead of starting and
// joining its own. The pool runs one task at a time: post hands it to threads 0..count-1, each
// calls it once with its own number, and the caller waits for all of them (in slices, so that
// it can poll the host between waits).
//
// Threads: every operation is called from one thread (the host's main thread); the task runs on
// the pool's threads. post and the waits synchronise with the task's threads, so whatever the
// caller wrote before post is seen by the task, and whatever the task wrote is seen by the
// caller once a wait has answered that every thread has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra {

class WorkerPool {
 public:
  using Task = std::function<void(int worker)>;

  WorkerPool() = default;
  // Waits for a running task, then ends and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts threads until `count` run; never ends any. Answers the number running, fewer than
  // count when the system gives no more threads.
  int grow(int count);
  int size() const { return int(threads.size()); }

  // Hands task to threads 0..count-1 (count is held to size()) and returns at once. The task
  // must not throw. No other task may be running.
  void post(int count, Task task);
  // Waits at most ms milliseconds for the task's threads: true when every one has returned.
  bool waitFor(int ms);
  // Waits until every thread of the task has returned (at once when none is running).
  void wait();

  // How long each thread has spent in tasks since the last resetBusy (milliseconds; read it
  // only while no task runs).
  double busyMs(int worker) const;
  void resetBusy();

 private:
  void loop(int index);

  std::mutex mutex;
  std::condition_variable wake;   // a new task or the end
  std::condition_variable ended;  // the last thread of a task returned
  std::vector<std::thread> threads;
  std::vector<double> busy;  // per thread, written by the thread while it runs its task
  Task task;
  int taskCount = 0;
  int running = 0;
  uint64_t generation = 0;
  bool stopping = false;
};

}  // namespace veltra
