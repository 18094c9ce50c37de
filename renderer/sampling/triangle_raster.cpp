#include "sampling/triangle_raster.h"

namespace veltra {

namespace {

// One clip edge: keeps the points with (coordinate axis) <= limit (keepBelow) or >= limit.
struct ClipEdge {
  int axis;  // 0 x, 1 y
  float limit;
  bool keepBelow;
  bool inside(const RasterPoint& p) const {
    const float v = axis == 0 ? p.x : p.y;
    return keepBelow ? v <= limit : v >= limit;
  }
  // The point of segment p-q on the edge; the other coordinate and z interpolated. The segment
  // is always taken from its lexicographically smaller end, so an edge that two triangles share
  // (and walk in opposite directions) is cut at the same point in both: no crack between them.
  RasterPoint cross(const RasterPoint& a, const RasterPoint& b) const {
    const bool swap = b.x < a.x || (b.x == a.x && (b.y < a.y || (b.y == a.y && b.z < a.z)));
    const RasterPoint& p = swap ? b : a;
    const RasterPoint& q = swap ? a : b;
    const float pv = axis == 0 ? p.x : p.y, qv = axis == 0 ? q.x : q.y;
    const float s = (limit - pv) / (qv - pv);
    RasterPoint r;
    if (axis == 0) {
      r.x = limit;
      r.y = p.y + s * (q.y - p.y);
    } else {
      r.x = p.x + s * (q.x - p.x);
      r.y = limit;
    }
    r.z = p.z + s * (q.z - p.z);
    return r;
  }
};

// Sutherland-Hodgman step: the part of polygon in (n vertices) on the kept side of e.
int clipAgainst(const ClipEdge& e, const RasterPoint* in, int n, RasterPoint* out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const RasterPoint& p = in[i];
    const RasterPoint& q = in[(i + 1) % n];
    const bool pin = e.inside(p), qin = e.inside(q);
    if (pin) out[m++] = p;
    if (pin != qin && m < CLIP_MAX_VERTICES + 1) out[m++] = e.cross(p, q);
  }
  return m;
}

}  // namespace

int ClipTriangle(const ClipRect& rect, const RasterPoint in[3],
                 RasterPoint out[3 * CLIP_MAX_TRIANGLES]) {
  // Wholly inside (inclusive): the triangle itself.
  bool inside = true;
  for (int i = 0; i < 3; ++i)
    inside = inside && in[i].x >= rect.x0 && in[i].x <= rect.x1 && in[i].y >= rect.y0 &&
             in[i].y <= rect.y1;
  if (inside) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    return 1;
  }

  // The four edges in their fixed order; a polygon that vanishes draws nothing.
  const ClipEdge edges[4] = {
      {1, rect.y1, true}, {0, rect.x1, true}, {1, rect.y0, false}, {0, rect.x0, false}};
  RasterPoint a[CLIP_MAX_VERTICES + 2], b[CLIP_MAX_VERTICES + 2];
  a[0] = in[0];
  a[1] = in[1];
  a[2] = in[2];
  int n = 3;
  RasterPoint* cur = a;
  RasterPoint* next = b;
  for (const ClipEdge& e : edges) {
    n = clipAgainst(e, cur, n, next);
    if (n < 3) return 0;
    std::swap(cur, next);
  }
  n = std::min(n, CLIP_MAX_VERTICES);

  // Fan around the first vertex.
  int count = 0;
  for (int i = 1; i + 1 < n; ++i) {
    out[3 * count] = cur[0];
    out[3 * count + 1] = cur[i];
    out[3 * count + 2] = cur[i + 1];
    ++count;
  }
  return count;
}

}  // namespace veltra
