/*
 * Answers the queries of maps and atmospheres from the frame's render context alone, with no
 * surface behind them. The constructor copies the frame's switches, setRaster stores a raster
 * position and derives the view direction from it, and the answers that follow are built from that
 * position, the view and the frame's matrices. Because setRaster overwrites the view, a caller
 * with a direction of its own has to set it afterwards.
 */
#include "shading/background_context.h"

#include <cmath>

#include "state/render_context.h"

namespace veltra {

BackgroundContext::BackgroundContext(RenderContext* context) : rc(context) {
  mode = SCMODE_NORMAL;
  doMaps = rc->mapping;
  filterMaps = rc->filterMaps;
  shadow = rc->shadows;
  rayLevel = 0;
  globContext = rc;
}

void BackgroundContext::setRaster(float x, float y) {
  ix = int(x);
  iy = int(y);
  relX = x - rc->xc;
  relY = y - rc->yc;
  if (rc->projType != PROJ_PERSPECTIVE || rc->xscale == 0.0f || rc->yscale == 0.0f) {
    view = Point3(0, 0, -1);
    return;
  }
  // The direction to a point far down the view through this raster position.
  const float z = -1e10f;
  view = Normalize(Point3(relX * z / rc->xscale, relY * z / rc->yscale, z));
}

int BackgroundContext::ProjType() { return rc->projType; }

TimeValue BackgroundContext::CurTime() { return rc->time; }

float BackgroundContext::Curve() {
  return rc->xscale != 0.0f ? std::fabs(1.0f / rc->xscale) : 0.0f;
}

Point3 BackgroundContext::PObj() { return VectorTransform(rc->camToWorld, view) * 100.0f; }

void BackgroundContext::ScreenUV(Point2& uv, Point2& duv) {
  const float xc = rc->xc != 0.0f ? rc->xc : 1.0f;
  const float yc = rc->yc != 0.0f ? rc->yc : 1.0f;
  // relX = -xc gives u = 0 and relX = xc gives u = 1; v runs the other way, so relY = -yc gives v
  // = 1.
  uv = Point2((relX / xc + 1.0f) * 0.5f, (1.0f - relY / yc) * 0.5f);
  duv = Point2(rc->invWidth, rc->invHeight);
}

AColor BackgroundContext::EvalEnvironMap(Texmap* map, Point3 dir) {
  if (!map) return AColor(0, 0, 0, 0);
  const Point3 saved = view;
  view = dir;
  const AColor c = map->EvalColor(*this);
  view = saved;
  return c;
}

float BackgroundContext::CamNearRange() { return rc->nearRange; }

float BackgroundContext::CamFarRange() { return rc->farRange; }

Point3 BackgroundContext::PointTo(const Point3& p, int toFrame) {
  // Any frame other than REF_WORLD, object space included, gets the camera-space value back
  // unchanged, as there is no object to convert to.
  return toFrame == REF_WORLD ? p * rc->camToWorld : p;
}

Point3 BackgroundContext::PointFrom(const Point3& p, int fromFrame) {
  return fromFrame == REF_WORLD ? p * rc->worldToCam : p;
}

Point3 BackgroundContext::VectorTo(const Point3& p, int toFrame) {
  return toFrame == REF_WORLD ? VectorTransform(rc->camToWorld, p) : p;
}

Point3 BackgroundContext::VectorFrom(const Point3& p, int fromFrame) {
  return fromFrame == REF_WORLD ? VectorTransform(rc->worldToCam, p) : p;
}

}  // namespace veltra
