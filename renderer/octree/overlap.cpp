#include "octree/overlap.h"

namespace veltra {
namespace {

inline bool inBox(const Point3& p, const float box[6]) {
  return p.x >= box[0] && p.x <= box[3] && p.y >= box[1] && p.y <= box[4] && p.z >= box[2] &&
         p.z <= box[5];
}

// A triangle clipped by six planes has at most nine corners; a quadrilateral at most ten.
constexpr int MAX_POLY = 16;

// Clips the polygon in place against the six planes of the box, maximum x, y, z first, then
// minimum x, y, z. Returns 1 as soon as an edge crossing lies in the closed box, -1 when the
// polygon vanishes, else 0 with the clipped polygon in poly/n.
int clipAgainstBox(Point3* poly, int& n, const float box[6]) {
  Point3 out[MAX_POLY];
  for (int plane = 0; plane < 6; ++plane) {
    const int axis = plane % 3;
    const bool isMax = plane < 3;
    const float limit = box[isMax ? axis + 3 : axis];
    auto inside = [&](const Point3& p) { return isMax ? p[axis] <= limit : p[axis] >= limit; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const Point3& cur = poly[i];
      const Point3& nxt = poly[(i + 1) % n];
      const bool ci = inside(cur), ni = inside(nxt);
      if (ci && m < MAX_POLY) out[m++] = cur;
      if (ci != ni) {
        // The edge crosses the plane: interpolate the crossing point.
        const float t = (limit - cur[axis]) / (nxt[axis] - cur[axis]);
        const Point3 x = cur + (nxt - cur) * t;
        if (inBox(x, box)) return 1;
        if (m < MAX_POLY) out[m++] = x;
      }
    }
    if (m == 0) return -1;
    for (int i = 0; i < m; ++i) poly[i] = out[i];
    n = m;
  }
  return 0;
}

}  // namespace

int triangleVoxelOverlap(const Point3& a, const Point3& b, const Point3& c, const float box[6]) {
  // All three vertices beyond one face of the box.
  for (int k = 0; k < 3; ++k) {
    const float hi = box[k + 3];
    if (a[k] > hi && b[k] > hi && c[k] > hi) return 0;
  }
  for (int k = 0; k < 3; ++k) {
    const float lo = box[k];
    if (a[k] < lo && b[k] < lo && c[k] < lo) return 0;
  }
  if (inBox(a, box) || inBox(b, box) || inBox(c, box)) return 1;
  Point3 poly[MAX_POLY] = {a, b, c};
  int n = 3;
  const int r = clipAgainstBox(poly, n, box);
  if (r != 0) return r > 0 ? 1 : 0;
  return n >= 3 ? 1 : 0;
}

int boxBoxOverlap(const float a[6], const Box3& b) {
  const float bb[6] = {b.pmin.x, b.pmin.y, b.pmin.z, b.pmax.x, b.pmax.y, b.pmax.z};
  // Rejects when one box lies beyond the other on all three axes.
  if (a[0] > bb[3] && a[1] > bb[4] && a[2] > bb[5]) return 0;
  if (bb[0] > a[3] && bb[1] > a[4] && bb[2] > a[5]) return 0;
  // A corner of either box inside the other.
  for (int i = 0; i < 8; ++i) {
    const Point3 ca((i & 1) ? a[3] : a[0], (i & 2) ? a[4] : a[1], (i & 4) ? a[5] : a[2]);
    if (inBox(ca, bb)) return 1;
    const Point3 cb((i & 1) ? bb[3] : bb[0], (i & 2) ? bb[4] : bb[1], (i & 4) ? bb[5] : bb[2]);
    if (inBox(cb, a)) return 1;
  }
  // Clip each face of b, as a quadrilateral, against a.
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int side = 0; side < 2; ++side) {
      Point3 poly[MAX_POLY];
      const float w = side ? bb[axis + 3] : bb[axis];
      const float us[4] = {bb[u], bb[u + 3], bb[u + 3], bb[u]};
      const float vs[4] = {bb[v], bb[v], bb[v + 3], bb[v + 3]};
      for (int k = 0; k < 4; ++k) {
        poly[k][axis] = w;
        poly[k][u] = us[k];
        poly[k][v] = vs[k];
      }
      int n = 4;
      const int r = clipAgainstBox(poly, n, a);
      if (r > 0 || (r == 0 && n >= 3)) return 1;
    }
  }
  return 0;
}

}  // namespace veltra
