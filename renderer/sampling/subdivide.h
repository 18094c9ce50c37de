// Adaptive anti-aliasing over one pixel's K x K sample grid, shared by the traced renderer and
// the coverage buffer's traced supersampling: the sample grid with its taken mask, the
// recursive subdivision (corner and centre samples of a square, refined where they disagree by
// more than the colour threshold, forced at some spans by edge enhancement), the
// object-motion-blur time indices of the grid's cells, and the per-pixel G-buffer steps that
// follow a supersampled pixel (coverage, background channel, image-blur colour sums).
//
// Everything here runs on one worker thread for one pixel at a time, on a grid on that thread's
// stack; what the samples see comes from a SampleTracer the line renderer supplies.
#pragma once

#include <cstdint>

#include "host/geom.h"

namespace veltra {

struct RenderState;
class ThreadRecord;
class Instance;

// --- Coverage masks: an 8 x 8 bit matrix in two words, row r in byte 3 - (r mod 4) of word
// r / 4, column c as bit 7 - c of its byte (the layout of the first-hit buffers' grid mask).
constexpr uint32_t maskBit(int column, int row) {
  return 1u << ((3 - (row & 3)) * 8 + (7 - column));
}
inline bool maskTest(const uint32_t m[2], int column, int row) {
  return (m[row >> 2] & maskBit(column, row)) != 0;
}
inline void maskSet(uint32_t m[2], int column, int row) { m[row >> 2] |= maskBit(column, row); }
inline void maskClear(uint32_t m[2], int column, int row) { m[row >> 2] &= ~maskBit(column, row); }
inline int maskCount(const uint32_t m[2]) {
  return __builtin_popcount(m[0]) + __builtin_popcount(m[1]);
}
inline bool maskEmpty(const uint32_t m[2]) { return (m[0] | m[1]) == 0; }
// Calls f(column, row) for every set bit of m, row by row, lowest column first.
template <typename F>
void forEachSample(const uint32_t m[2], F&& f) {
  for (int w = 0; w < 2; ++w) {
    uint32_t bits = m[w];
    while (bits) {
      // The highest set bit is the lowest row (byte 3) and, within it, the lowest column.
      const int b = 31 - __builtin_clz(bits);
      bits &= ~(1u << b);
      f(7 - (b & 7), w * 4 + (3 - (b >> 3)));
    }
  }
}

// One cell of the grid: what its sample hit and the colour it gives.
struct SampleCell {
  Instance* instance = nullptr;  // the instance the sample sees, or none
  int face = 0;
  AColor colour;      // the sample's colour (alpha as alpha)
  float t = 0.0f;     // first-hit distance along the sample's pinhole ray (coverage)
  int timeIndex = 0;  // the object-motion-blur copy the sample sees
};

// One pixel's sample grid: header and up to 8 x 8 cells in rows of 8.
struct SampleGrid {
  int x0 = 0, y0 = 0;          // the pixel's first supersampled column and line
  uint32_t taken[2] = {0, 0};  // samples traced already (mask layout above)
  SampleCell cells[64];
  SampleCell& at(int column, int row) { return cells[row * 8 + column]; }
  const SampleCell& at(int column, int row) const { return cells[row * 8 + column]; }
};

// What the subdivision asks of a line renderer: trace (or shade) the sample of cell (column,
// row) into that cell. Called once per sample and pixel (the taken mask guards it).
class SampleTracer {
 public:
  virtual ~SampleTracer() = default;
  virtual void trace(SampleGrid& grid, int column, int row) = 0;
};

// The settings of one subdivision.
struct SubdivideSettings {
  int K = 2;                 // samples per axis
  int centre = 0;            // centreSample: (K - 1) / 2
  float threshold = 0.0f;    // T: colour difference (r, g or b) that asks for refinement
  bool gbufferTop = false;   // a G-buffer request: five samples at the top level
  uint32_t forcedSpans = 0;  // bit d: refinement is forced at span d
};

// The spans at which edge enhancement forces refinement for K samples per axis (bit d for span
// d): K = 5 spans 4 and 2, K = 6 span 5, K = 7 spans 6 and 3, K = 8 spans 7 and 3; none below 5.
uint32_t edgeEnhancementSpans(int K);

// Subdivides the square of cells (x0, y0) .. (x0 + d, y0 + d) (top: the whole grid, d = K - 1)
// and answers its colour: the mean of its corner (and centre) samples, or of its four
// sub-squares where those differ by more than the threshold or refinement is forced.
AColor subdivide(SampleGrid& grid, const SubdivideSettings& s, SampleTracer& tracer, int x0, int y0,
                 int d, bool top);

// The time indices of the grid's K x K cells for object motion blur: n = copies
// (objectBlurSubdivisions), m = samples (objectBlurSamples); draws from rng (0..32767).
void assignTimeIndices(SampleGrid& grid, int K, int n, int m, uint32_t& rng);

// --- Per-pixel state of a worker's record.
// pixelSampleCount 0, no gbufferInstance, no pixelInstances, image-blur flag clear.
void resetPixelState(ThreadRecord& tr);
// Adds samples and colour to inst's entry of the pixel's instances (a new entry when it has
// none); sets the image-blur flag for an instance with image motion blur while it is on.
void addPixelInstance(const RenderState& rs, ThreadRecord& tr, Instance* inst, int samples,
                      const AColor& colour);
// The samples counted for inst in the pixel's instances (0 without an entry).
int pixelInstanceSamples(const ThreadRecord& tr, const Instance* inst);
// With the background channel requested: the background at the pixel centre as bytes.
void storeBackgroundChannel(const RenderState& rs, ThreadRecord& tr, int column, int line);
// The G-buffer steps after a supersampled pixel (only with a G-buffer request): the coverage of
// the centre cell's instance among the traced samples, the background channel, the image-blur
// colour sums scaled by 1 / pixelSampleCount.
void finishSupersampledPixel(const RenderState& rs, ThreadRecord& tr, const SampleGrid& grid, int K,
                             int centre, int column, int line);
// Records the pixel's image-motion-blur instances into their instances' blur maps (only where a
// map exists).
void recordImageBlur(const RenderState& rs, ThreadRecord& tr, int column, int line);

}  // namespace veltra
