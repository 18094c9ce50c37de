/*
 * Runs one task at a time on a set of persistent threads, each calling it with its own index. post
 * publishes the task under the mutex and wakes the threads; the last participant to finish signals
 * ended, which wait and waitFor watch. A caller must let one post finish before making the next.
 */
#include "state/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace veltra {

WorkerPool::~WorkerPool() {
  // Threads test stopping before looking for work, so a posted task has to finish before the flag
  // is set.
  wait();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

int WorkerPool::grow(int count) {
  while (int(threads.size()) < count) {
    const int index = int(threads.size());
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The thread adds its time to busy[index], so the slot must exist before it starts.
      busy.resize(threads.size() + 1, 0.0);
    }
    try {
      threads.emplace_back(&WorkerPool::loop, this, index);
    } catch (const std::system_error&) {
      // The process is out of threads or address space: the pool stays as it is.
      break;
    }
  }
  return size();
}

void WorkerPool::post(int count, Task t) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    task = std::move(t);
    // Asking for 8 with 3 threads runs 3; a count of 0 leaves running at 0, so wait returns at
    // once.
    taskCount = std::clamp(count, 0, int(threads.size()));
    running = taskCount;
    ++generation;
  }
  wake.notify_all();
}

bool WorkerPool::waitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  return ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return running == 0; });
}

void WorkerPool::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  ended.wait(lock, [&] { return running == 0; });
}

double WorkerPool::busyMs(int worker) const {
  return worker >= 0 && size_t(worker) < busy.size() ? busy[size_t(worker)] : 0.0;
}

void WorkerPool::resetBusy() {
  std::lock_guard<std::mutex> lock(mutex);
  std::fill(busy.begin(), busy.end(), 0.0);
}

void WorkerPool::loop(int index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || generation != seen; });
    if (stopping) return;
    seen = generation;
    // A thread added after a post also wakes for it, but its index is at or above that taskCount,
    // so it skips the task.
    if (index >= taskCount) continue;
    const Task* current = &task;  // task is not replaced while running is above 0
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    (*current)(index);
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    lock.lock();
    busy[size_t(index)] += spent.count();
    if (--running == 0) ended.notify_all();
  }
}

}  // namespace veltra
