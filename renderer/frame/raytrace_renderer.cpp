#include "frame/raytrace_renderer.h"

#include "frame/thread_record.h"
#include "scene/instance.h"
#include "scene/render_light.h"

namespace veltra {

const char* g_titleStack[10] = {};

RenderContext::RenderContext() = default;

int RenderContext::NumRenderInstances() {
  auto* r = static_cast<RaytraceRenderer*>(renderer);
  return r ? r->instanceCount : 0;
}

RenderInstance* RenderContext::GetRenderInstance(int i) {
  auto* r = static_cast<RaytraceRenderer*>(renderer);
  return r ? r->instanceTable[i] : nullptr;
}

AColor RenderContext::EvalGlobalEnvironMap(ShadeContext& sc, Ray& r, BOOL isBG) {
  return AColor(0, 0, 0, 1);
}

BOOL RenderContext::IntersectRay(RenderInstance* inst, Ray& ray, ISect& isct, ISectList& xpList,
                                 BOOL findExit) {
  return 0;
}

BOOL RenderContext::IntersectWorld(Ray& ray, int skipID, ISect& hit, ISectList& xpList) {
  return 0;
}

RaytraceRenderer::RaytraceRenderer() {
  viewParams.projType = PROJ_PERSPECTIVE;
  renderView.projType = -1;
  renderView.rc = &rc;
  rc.renderer = this;
}

RaytraceRenderer::~RaytraceRenderer() = default;

Point2 RaytraceRenderer::RenderView::ViewToScreen(Point3 p) {
  // Perspective projection of a camera-space point to the screen.
  if (!rc || p.z == 0.0f) return Point2(0, 0);
  if (rc->projType == PROJ_PARALLEL)
    return Point2(rc->xc + p.x * rc->xscale, rc->yc + p.y * rc->yscale);
  return Point2(rc->xc - p.x * rc->xscale / p.z, rc->yc - p.y * rc->yscale / p.z);
}

}  // namespace veltra
