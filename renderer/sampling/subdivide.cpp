#include "sampling/subdivide.h"

#include <algorithm>
#include <cmath>

#include "scene/image_blur_map.h"
#include "scene/instance.h"
#include "shading/shade_hit.h"
#include "state/frame_state.h"
#include "state/random15.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

constexpr int BACKGROUND_CHANNEL_BIT = 8;
// Entries of a pixel's instance list: one per instance, at most one per sample.
constexpr size_t PIXEL_INSTANCE_SLOTS = 64;

bool differsBy(const AColor& a, const AColor& b, float threshold) {
  return std::fabs(a.r - b.r) > threshold || std::fabs(a.g - b.g) > threshold ||
         std::fabs(a.b - b.b) > threshold;
}

UBYTE toByte(float v) { return UBYTE(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

}  // namespace

uint32_t edgeEnhancementSpans(int K) {
  switch (K) {
    case 5:
      return (1u << 4) | (1u << 2);
    case 6:
      return 1u << 5;
    case 7:
      return (1u << 6) | (1u << 3);
    case 8:
      return (1u << 7) | (1u << 3);
    default:
      return 0;
  }
}

AColor subdivide(SampleGrid& grid, const SubdivideSettings& s, SampleTracer& tracer, int x0, int y0,
                 int d, bool top) {
  // Four corners, and a fifth sample: the centre sample at the top level, the square's
  // middle below it. The top level takes five with a G-buffer request (the centre sample gives
  // the pixel's G-buffer values), otherwise squares of even span do.
  const int n = (top && s.gbufferTop) ? 5 : ((d & 1) ? 4 : 5);
  int px[5] = {x0, x0 + d, x0, x0 + d, 0};
  int py[5] = {y0, y0, y0 + d, y0 + d, 0};
  px[4] = top ? s.centre : x0 + d / 2;
  py[4] = top ? s.centre : y0 + d / 2;

  // Every sample not yet taken is traced once.
  for (int k = 0; k < n; ++k) {
    if (maskTest(grid.taken, px[k], py[k])) continue;
    maskSet(grid.taken, px[k], py[k]);
    tracer.trace(grid, px[k], py[k]);
  }

  // The mean of the n samples (with K = 2 the fifth is the first again, counted twice).
  AColor sum(0, 0, 0, 0);
  for (int k = 0; k < n; ++k) sum += grid.at(px[k], py[k]).colour;
  const AColor mean = sum * (n == 5 ? 0.2f : 0.25f);

  // Refine where edge enhancement forces it or a corner differs from the mean.
  bool refine = false;
  if (d != 1) {
    refine = (s.forcedSpans >> d) & 1u;
    for (int k = 0; k < 4 && !refine; ++k)
      refine = differsBy(grid.at(px[k], py[k]).colour, mean, s.threshold);
  }
  if (!refine) return mean;

  // Four sub-squares of half the span; an odd span puts the second row and column of
  // sub-squares one sample further so that together they still reach the far edge.
  const int h = d / 2;
  const int o = (d & 1) ? (d + 1) / 2 : h;
  AColor result = subdivide(grid, s, tracer, x0, y0, h, false);
  result += subdivide(grid, s, tracer, x0 + o, y0, h, false);
  result += subdivide(grid, s, tracer, x0, y0 + o, h, false);
  result += subdivide(grid, s, tracer, x0 + o, y0 + o, h, false);
  return result * 0.25f;
}

void assignTimeIndices(SampleGrid& grid, int K, int n, int m, uint32_t& rng) {
  const int cells = K * K;
  n = std::max(n, 1);
  m = std::max(m, 1);
  auto cell = [&](int c) -> SampleCell& { return grid.at(c % K, c / K); };

  if (n == m) {
    // Runs of K^2 / n cells per copy index, wrapping after the last copy; without a whole run
    // per copy every cell takes the next index.
    const int run = cells / n;
    int index = 0, inRun = 0;
    for (int c = 0; c < cells; ++c) {
      if (run == 0) {
        index = (index + 1) % n;
        cell(c).timeIndex = index;
        continue;
      }
      cell(c).timeIndex = index;
      if (++inRun == run) {
        inRun = 0;
        index = (index + 1) % n;
      }
    }
  } else {
    // m copy indices drawn at random, each given to a run of K^2 / m cells in turn.
    int drawn[16];
    const int count = std::min(m, 16);
    for (int k = 0; k < count; ++k)
      drawn[k] =
          std::clamp(int(float(nextRandom15(rng)) * RANDOM15_SCALE * (float(n) - 0.5f)), 0, n - 1);
    const int run = cells / count;
    int next = 0, inRun = 0;
    for (int c = 0; c < cells; ++c) {
      if (run == 0) {
        next = (next + 1) % count;
        cell(c).timeIndex = drawn[next];
        continue;
      }
      cell(c).timeIndex = drawn[next];
      if (++inRun == run) {
        inRun = 0;
        next = (next + 1) % count;
      }
    }
  }

  // Shuffle: K^2 swaps of two cells chosen at random (column from the first draw of a pair,
  // row from the second).
  auto pick = [&]() -> SampleCell& {
    const int column = int((float(K) - 0.5f) * float(nextRandom15(rng)) * RANDOM15_SCALE);
    const int row = int((float(K) - 0.5f) * float(nextRandom15(rng)) * RANDOM15_SCALE);
    return grid.at(std::clamp(column, 0, K - 1), std::clamp(row, 0, K - 1));
  };
  for (int k = 0; k < cells; ++k) {
    SampleCell& a = pick();
    SampleCell& b = pick();
    std::swap(a.timeIndex, b.timeIndex);
  }
}

// ---------------------------------------------------------------------------------------------
// Per-pixel state

void resetPixelState(ThreadRecord& tr) {
  tr.pixelSampleCount = 0;
  tr.gbufferInstance = nullptr;
  tr.pixelInstanceCount = 0;
  tr.imageBlurFlag = 0;
}

void addPixelInstance(const RenderState& rs, ThreadRecord& tr, Instance* inst, int samples,
                      const AColor& colour) {
  if (!inst) return;
  if (tr.sampleSlots.size() < PIXEL_INSTANCE_SLOTS) tr.sampleSlots.resize(PIXEL_INSTANCE_SLOTS);
  for (int k = 0; k < tr.pixelInstanceCount; ++k) {
    PixelInstance& e = tr.sampleSlots[size_t(k)];
    if (e.instance != inst) continue;
    e.samples += samples;
    e.colourSum += colour;
    return;
  }
  if (size_t(tr.pixelInstanceCount) >= tr.sampleSlots.size()) return;
  PixelInstance& e = tr.sampleSlots[size_t(tr.pixelInstanceCount++)];
  e.instance = inst;
  e.samples = samples;
  e.colourSum = colour;
  if (inst->motionBlurType == 2 && rs.rc.imageMotionBlur) tr.imageBlurFlag = 1;
}

int pixelInstanceSamples(const ThreadRecord& tr, const Instance* inst) {
  for (int k = 0; k < tr.pixelInstanceCount; ++k)
    if (tr.sampleSlots[size_t(k)].instance == inst) return tr.sampleSlots[size_t(k)].samples;
  return 0;
}

void storeBackgroundChannel(const RenderState& rs, ThreadRecord& tr, int column, int line) {
  if (BACKGROUND_CHANNEL_BIT >= rs.frame.gbufferChannels.GetSize() ||
      !rs.frame.gbufferChannels[BACKGROUND_CHANNEL_BIT])
    return;
  const AColor bg = BackgroundAt(rs.view, float(column) + 0.5f, float(line) + 0.5f);
  tr.lineBackground[column] = Color24{toByte(bg.r), toByte(bg.g), toByte(bg.b)};
}

void finishSupersampledPixel(const RenderState& rs, ThreadRecord& tr, const SampleGrid& grid, int K,
                             int centre, int column, int line) {
  // Coverage: the traced samples that see the centre sample's instance.
  if (const Instance* mid = grid.at(centre, centre).instance) {
    int same = 0;
    for (int row = 0; row < K; ++row)
      for (int c = 0; c < K; ++c)
        same += maskTest(grid.taken, c, row) && grid.at(c, row).instance == mid;
    tr.lineCoverage[column] = float(same);
    storeBackgroundChannel(rs, tr, column, line);
  }
  const float perSample = tr.pixelSampleCount > 0 ? 1.0f / float(tr.pixelSampleCount) : 0.0f;
  if (tr.imageBlurFlag)
    for (int k = 0; k < tr.pixelInstanceCount; ++k) {
      PixelInstance& e = tr.sampleSlots[size_t(k)];
      if (e.instance->motionBlurType == 2) e.colourSum *= perSample;
    }
  tr.lineCoverage[column] *= perSample;
}

void recordImageBlur(const RenderState& rs, ThreadRecord& tr, int column, int line) {
  for (int k = 0; k < tr.pixelInstanceCount; ++k) {
    const PixelInstance& e = tr.sampleSlots[size_t(k)];
    if (e.instance->motionBlurType != 2 || !e.instance->blurMap) continue;
    recordImageBlurColour(e.instance, column, line, e.colourSum);
  }
}

}  // namespace veltra
