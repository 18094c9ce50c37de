// Interim first-hit object and pass preparation of the frame driver: no line renderer yet, and
// line limits that cover the whole render window. The first-hit buffer task replaces this file.
#include "frame/raytrace_renderer.h"
#include "sampling/first_hit_pass.h"
#include "sampling/line_renderer.h"

namespace veltra {

LineRenderer* createFirstHitObject(RaytraceRenderer* r) {
  // TODO(first-hit buffer task): make the traced renderer, the coverage buffer or the z-buffer
  // as the declaration in sampling/line_renderer.h describes. Without one the frame renders no
  // lines and the bitmap stays cleared.
  return nullptr;
}

// TODO(first-hit buffer task): the coverage-mask tables.
void initCoverageMaskTables() {}

// TODO(first-hit buffer task): the line renderer's sample bit-mask tables.
void setupSampleMaskTables(RaytraceRenderer* r) {}

// TODO(first-hit buffer task): draw order, face order and vertex scratch arrays.
void allocFirstHitScratch(RaytraceRenderer* r) {}
void freeFirstHitScratch(RaytraceRenderer* r) {}

// TODO(first-hit buffer task): face planes, screen rectangles, draw order, sceneBox. Until then
// no instance narrows the lines: objectBounds stays "none".
void prepareFirstHitPass(RaytraceRenderer* r, CameraProjection* camera) {
  r->objectBounds = RasterWindow{99999999, -99999999, 99999999, -99999999};
}

int firstLine(RaytraceRenderer* r) { return r->firstHitWindow.y0; }
int lastLine(RaytraceRenderer* r) { return r->firstHitWindow.y1; }
int firstColumn(RaytraceRenderer* r) { return r->firstHitWindow.x0; }
int lastColumn(RaytraceRenderer* r) { return r->firstHitWindow.x1; }

}  // namespace veltra
