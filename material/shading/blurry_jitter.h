// The blurry-jitter cache of a raytrace material and the jitter of the shading normal that
// blurs raytraced reflection and refraction.
//
// Each anti-aliasing sample of a pixel tilts the normal by the offset of its cell in an n by n
// grid spanning tan(blurry angle), plus a random step inside the cell. The grid depends on the
// blurry angle and on the renderer's samples per axis, which only the shade context knows, so the
// table is built lazily by the first shade call after it went stale.
//
// Concurrency: render threads may shade the same material at once. A table, once published, is
// never written again: a rebuild (under the cache's mutex, re-checking staleness) fills a new
// table and publishes it with one atomic store, so a thread still reading the previous table sees
// consistent values. Replaced tables stay alive until ReleaseRetired, which the material calls on
// the main thread at render begin and end, when no shading runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "host/geom.h"

namespace veltra::material {

constexpr int JITTER_TABLE_SIZE = 64;
constexpr int JITTER_MAX_SIDE = 15;

struct JitterTable {
  Point2 offset[JITTER_TABLE_SIZE];  // cell centres in tangent units, row by row
  int side = 0;                      // grid side n = min(samples per axis, 15)
  int cells = 0;                     // n x n
  float halfWidth = 0.0f;            // half a cell: t / n
  float tanAngle = 0.0f;             // t = tan(blurry angle)
  float step = 0.0f;                 // random step t / samples per axis
  int samplesPerAxis = 0;            // the K the table was built for
};

// Fills table for samplesPerAxis (K) and an angle in degrees: n = min(K, 15), cell size 2t / n,
// entries (c i - c/2 - t, c j - c/2 - t) for rows j and columns i from 1 to n, the entry index
// wrapping from 63 to 0.
void BuildJitterTable(JitterTable& table, int samplesPerAxis, float angleDegrees);

// The table entry for anti-aliasing sample sampleIndex: entry 0 when the index is outside the
// grid, and the wrapped entry (index mod 64) for grids larger than the table.
const Point2& JitterEntry(const JitterTable& table, int sampleIndex);

// The normal N tilted by (u, v) in the plane perpendicular to it, normalised.
Point3 JitterNormal(const Point3& N, float u, float v);

class BlurryJitter {
 public:
  BlurryJitter() = default;
  BlurryJitter(const BlurryJitter&) = delete;
  BlurryJitter& operator=(const BlurryJitter&) = delete;

  // The next Table call rebuilds (main thread: setters, loading, update).
  void MarkStale() { stale_.store(true, std::memory_order_release); }
  bool IsStale() const { return stale_.load(std::memory_order_acquire); }
  // The current table, rebuilt first when stale or built for another number of samples per
  // axis (the renderer's anti-aliasing setting may change between renders). Any thread.
  const JitterTable& Table(int samplesPerAxis, float angleDegrees);
  // Frees the tables replaced since the last call. Main thread, while nothing shades.
  void ReleaseRetired();

 private:
  std::atomic<bool> stale_{true};
  std::atomic<const JitterTable*> current_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<JitterTable>> tables_;  // the current one last
};

// The blurry jitter's 15-bit pseudo-random numbers. The state is per thread; the shading reseeds
// it from the point being shaded before drawing, so a frame's jitter does not depend on which
// thread shades which line.
void SeedRandom15(uint32_t seed);
// The next value, 0..32767.
int Random15();

}  // namespace veltra::material
