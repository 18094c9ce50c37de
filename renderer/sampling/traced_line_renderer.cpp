/*
 * Turns each line of the frame into traced camera rays, one through each pixel's middle or an
 * adaptive grid of up to K x K per pixel. A start call to renderLine must come first, since it
 * fixes the threshold, column range and counters that later calls read. Each later call looks up
 * its thread's record and fills that record's line buffers. Both paths trace through
 * tracePrimarySample; the grid path reaches it from subdivide through TracedSamples, which also
 * gathers the per-pixel instance data that the G-buffer steps use afterwards.
 */
#include "sampling/traced_line_renderer.h"

#include <algorithm>

#include "sampling/first_hit_pass.h"
#include "sampling/pixel_output.h"
#include "scene/image_blur_map.h"
#include "scene/instance.h"
#include "shading/shade_hit.h"
#include "state/frame_state.h"
#include "state/random15.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

// The colour threshold of the subdivision: antiAliasingThreshold in steps of 1/255.
constexpr double THRESHOLD_STEP = 0.003921568859368563;

// Null for an index outside the record table; callers test for it, so such a thread renders
// nothing.
ThreadRecord* recordOf(const RenderState& rs, int index) {
  if (index < 0 || size_t(index) >= rs.job.threadRecords.size()) return nullptr;
  return rs.job.threadRecords[size_t(index)];
}

// The samples of one traced pixel: each is a camera ray through the sample's centre, traced and
// shaded; a ray that hits nothing shows the background (or nothing), a position without a ray
// keeps the cell's starting colour.
class TracedSamples : public SampleTracer {
 public:
  TracedSamples(const RenderState& rs, ThreadRecord& tr, int line, int centre, bool gbuffer,
                ThreadCounters& counts)
      : rs_(rs), tr_(tr), line_(line), centre_(centre), gbuffer_(gbuffer), counts_(counts) {}
  // Pixel being rendered, set before each subdivide call; it enters the random seed and indexes
  // the line buffers.
  int column = 0;

  void trace(SampleGrid& grid, int c, int row) override {
    const RenderContext& rc = rs_.rc;
    SampleCell& cell = grid.at(c, row);
    ++tr_.pixelSampleCount;
    counts_.add(tr_.index);
    // Seeded from frame time, line, pixel and cell, so a sample's random sequence does not depend
    // on which thread traces it or on how many samples came before.
    tr_.randomState = sampleSeed(int(rs_.frame.frameTime), line_, column, row * 8 + c);
    RayHit hit;
    hit.threadIndex = tr_.index;
    hit.ray.sampleColumn = c;
    hit.ray.sampleRow = row;
    // Supersampled raster position of the cell's middle: with K = 4, pixel 10 has x0 = 40, so cell
    // column 3 gives 43.5.
    const float sx = float(grid.x0 + c) + 0.5f, sy = float(grid.y0 + row) + 0.5f;
    PrimaryRay ray;
    if (!tracePrimarySample(rs_, rc.cameraProjection, cell.timeIndex, sx, sy, cell.colour, hit,
                            &ray))
      return;
    if (hit.instance) {
      cell.instance = hit.instance;
      cell.face = hit.face;
      if (gbuffer_) {
        addPixelInstance(rs_, tr_, hit.instance, 1, cell.colour);
        // subdivide takes the centre cell at the top level whenever a G-buffer is requested, so
        // this branch supplies the pixel's channels even if no refinement follows.
        if (c == centre_ && row == centre_) {
          tr_.gbufferInstance = hit.instance;
          storeSampleChannels(rs_, tr_, column, hit, 1.0f);
        }
      }
      return;
    }
    // The cell already holds the colour read from the line buffer, so a miss lets the existing
    // image show through.
    if (rc.renderOverImage) return;
    // invK brings the supersampled position back to the pixel units in which renderPixels asks for
    // the background.
    cell.colour = (rs_.frame.needsBackground && !rs_.frame.selectedOnly)
                      ? BackgroundAt(rs_.view, sx * rs_.frame.invK, sy * rs_.frame.invK, &ray)
                      : AColor(0, 0, 0, 0);
  }

 private:
  const RenderState& rs_;
  ThreadRecord& tr_;
  int line_, centre_;
  bool gbuffer_;
  ThreadCounters& counts_;
};

}  // namespace

