// The per-band, per-line interface through which the frame driver and the worker threads find
// the first surface of each pixel and shade it. Three kinds: the z-buffer (one rasterised sample
// per pixel), the coverage buffer (K x K samples per pixel from rasterised spans, anti-aliased)
// and the traced renderer (a ray per sample). Shadow cameras use a z-buffer in shadow mode.
//
// The driver calls init once per job, then per frame firstBand, renderLine with the start flag,
// the workers' renderLine calls for each band's lines, nextBand until the last line and
// renderLine with the end flag; release at Close. Rasterising is driven by the main thread
// between the bands' line renders (a large z-buffer band is drawn on the job's workers, each
// on its own lines, while the main thread waits); renderLine runs on several workers at once,
// each on a different line.
#pragma once

#include <memory>

#include "host/geom.h"
#include "state/frame_state.h"

namespace veltra {

class CameraProjection;
class Instance;

class LineRenderer {
 public:
  explicit LineRenderer(const RenderState& rs) : state(rs) {}
  virtual ~LineRenderer() = default;

  virtual int reserved0() { return 0; }
  // Stores the sizes and K (0 for one sample per pixel); wholeFrame: one band covers the raster.
  virtual int init(int shadowMode, int width, int height, int K, int wholeFrame,
                   CameraProjection* camera) = 0;
  virtual void release() {}
  virtual int isCoverage() { return 0; }
  // A clipped raster triangle (x, y, z per vertex) and its camera-space vertices.
  virtual void addTriangle(Instance* inst, int face, const Point3 raster[3], const Point3 cam[3]) {}
  // Renders image line `line` for worker thread `thread`; start/end flags mark the frame.
  virtual int renderLine(int thread, int line, int start, int end) = 0;
  virtual int nextBand() = 0;
  virtual void clearBand() {}
  virtual int firstBand() = 0;
  virtual int bandLineCount() = 0;
  virtual void bandRange(int& first, int& last) = 0;
  virtual void finishBand() {}
  virtual void noop() {}
  virtual void endRasterize(int first, int last) {}
  virtual void instanceDone(Instance* inst) {}
  virtual void resize(int width, int height) {}
  virtual int reserved1() { return 0; }

  const RenderState state;  // the records of the renderer the line renderer draws for
  int shadowMode = 0;
  CameraProjection* camera = nullptr;
  int width = 0, height = 0;
  int gridSize = 0;  // K, 0 for the z-buffer
  int superWidth = 0, superHeight = 0;
  int sampleCount = 1;
  int centreSample = 0;
  int supersampled = 0;
  uint32_t gridMask[2] = {0, 0};  // the K x K block of the 8 x 8 mask
  int wholeFrame = 0;
  int bandFirst = 0, bandLast = 0, bandLines = 0;
  int bandState = 0;
  int rangeClip = 0;
};

// The job's first-hit object, made by the frame driver on the first frame of a job: a traced
// renderer when cameraType is not Standard or renderMethod is None (init(0, width, height,
// K with antiAliasing else 0, whole frame 1, camera)); otherwise with antiAliasing a coverage
// buffer (init(0, width, height, K, whole frame 1 in the material editor else 0, camera)),
// else a z-buffer (init(0, width, height, 0, 0, camera); zDebug is cleared). Returns the
// initialised object, or null when none can be made (the frame then renders no lines). The
// renderer owns the result and deletes it at Close.
std::unique_ptr<LineRenderer> createFirstHitObject(const RenderState& rs);

}  // namespace veltra
