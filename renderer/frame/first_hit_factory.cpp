// The job's first-hit object: the kind follows the camera type, the render method and the
// anti-aliasing switch.
#include "sampling/coverage_buffer_renderer.h"
#include "sampling/line_renderer.h"
#include "sampling/traced_line_renderer.h"
#include "sampling/zbuffer_renderer.h"

namespace veltra {

std::unique_ptr<LineRenderer> createFirstHitObject(const RenderState& rs) {
  RenderContext& rc = rs.rc;
  CameraProjection* camera = rc.cameraProjection;
  if (!camera) return nullptr;
  const int width = rc.width, height = rc.height;
  // The buffers count their memory from here on (the statistic of the job's render).
  rc.usedZbufMemory = 0;

  // Every primary ray traced: other camera types and the render method "None".
  if (rc.cameraType != Standard || rc.renderMethod == RENDER_METHOD_NONE) {
    auto traced = std::make_unique<TracedLineRenderer>(rs);
    if (!traced->init(0, width, height, rc.antiAliasing ? rc.samplesPerPixel : 0, 1, camera))
      return nullptr;
    return traced;
  }

  // Anti-aliasing: the coverage buffer (one band over the whole raster in the material editor).
  if (rc.antiAliasing) {
    auto cb = std::make_unique<CoverageBufferRenderer>(rs);
    if (!cb->init(0, width, height, rc.samplesPerPixel, rc.inMtlEdit ? 1 : 0, camera))
      return nullptr;
    return cb;
  }

  // One sample per pixel: the z-buffer; the diagnostic second object has no use with it.
  auto zb = std::make_unique<ZBufferRenderer>(rs);
  rc.zDebug = 0;
  if (!zb->init(0, width, height, 0, 0, camera)) return nullptr;
  return zb;
}

}  // namespace veltra