int tracePrimarySample(const RenderState& rs, CameraProjection* camera, int timeIndex, float x,
                       float y, AColor& colour, RayHit& hit, PrimaryRay* rayOut) {
  if (!camera) return 0;
  PrimaryRay ray;
  ray.origin = Point3(0, 0, 0);
  ray.dir = Point3(0, 0, -1);
  if (!camera->generateRay(rs.rc.antiAliasing, x, y, ray)) return 0;
  // The lens offset must precede tracing. It draws on the thread's randomState, which the caller
  // has to seed first; without a valid record the ray is traced unmoved.
  if (camera->lensReady)
    if (ThreadRecord* tr = recordOf(rs, hit.threadIndex))
      camera->sampleLens(ray, hit.ray.sampleColumn, hit.ray.sampleRow, tr->randomState);
  hit.ray.blurSampleIndex = timeIndex;
  // A negative distance means a miss; clearing the instance lets callers test hit.instance alone.
  if (TracePrimary(rs.view, ray, colour, x, y, hit) < 0.0f) hit.instance = nullptr;
  if (rayOut) *rayOut = ray;
  return 1;
}

int TracedLineRenderer::init(int shadow, int w, int h, int K, int whole, CameraProjection* cam) {
  shadowMode = shadow;
  camera = cam;
  wholeFrame = whole;
  bandState = 0;
  // The masks and SampleGrid hold 8 x 8 cells, hence the upper limit. The fields assigned above
  // keep their new values even when this fails.
  if (K < 0 || K > 8 || w <= 0 || h <= 0) return 0;
  gridSize = K;
  if (K > 0) {
    sampleCount = K * K;
    // For even K this is the cell before the middle: K = 4 gives 1, K = 5 gives 2.
    centreSample = (K - 1) / 2;
    supersampled = 1;
    gridMaskFor(K, gridMask);
  } else {
    sampleCount = 1;
    centreSample = 0;
    supersampled = 0;
    gridMask[0] = gridMask[1] = 0;
  }
  resize(w, h);
  bandLines = state.rc.zbufLines;
  bandFirst = 0;
  bandLast = -1;
  return bandLines > 0 ? 1 : 0;
}

// Reads gridSize, so init sets that first; K = 0 counts as one sample per axis.
void TracedLineRenderer::resize(int w, int h) {
  width = w;
  height = h;
  const int K = std::max(gridSize, 1);
  superWidth = K * w;
  superHeight = K * h;
}

int TracedLineRenderer::firstBand() {
  bandFirst = firstLine(state);
  bandLast = std::min(bandFirst + bandLines - 1, lastLine(state));
  bandState = 2;
  return 1;
}

// The return value does not signal the end: after a band ending at the last line, say 99,
// bandFirst becomes 100 and bandLast stays 99, an empty range.
int TracedLineRenderer::nextBand() {
  bandFirst = bandLast + 1;
  bandLast = std::min(bandFirst + bandLines - 1, lastLine(state));
  return 1;
}

void TracedLineRenderer::bandRange(int& first, int& last) {
  first = bandFirst;
  last = std::min(bandLast, height - 1);
}

int TracedLineRenderer::renderLine(int thread, int line, int start, int end) {
  const RenderState& rs = state;
  const RenderContext& rc = rs.rc;
  if (start) {
    threshold = float(double(rc.antiAliasingThreshold) * THRESHOLD_STEP);
    invSampleCount = gridSize > 0 ? 1.0f / float(gridSize * gridSize) : 1.0f;
    gbufferRequested = rs.frame.gbufferRequested;
    forceSubdivide = (rc.softShadows || rc.objectMotionBlur) ? 1 : 0;
    columnFirst = firstColumn(rs);
    columnLast = lastColumn(rs);
    if (camera) camera->applyCameraType();
    // One counter slot per thread record, because the samples are counted under the record's
    // index.
    samples.reset(rs.job.threadRecords.size());
    return 1;
  }
  if (end) return 1;
  ThreadRecord* tr = recordOf(rs, thread);
  if (!tr) return 1;
  if (gridSize > 0)
    renderSupersampled(*tr, line);
  else
    renderPixels(*tr, line);
  // Cleared only after the line's buffers are filled, and also when an abort cut the line short.
  tr->busy = 0;
  return 1;
}

