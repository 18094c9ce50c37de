#include "edit/edit_preview.h"

#include <algorithm>

namespace veltra::app {

// The render's progress callback: records how far it is and answers stop once the render is
// outdated (a newer generation, a change being made, the preview ending).
class EditPreview::Tracker : public RendProgressCallback {
 public:
  explicit Tracker(EditPreview& p) : p_(p) {}
  void SetTitle(const char*) override {}
  int Progress(int done, int total) override {
    std::lock_guard<std::mutex> lock(p_.mutex_);
    if (total > 0) p_.runningProgress_ = std::clamp(double(done) / double(total), 0.0, 1.0);
    return p_.stopRunning_ ? RENDPROG_ABORT : RENDPROG_CONTINUE;
  }

 private:
  EditPreview& p_;
};

EditPreview::EditPreview(RenderFunction render, std::function<void()> requestStop,
                         std::chrono::milliseconds settle)
    : render_(std::move(render)),
      requestStop_(std::move(requestStop)),
      settle_(settle),
      waitAfterChange_(settle) {}

EditPreview::~EditPreview() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    StopRunning();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EditPreview::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void EditPreview::StopRunning() {
  if (!running_ || stopRunning_) return;
  stopRunning_ = true;
  if (requestStop_) requestStop_();
}

void EditPreview::BeginChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++holds_;
  StopRunning();
}

void EditPreview::EndChange(bool accepted) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holds_ > 0) --holds_;
    if (accepted) {
      ++generation_;
      stage_ = 0;
      error_.clear();
      // Changes close together are a burst (a spinner dragged, a script): the render waits twice
      // the gap between the last two, so the next change of the burst comes first (at most
      // kBurstSettle; a change after a pause waits only the settle time).
      const auto now = std::chrono::steady_clock::now();
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - changedAt_);
      waitAfterChange_ = gap < kBurstSettle ? std::clamp(2 * gap, settle_, kBurstSettle) : settle_;
      changedAt_ = now;
    }
  }
  wake_.notify_all();
}

void EditPreview::Changed() {
  BeginChange();
  EndChange(true);
}

nlohmann::ordered_json EditPreview::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::ordered_json j;
  j["generation"] = generation_;
  j["done"] = newest_ ? nlohmann::ordered_json{{"scale", newest_->scale},
                                               {"generation", newest_->generation}}
                      : nlohmann::ordered_json();
  j["running"] = running_ ? nlohmann::ordered_json{{"scale", runningScale_},
                                                   {"generation", runningGeneration_},
                                                   {"progress", runningProgress_}}
                          : nlohmann::ordered_json();
  j["rendersStarted"] = rendersStarted_;
  if (!error_.empty()) j["error"] = error_;
  return j;
}

std::shared_ptr<const PreviewImage> EditPreview::Newest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return newest_;
}

std::shared_ptr<const PreviewImage> EditPreview::WaitFor(uint64_t generation, int scale,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait_for(lock, timeout, [&] {
    if (quit_) return true;
    if (newest_ && (newest_->generation > generation ||
                    (newest_->generation == generation && newest_->scale <= scale)))
      return true;
    return generation_ == generation && !error_.empty();
  });
  return newest_;
}

void EditPreview::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Wait for work: the newest generation not done, no change being made, and the newest change
    // old enough that no other is likely to follow at once.
    wake_.wait(lock, [&] { return quit_ || (holds_ == 0 && stage_ < 2); });
    if (quit_) return;
    const auto due = changedAt_ + waitAfterChange_;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due, [&] { return quit_; });
      continue;  // look again: a change may have come in meanwhile
    }
    const uint64_t generation = generation_;
    const int scale = stage_ == 0 ? kQuickScale : 1;
    running_ = true;
    stopRunning_ = false;
    runningGeneration_ = generation;
    runningScale_ = scale;
    runningProgress_ = 0;
    ++rendersStarted_;
    lock.unlock();

    auto image = std::make_shared<PreviewImage>();
    std::string why;
    Tracker progress(*this);
    PreviewOutcome outcome = PreviewOutcome::Failed;
    try {
      outcome = render_(scale, progress, *image, why);
    } catch (const std::exception& e) {
      why = e.what();
    }
    image->generation = generation;
    image->scale = scale;

    lock.lock();
    running_ = false;
    const bool current = generation == generation_;
    if (outcome == PreviewOutcome::Done && current) {
      newest_ = std::move(image);
      stage_ = scale == 1 ? 2 : 1;
    } else if (outcome == PreviewOutcome::Failed && current && !stopRunning_) {
      error_ = why.empty() ? std::string("the preview failed") : why;
      stage_ = 2;  // tried; the next change tries again
    }
    // Stopped, or outdated: the newest generation's stage is still to render.
    stopRunning_ = false;
    finished_.notify_all();
  }
}

}  // namespace veltra::app
