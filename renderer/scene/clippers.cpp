#include "scene/clippers.h"

#include <algorithm>
#include <cmath>

namespace veltra {

namespace {

// A clip plane: a point p is kept when n . p + d >= 0.
struct Plane {
  Point3 n;
  float d;
  float distance(const Point3& p) const { return n % p + d; }
};

// The point where segment a-b crosses the plane (da, db: the end points' distances). It is
// always interpolated from the lexicographically smaller end point, so an edge shared by two
// faces, which they walk in opposite directions, is cut at the same point for both.
Point3 crossPoint(const Point3& a, float da, const Point3& b, float db) {
  const bool swap = b.x < a.x || (b.x == a.x && (b.y < a.y || (b.y == a.y && b.z < a.z)));
  const Point3& p = swap ? b : a;
  const Point3& q = swap ? a : b;
  const float dp = swap ? db : da, dq = swap ? da : db;
  const float t = dp / (dp - dq);
  return p + (q - p) * t;
}

// Sutherland-Hodgman step: clips poly (count vertices) against one plane into out. Crossing
// points are interpolated along the polygon edge; a kept polygon keeps its vertex order.
int clipAgainst(const Plane& plane, const Point3* poly, int count, Point3* out) {
  int m = 0;
  for (int i = 0; i < count; ++i) {
    const Point3& a = poly[i == 0 ? count - 1 : i - 1];
    const Point3& b = poly[i];
    const float da = plane.distance(a), db = plane.distance(b);
    const bool aIn = da >= 0.0f, bIn = db >= 0.0f;
    if (aIn != bIn && m < TriangleClipper::MAX_VERTICES) {
      out[m++] = crossPoint(a, da, b, db);
    }
    if (bIn && m < TriangleClipper::MAX_VERTICES) out[m++] = b;
  }
  return m;
}

// Whether every vertex lies behind the eye (z > 0): such polygons are rejected outright.
bool allBehindEye(const Point3* in, int n) {
  for (int i = 0; i < n; ++i)
    if (!(in[i].z > 0.0f)) return false;
  return true;
}

// Runs the planes in order over in; whole tells whether no vertex was outside any plane.
int clipPlanes(const Plane* planes, int planeCount, const Point3* in, int n, Point3* out,
               int* whole) {
  if (whole) *whole = 0;
  if (n < 3 || n > TriangleClipper::MAX_VERTICES || allBehindEye(in, n)) return 0;
  bool inside = true;
  for (int p = 0; p < planeCount && inside; ++p)
    for (int i = 0; i < n; ++i)
      if (planes[p].distance(in[i]) < 0.0f) {
        inside = false;
        break;
      }
  if (inside) {
    std::copy(in, in + n, out);
    if (whole) *whole = 1;
    return n;
  }
  Point3 a[TriangleClipper::MAX_VERTICES], b[TriangleClipper::MAX_VERTICES];
  std::copy(in, in + n, a);
  int count = n;
  for (int p = 0; p < planeCount; ++p) {
    count = clipAgainst(planes[p], a, count, b);
    if (count < 3) return 0;
    std::copy(b, b + count, a);
  }
  std::copy(a, a + count, out);
  return count;
}

}  // namespace

int TriangleClipper::clipTriangle(const Point3 in[3], Point3* out) const {
  Point3 poly[MAX_VERTICES];
  const int n = clip(in, 3, poly);
  if (n < 3) return 0;
  // Fan around the first vertex.
  for (int k = 0; k + 2 < n; ++k) {
    out[3 * k] = poly[0];
    out[3 * k + 1] = poly[k + 1];
    out[3 * k + 2] = poly[k + 2];
  }
  return n - 2;
}

// ---------------------------------------------------------------------------------------------
// NearPlaneClipper

void NearPlaneClipper::setRange(float, float, float, float) {
  nearValue = 0.1f;
  farValue = 1e30f;
}

int NearPlaneClipper::outcode(const Point3& p) const {
  const Plane plane{Point3(0, 0, -1), CLIP_Z};
  return plane.distance(p) < 0.0f ? 1 : 0;
}

int NearPlaneClipper::clip(const Point3* in, int n, Point3* out, int* whole) const {
  // Keep z <= -0.1: n = (0, 0, -1), d = -0.1.
  const Plane plane{Point3(0, 0, -1), CLIP_Z};
  const int m = clipPlanes(&plane, 1, in, n, out, whole);
  // Crossing points lie exactly on the plane (the interpolation may miss it by an ulp).
  if (!(whole && *whole))
    for (int i = 0; i < m; ++i) out[i].z = std::min(out[i].z, CLIP_Z);
  return m;
}

// ---------------------------------------------------------------------------------------------
// FrustumClipper

void FrustumClipper::setRange(float fov, float aspect, float hither, float yon) {
  nearValue = -std::fabs(hither);
  farValue = -std::fabs(yon);
  // A near plane at the eye would project points to infinity: keep it a little in front.
  nearPlane = std::min(nearValue, -1e-4f);
  const float half = 0.5f * fov;
  halfTan = (half > 0.0f && half < 1.5707f) ? std::tan(half) : 0.0f;
  rangeAspect = aspect > 0.0f ? aspect : 1.0f;
  updateSides();
}

void FrustumClipper::setRaster(int width, int height, float pixelAspect) {
  rasterWidth = width;
  rasterHeight = height;
  rasterAspect = pixelAspect > 0.0f ? pixelAspect : 1.0f;
  updateSides();
}

void FrustumClipper::updateSides() {
  tanX = halfTan;
  tanY = halfTan * rangeAspect;
  // The camera's top raster edge lies at tan(fov / 2) * H / (W * a): never cut inside it.
  if (halfTan > 0.0f && rasterWidth > 0 && rasterHeight > 0)
    tanY = std::max(tanY, halfTan * float(rasterHeight) / (float(rasterWidth) * rasterAspect));
}

namespace {

// Near (z <= nearPlane), far (z >= farValue), then the side planes |x| <= tanX·(-z),
// |y| <= tanY·(-z). Returns the plane count (2 without side planes).
int frustumPlanes(const FrustumClipper& c, Plane planes[6]) {
  planes[0] = {Point3(0, 0, -1), c.nearPlane};
  planes[1] = {Point3(0, 0, 1), -c.farValue};
  planes[2] = {Point3(-1, 0, -c.tanX), 0};
  planes[3] = {Point3(1, 0, -c.tanX), 0};
  planes[4] = {Point3(0, -1, -c.tanY), 0};
  planes[5] = {Point3(0, 1, -c.tanY), 0};
  return (c.tanX > 0.0f && c.tanY > 0.0f) ? 6 : 2;
}

}  // namespace

int FrustumClipper::outcode(const Point3& p) const {
  Plane planes[6];
  const int count = frustumPlanes(*this, planes);
  int code = 0;
  for (int k = 0; k < count; ++k)
    if (planes[k].distance(p) < 0.0f) code |= 1 << k;
  return code;
}

int FrustumClipper::clip(const Point3* in, int n, Point3* out, int* whole) const {
  Plane planes[6];
  const int planeCount = frustumPlanes(*this, planes);
  return clipPlanes(planes, planeCount, in, n, out, whole);
}

}  // namespace veltra