void TracedLineRenderer::renderPixels(ThreadRecord& tr, int line) {
  const RenderState& rs = state;
  const int from = std::max(columnFirst, 0);
  const int to = std::min({columnLast, width - 1, tr.width - 1});
  const bool fillBackground = !rs.frame.selectedOnly && rs.frame.needsBackground;
  for (int i = from; i <= to; ++i) {
    const float x = float(i) + 0.5f, y = float(line) + 0.5f;
    RayHit hit;
    hit.threadIndex = tr.index;
    tr.randomState = sampleSeed(int(rs.frame.frameTime), line, i, 0);
    PrimaryRay ray;
    samples.add(tr.index);
    // Without a ray the pixel keeps what the line buffer held; the same goes for a miss when
    // fillBackground is false.
    if (!tracePrimarySample(rs, camera, 0, x, y, tr.lineColor[i], hit, &ray)) continue;
    if (hit.instance) {
      if (hit.instance->blurMap) recordImageBlurColour(hit.instance, i, line, tr.lineColor[i]);
      storeSampleChannels(rs, tr, i, hit, 0.5f);
      const AColor& c = tr.lineColor[i];
      tr.lineRealColor[i] = Color(c.r, c.g, c.b);
      storeBackgroundChannel(rs, tr, i, line);
    } else if (fillBackground) {
      const AColor bg = BackgroundAt(rs.view, x, y, &ray);
      tr.lineColor[i] = bg;
      tr.lineRealColor[i] = Color(bg.r, bg.g, bg.b);
    }
  }
}

void TracedLineRenderer::renderSupersampled(ThreadRecord& tr, int line) {
  const RenderState& rs = state;
  const RenderContext& rc = rs.rc;
  const int K = gridSize;
  SubdivideSettings s;
  s.K = K;
  s.centre = centreSample;
  s.threshold = threshold;
  s.gbufferTop = gbufferRequested != 0;
  s.forcedSpans = rc.noEdgeEnhancement ? 0u : edgeEnhancementSpans(K);
  TracedSamples tracer(rs, tr, line, centreSample, gbufferRequested != 0, samples);

  const int from = std::max(columnFirst, 0);
  const int to = std::min({columnLast, width - 1, tr.width - 1});
  // One grid serves the whole line, so the taken mask and all K x K cells must be reset for each
  // pixel, or samples of the previous pixel would count as traced.
  SampleGrid grid;
  for (int i = from; i <= to; ++i) {
    if (rs.pass.abortRequested) break;
    resetPixelState(tr);
    grid.x0 = i * K;
    grid.y0 = line * K;
    grid.taken[0] = grid.taken[1] = 0;
    // A sample without a ray keeps the pixel as it was cleared (or read back).
    const AColor start = rc.renderOverImage ? tr.lineColor[i] : AColor(0, 0, 0, 0);
    for (int row = 0; row < K; ++row)
      for (int c = 0; c < K; ++c) grid.at(c, row) = SampleCell{nullptr, 0, start, 0.0f, 0};
    // Must follow the cell reset, which zeroes timeIndex, and precede subdivide, whose traces read
    // it.
    if (rc.objectMotionBlur) {
      uint32_t rng = sampleSeed(int(rs.frame.frameTime), line, i, PIXEL_SEED_SAMPLE);
      assignTimeIndices(grid, K, rc.objectBlurSubdivisions, rc.objectBlurSamples, rng);
    }
    tracer.column = i;
    // With K = 4 the top span is 3: the corners are cells 0 and 3 on each axis, and refinement
    // splits it into squares of span 1 at 0 and 2, reaching all 16 cells.
    const AColor c = subdivide(grid, s, tracer, 0, 0, K - 1, true);
    tr.lineColor[i] = c;
    tr.lineRealColor[i] = Color(c.r, c.g, c.b);
    if (gbufferRequested) {
      // Scales the image-blur colour sums to averages, so it has to run before recordImageBlur
      // passes them on.
      finishSupersampledPixel(rs, tr, grid, K, centreSample, i, line);
      recordImageBlur(rs, tr, i, line);
    }
  }
}

}  // namespace veltra
