// Counters of the work a frame's sampling does, for the renderer's statistics: camera samples
// traced or shaded by the anti-aliasing line renderers (the traced renderer and the coverage
// buffer) and shadow rays cast by the raytraced shadow generators.
//
// One counter per thread record, each written only by the worker that owns the record and read
// on the main thread after the workers have ended; the owners reset them on the main thread
// before a frame's lines (the line renderers' start call, the generators' Update).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra {

struct RenderState;

class ThreadCounters {
 public:
  // Sized for `threads` records, every counter 0.
  void reset(size_t threads) { counts.assign(threads, Slot{}); }
  void add(int thread, uint64_t n = 1) {
    if (thread >= 0 && size_t(thread) < counts.size()) counts[size_t(thread)].n += n;
  }
  uint64_t total() const {
    uint64_t sum = 0;
    for (const Slot& s : counts) sum += s.n;
    return sum;
  }

 private:
  // A cache line each, so that workers do not share one.
  struct alignas(64) Slot {
    uint64_t n = 0;
  };
  std::vector<Slot> counts;
};

// The camera samples of the last frame (0 for the z-buffer, which counts none).
double frameCameraSamples(const RenderState& rs);
// The shadow rays the raytraced shadow generators cast in the last frame.
double frameShadowRays(const RenderState& rs);

}  // namespace veltra
