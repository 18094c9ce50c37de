// The renderer's pseudo-random numbers: a 15-bit generator (values 0..32767, the linear
// congruence of the classic C runtime's rand) whose state belongs to one thread and is reseeded
// from what is being sampled, never shared between threads.
//
// Users: the samplers reseed a worker's ThreadRecord::randomState from the frame, the line, the
// pixel and the sample before they trace it (the depth-of-field lens and the object-motion-blur
// time indices draw from it); the raytraced shadow generator seeds a state of its own per shadow
// sample from the same values plus the light, the ray level and the point. Because every seed
// depends only on what is sampled, a frame renders bit-identically for any number of threads.
#pragma once

#include <cstdint>
#include <cstring>

namespace veltra {

// One draw: advances state and answers 0..32767.
inline int nextRandom15(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return int((state >> 16) & 0x7fffu);
}
// A draw scaled to 0..1 takes this factor (1 / 32767).
constexpr float RANDOM15_SCALE = 0.00003051851f;

// Mixes one value into a seed (a 32-bit finaliser, so that neighbouring pixels and samples start
// far apart in the generator's sequence).
inline uint32_t mixSeed(uint32_t seed, uint32_t value) {
  uint32_t h = seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
inline uint32_t mixSeed(uint32_t seed, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return mixSeed(seed, bits);
}

// The seed of one sample: frame time, image line, pixel column and sample number (the cell
// row * 8 + column of the anti-aliasing grid; 64 and above for per-pixel draws).
inline uint32_t sampleSeed(int frame, int line, int column, int sample) {
  uint32_t h = 0x5bd1e995u;
  h = mixSeed(h, uint32_t(frame));
  h = mixSeed(h, uint32_t(line));
  h = mixSeed(h, uint32_t(column));
  h = mixSeed(h, uint32_t(sample));
  return h;
}

// Per-pixel draws of the samplers (time indices) use this sample number.
constexpr int PIXEL_SEED_SAMPLE = 64;

}  // namespace veltra
