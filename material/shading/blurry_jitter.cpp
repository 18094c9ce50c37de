/*
 * Builds tables of normal offsets, shares them between render threads and applies an offset to a
 * normal. Table reads two atomics without locking while the table is fresh and takes the mutex
 * only to rebuild; tables_ owns what current_ points to. The random generator is separate,
 * per-thread state.
 */
#include "shading/blurry_jitter.h"

#include <algorithm>
#include <cmath>

namespace veltra::material {

void BuildJitterTable(JitterTable& table, int samplesPerAxis, float angleDegrees) {
  int k = std::max(samplesPerAxis, 1);
  int n = std::min(k, JITTER_MAX_SIDE);
  float t = std::tan(angleDegrees * 0.017453292f);
  table.samplesPerAxis = samplesPerAxis;
  table.side = n;
  table.cells = n * n;
  table.tanAngle = t;
  table.step = t / float(k);
  float c = 2.0f * t / float(n);
  table.halfWidth = c / 2.0f;
  int e = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      // With K = 4 and t = 1 the cell size c is 0.5, and the centres along an axis are -0.75,
      // -0.25, 0.25 and 0.75.
      table.offset[e] = Point2(c * float(i) - c / 2.0f - t, c * float(j) - c / 2.0f - t);
      e = (e + 1) % JITTER_TABLE_SIZE;
    }
}

const Point2& JitterEntry(const JitterTable& table, int sampleIndex) {
  if (sampleIndex < 0 || sampleIndex >= table.cells) sampleIndex = 0;
  return table.offset[sampleIndex % JITTER_TABLE_SIZE];
}

Point3 JitterNormal(const Point3& N, float u, float v) {
  float x = N.x, y = N.y, z = N.z;
  float w = std::sqrt(y * y + z * z);
  Point3 r(x + w * u, y, z);
  // Both tilt directions divide by w, which vanishes when N lies along the x axis; y and z then
  // stay as they are.
  if (w > 1e-10f) {
    r.y = y - x * y * u / w + z * v / w;
    r.z = z - x * z * u / w - y * v / w;
  }
  return Normalize(r);
}

const JitterTable& BlurryJitter::Table(int samplesPerAxis, float angleDegrees) {
  auto fresh = [&] {
    const JitterTable* cur = current_.load(std::memory_order_acquire);
    // The angle is not compared, so a changed angle takes effect only after MarkStale.
    return !stale_.load(std::memory_order_acquire) && cur && cur->samplesPerAxis == samplesPerAxis;
  };
  if (!fresh()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fresh()) {
      auto table = std::make_unique<JitterTable>();
      BuildJitterTable(*table, samplesPerAxis, angleDegrees);
      current_.store(table.get(), std::memory_order_release);
      tables_.push_back(std::move(table));
      // Cleared after the pointer is stored, so a thread that sees this false also sees the new
      // table.
      stale_.store(false, std::memory_order_release);
    }
  }
  return *current_.load(std::memory_order_acquire);
}

void BlurryJitter::ReleaseRetired() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tables_.size() > 1) tables_.erase(tables_.begin(), tables_.end() - 1);
}

// ---------------------------------------------------------------------------------------------
// 15-bit generator: the classic linear congruence of the C runtime's rand, per thread.

namespace {
thread_local uint32_t randomState = 1;
}

void SeedRandom15(uint32_t seed) { randomState = seed; }

int Random15() {
  randomState = randomState * 214013u + 2531011u;
  return int((randomState >> 16) & 0x7FFFu);
}

}  // namespace veltra::material
