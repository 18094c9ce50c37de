// The traced renderer: every primary ray is traced through the octree, one per pixel, or with
// anti-aliasing an adaptive subdivision of each pixel's K x K grid of samples. Used for every
// camera type other than Standard and for the render method "None"; nothing is rasterised, so
// its bands are plain runs of zbufLines lines.
//
// Made by the frame driver at the first frame of a job, initialised once, released at Close.
// The start call of renderLine (main thread, before the workers of the first band) takes the
// frame's settings and applies the camera type; then the workers render whole lines at once,
// each on its own ThreadRecord, reading only frame data and the settings taken at the start.
#pragma once

#include "octree/ray.h"
#include "sampling/line_renderer.h"
#include "sampling/sample_counts.h"
#include "sampling/subdivide.h"
#include "scene/camera_projection.h"

namespace veltra {

class ThreadRecord;

class TracedLineRenderer : public LineRenderer {
 public:
  explicit TracedLineRenderer(const RenderState& rs) : LineRenderer(rs) {}

  // Stores the sizes and K (0: one ray per pixel) and the band length (zbufLines). 0 when K is
  // outside 0..8, a size is not positive or zbufLines is 0.
  int init(int shadowMode, int width, int height, int K, int wholeFrame,
           CameraProjection* camera) override;
  // Start flag: the threshold, 1/K^2, the G-buffer request, forceSubdivide and the column range
  // for the frame, and the renderer's camera type for the camera. End flag: nothing. Otherwise
  // renders the line into the thread's line buffers and clears its busy flag. Returns 1.
  int renderLine(int thread, int line, int start, int end) override;
  // Bands of zbufLines lines from the pass's first line, each clipped to its last line.
  int firstBand() override;
  int nextBand() override;
  int bandLineCount() override { return bandLines; }
  // The band; its last line lowered to height - 1 at the raster's end.
  void bandRange(int& first, int& last) override;
  void resize(int width, int height) override;

  // The settings of the frame (start call).
  float threshold = 0.0f;       // antiAliasingThreshold / 255
  float invSampleCount = 1.0f;  // 1 / K^2
  int gbufferRequested = 0;
  int forceSubdivide = 0;  // softShadows or objectMotionBlur
  int columnFirst = 0, columnLast = -1;
  // The camera samples each worker traced in the frame.
  ThreadCounters samples;

 private:
  void renderPixels(ThreadRecord& tr, int line);
  void renderSupersampled(ThreadRecord& tr, int line);
};

// Traces one primary sample at raster position (x, y) (supersampled with antiAliasing): the
// camera ray there (none: answers 0 and writes nothing), moved over the lens while the camera's
// lensReady is set (with the grid cell in hit.ray.sampleColumn / sampleRow and the thread's
// generator), carrying timeIndex as its motion-blur sample index; then TracePrimary traces and
// shades it into colour and hit (hit.instance null: nothing hit, colour untouched). hit must
// name the tracing thread (threadIndex) and the sample's grid cell. ray, when given, receives
// the ray traced. Answers 1 when a ray was traced.
int tracePrimarySample(const RenderState& rs, CameraProjection* camera, int timeIndex, float x,
                       float y, AColor& colour, RayHit& hit, PrimaryRay* ray = nullptr);

}  // namespace veltra
