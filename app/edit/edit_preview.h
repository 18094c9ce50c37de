// The live preview of `veltra edit`: one background thread renders the scene as the edited
// settings stand. Every accepted change starts a new generation: the running render is stopped
// (the renderer's stop interface and its progress callback, so it ends after the line it is on)
// and a quick render at a quarter of the output size is scheduled, then the full-size one. Only
// the newest generation is ever started: a burst of changes leaves one render running.
//
// The preview does not know the scene: it calls the render function it is given, which holds the
// session's lock while it renders. A change holds the preview (BeginChange) before it takes that
// lock, so it does not wait for a whole render, and nothing starts until the change is in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/render.h"

namespace veltra::app {

// A finished preview.
struct PreviewImage {
  uint64_t generation = 0;
  int scale = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> png;
  // The node G-buffer channel (width x height, 0: nothing) and the names its ids stand for: id k
  // is nodes[k - 1] with materials[k - 1] (empty: none). Full-size previews only.
  std::vector<uint16_t> nodeIds;
  std::vector<std::string> nodes, materials;
};

enum class PreviewOutcome { Done, Stopped, Failed };

class EditPreview {
 public:
  // render: renders at 1/scale of the output size into the image (generation and scale are set
  // by the caller), reporting to progress, which answers RENDPROG_ABORT once the render is
  // outdated. requestStop: asks the running render to stop now (any thread).
  using RenderFunction = std::function<PreviewOutcome(int scale, RendProgressCallback& progress,
                                                      PreviewImage& image, std::string& why)>;
  static constexpr int kQuickScale = 4;
  // settle: how long after the newest change a render waits before it starts (a change that
  // comes in the meantime replaces it without a render being started); changes that follow
  // each other closely wait longer, up to 100 ms.
  EditPreview(RenderFunction render, std::function<void()> requestStop,
              std::chrono::milliseconds settle = std::chrono::milliseconds(15));
  ~EditPreview();
  EditPreview(const EditPreview&) = delete;
  EditPreview& operator=(const EditPreview&) = delete;

  // Starts the thread; generation 0 (the scene as loaded) is scheduled.
  void Start();

  // A change is being made: the running render is stopped and nothing new starts until
  // EndChange. Calls nest (several changes at once).
  void BeginChange();
  // The change is over; accepted, it is a new generation (quick, then full render).
  void EndChange(bool accepted);
  // A change made without BeginChange (BeginChange + EndChange(true)).
  void Changed();

  // {"generation": G, "done": {"scale", "generation"} | null, "running": {"scale",
  //  "generation", "progress"} | null, "rendersStarted": N, "error": TEXT (when the newest
  //  generation failed)}.
  nlohmann::ordered_json State();
  // The newest finished preview (null before the first).
  std::shared_ptr<const PreviewImage> Newest();
  // Waits (at most timeout) until a preview of at least the generation at the scale is done or
  // the generation failed; the newest preview then (may be older when it timed out).
  std::shared_ptr<const PreviewImage> WaitFor(uint64_t generation, int scale,
                                              std::chrono::milliseconds timeout);

 private:
  class Tracker;
  void Run();
  void StopRunning();  // holds mutex_

  RenderFunction render_;
  std::function<void()> requestStop_;
  std::chrono::milliseconds settle_;
  static constexpr std::chrono::milliseconds kBurstSettle{100};
  std::chrono::milliseconds waitAfterChange_;  // the settle time of the newest change

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  bool quit_ = false;
  int holds_ = 0;
  uint64_t generation_ = 0;
  int stage_ = 0;  // of the newest generation: 0 quick to render, 1 full to render, 2 done
  std::chrono::steady_clock::time_point changedAt_{};
  std::string error_;  // why the newest generation failed
  std::shared_ptr<const PreviewImage> newest_;
  // The render under way.
  bool running_ = false;
  uint64_t runningGeneration_ = 0;
  int runningScale_ = 0;
  double runningProgress_ = 0;
  bool stopRunning_ = false;
  uint64_t rendersStarted_ = 0;
  std::thread thread_;
};

}  // namespace veltra::app
