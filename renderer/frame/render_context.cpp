// The render context: the host's render-global-context answers, the projection set-up and the
// view direction of a raster position.
#include <cmath>
#include <new>

#include "frame/raytrace_renderer.h"
#include "octree/scene_octree.h"
#include "sampling/raytraced_shadow_generator.h"
#include "sampling/shadow_map_generator.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "shading/shade_hit.h"
#include "veltra/entry_guard.h"

namespace veltra {

RenderContext::RenderContext() = default;

// The cast is unchecked, so renderer has to be null or point to a RaytraceRenderer. The callers
// here test the result for null before using it.
RaytraceRenderer* RenderContext::owner() const { return static_cast<RaytraceRenderer*>(renderer); }

int RenderContext::NumRenderInstances() {
  RaytraceRenderer* r = owner();
  return r ? r->instanceCount : 0;
}

RenderInstance* RenderContext::GetRenderInstance(int i) {
  RaytraceRenderer* r = owner();
  // The index goes to the table as given: callers keep it within 0 .. NumRenderInstances() - 1.
  return r ? r->instanceTable[i] : nullptr;
}

AColor RenderContext::EvalGlobalEnvironMap(ShadeContext& sc, Ray& r, BOOL isBG) {
  // The background of a ray that hits nothing, at the caller's raster position; the fourth
  // component is the transparency the atmosphere leaves (1 without one).
  RaytraceRenderer* owner = this->owner();
  if (!owner) return AColor(0, 0, 0, 1);
  // The third argument is the answer when the lambda throws, so a failing background gives the
  // same black with full transparency as a context without a renderer.
  return GuardedEntry(PLUGIN_NAME, "EvalGlobalEnvironMap", AColor(0, 0, 0, 1), [&] {
    const Point2 at = sc.ScreenCoord();
    AColor c;
    ShadeBackground(owner->view(), r.p, r.dir, c, at.x, at.y);
    return c;
  });
}

BOOL RenderContext::IntersectRay(RenderInstance* inst, Ray& ray, ISect& isct, ISectList& xpList,
                                 BOOL findExit) {
  return 0;
}

BOOL RenderContext::IntersectWorld(Ray& ray, int skipID, ISect& hit, ISectList& xpList) {
  RaytraceRenderer* r = owner();
  // There is no octree until a pass has built one; until then a ray hits nothing.
  if (!r || !r->octree) return 0;
  return GuardedEntry(PLUGIN_NAME, "IntersectWorld", BOOL(0), [&] {
    return BOOL(r->octree->traceWorldRay(ray.p, ray.dir, skipID, hit, xpList));
  });
}

// Reads devWidth, devHeight and devAspect, which must be set before the call. ViewToScreen and
// viewDirection depend on the centre and scales stored here.
void RenderContext::setupProjection(const ViewParams& vp) {
  worldToCam = vp.affineTM;
  camToWorld = Inverse(worldToCam);
  xc = float(devWidth) * 0.5f;
  yc = float(devHeight) * 0.5f;
  invWidth = devWidth ? 1.0f / float(devWidth) : 0.0f;
  invHeight = devHeight ? 1.0f / float(devHeight) : 0.0f;
  projType = vp.projType;
  if (projType == PROJ_PERSPECTIVE) {
    // Negative because the camera looks down -z: dividing by a negative z later restores the sign.
    // With a fov of 90 degrees f is -1; at width 640 xscale is -320, and the point (1, 0, -1)
    // lands at 320 + 1 * -320 / -1 = 640, the right edge.
    const float f = -1.0f / std::tan(vp.fov * 0.5f);
    perspF = f;
    perspFAspect = -f * devAspect;
    xscale = f * xc;
  } else {
    // A parallel view spans zoom * 400 units across the width: 640 pixels at zoom 1 give 1.6
    // pixels per unit, whatever the depth.
    xscale = float(devWidth) / (vp.zoom * 400.0f);
  }
  // The opposite sign turns y over, since raster rows count downwards while camera y points up.
  yscale = -(devAspect * xscale);
}

Point2 RaytraceRenderer::RenderView::ViewToScreen(Point3 p) {
  if (!rc) return Point2(0, 0);
  if (rc->projType == PROJ_PARALLEL)
    return Point2(rc->xc + p.x * rc->xscale, rc->yc + p.y * rc->yscale);
  // A point in the camera's own plane has no perspective image; the centre is returned instead of
  // dividing by zero.
  if (p.z == 0.0f) return Point2(rc->xc, rc->yc);
  return Point2(rc->xc + p.x * rc->xscale / p.z, rc->yc + p.y * rc->yscale / p.z);
}

// ---------------------------------------------------------------------------------------------
// The render context of light updates

ShadowMapGenerator* LightRendContext::NewShadowMapGenerator() const {
  // A failed allocation also answers null, so callers must test the result even when a renderer is
  // set.
  return renderer ? new (std::nothrow) ShadowMapGeneratorImpl(renderer->state) : nullptr;
}

RaytracedShadowGenerator* LightRendContext::NewRaytracedShadowGenerator() const {
  return renderer ? new (std::nothrow) RaytracedShadowGeneratorImpl(&renderer->view(), renderer)
                  : nullptr;
}

Color LightRendContext::GlobalLightLevel() const {
  return renderer ? renderer->rc.globalLightLevel : Color(1, 1, 1);
}

// ---------------------------------------------------------------------------------------------
// Construction

// ---------------------------------------------------------------------------------------------
// The render context's view direction (image motion blur).

Point3 RenderContext::viewDirection(float x, float y) {
  auto* r = static_cast<RaytraceRenderer*>(renderer);
  // Inverts the perspective branch of ViewToScreen at z = -1. With xc 320 and xscale -320, x = 640
  // gives -(320) / -320 = 1. Zero scales cannot be inverted and take the camera's ray instead.
  if (cameraType == Standard && xscale != 0.0f && yscale != 0.0f)
    return Normalize(Point3(-(x - xc) / xscale, -(y - yc) / yscale, -1.0f));
  PrimaryRay ray;
  // A position without a ray (outside a circular image) has no direction.
  if (!r || !r->rc.cameraProjection || !r->rc.cameraProjection->generateRay(0, x, y, ray))
    return Point3(0, 0, 0);
  return ray.dir;
}

}  // namespace veltra
