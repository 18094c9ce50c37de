#include "octree/build_workers.h"

#include <system_error>

namespace veltra {

BuildWorkers::BuildWorkers(int threads) {
  // A helper the system cannot start leaves its share to the others (and to the caller).
  try {
    for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { helperLoop(); });
  } catch (const std::system_error&) {
  }
}

BuildWorkers::~BuildWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void BuildWorkers::work(const std::function<void(int)>* task, int count) {
  for (;;) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    try {
      (*task)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      next_.store(count, std::memory_order_relaxed);
    }
  }
}

void BuildWorkers::helperLoop() {
  int seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    // A helper that wakes after its run has ended finds no task and goes back to sleep; one
    // that finds a task is counted busy, so the run cannot end (and start another) under it.
    const std::function<void(int)>* task = task_;
    const int count = count_;
    if (!task || count <= 0) continue;
    ++busy_;
    lock.unlock();
    work(task, count);
    lock.lock();
    if (--busy_ == 0) finished_.notify_all();
  }
}

void BuildWorkers::run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (helpers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    ++generation_;
    ++busy_;
  }
  wake_.notify_all();
  work(&task, count);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    --busy_;
    finished_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    count_ = 0;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace veltra
