// Triangle clipping to the raster rectangle and scan conversion, shared by the z-buffer and the
// coverage buffer.
//
// ClipTriangle cuts a raster triangle to the clip rectangle of the pass or band (Sutherland-
// Hodgman against the four edges) and fans the kept polygon out into triangles. ScanTriangle
// walks the raster positions whose centres lie inside a triangle. Both are pure functions of
// their arguments, so the workers that draw a band's lines apart call them at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "scene/camera_projection.h"

namespace veltra {

// The clip rectangle: columns x0..x1 and lines y0..y1, inclusive, on the buffer's raster.
struct ClipRect {
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// A triangle clipped by four edges keeps at most 7 vertices, a fan of at most 5 triangles.
constexpr int CLIP_MAX_VERTICES = 7;
constexpr int CLIP_MAX_TRIANGLES = CLIP_MAX_VERTICES - 2;

// Clips the raster triangle `in` (x, y on the raster, z carried along) to rect. A triangle whose
// bounding box lies inside the rectangle comes back unchanged as one triangle. Otherwise it is
// clipped against y <= y1, x <= x1, y >= y0 and x >= x0 in this order; new vertices lie on the
// edge, their other coordinate and z interpolated along the polygon edge. The kept polygon is
// returned as a fan around its first vertex: out receives 3 vertices per triangle. Returns the
// number of triangles (0 when nothing is left).
int ClipTriangle(const ClipRect& rect, const RasterPoint in[3],
                 RasterPoint out[3 * CLIP_MAX_TRIANGLES]);

// Scan conversion with the pixel-centre rule: a raster position (column k, line j) belongs to
// the triangle when its centre (k + 0.5, j + 0.5) lies between the left and right edges, the
// lines being those with top < j + 0.5 <= bottom and the columns those with
// left <= k + 0.5 <= right (left and right: the two edges' x at y = j + 0.5). Calls
// span(j, firstColumn, lastColumn) for every line of lineLo..lineHi that has at least one
// position. A triangle with a coordinate that is not finite covers nothing.
template <typename SpanFn>
void ScanTriangle(const RasterPoint tri[3], int lineLo, int lineHi, SpanFn&& span) {
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(tri[i].x) || !std::isfinite(tri[i].y)) return;
    x[i] = tri[i].x;
    y[i] = tri[i].y;
  }
  // Top to bottom: a (top), b (middle), c (bottom).
  int a = 0, b = 1, c = 2;
  if (y[b] < y[a]) std::swap(a, b);
  if (y[c] < y[a]) std::swap(a, c);
  if (y[c] < y[b]) std::swap(b, c);
  const double top = y[a], mid = y[b], bottom = y[c];

  // Lines with top < j + 0.5 <= bottom.
  const double jFirst = std::floor(top - 0.5) + 1.0;
  const double jLast = std::floor(bottom - 0.5);
  const int from = int(std::max(jFirst, double(lineLo)));
  const int to = int(std::min(jLast, double(lineHi)));
  auto edgeX = [&](int p, int q, double yy) {
    return x[p] + (yy - y[p]) * (x[q] - x[p]) / (y[q] - y[p]);
  };
  for (int j = from; j <= to; ++j) {
    const double yc = double(j) + 0.5;
    // The long edge a-c spans every line; the short edge is a-b above the middle vertex and
    // b-c below it (an edge is only evaluated strictly inside its own height).
    const double xl = edgeX(a, c, yc);
    const double xs = yc <= mid ? edgeX(a, b, yc) : edgeX(b, c, yc);
    const double left = std::min(xl, xs), right = std::max(xl, xs);
    const double kFirst = std::ceil(left - 0.5), kLast = std::floor(right - 0.5);
    if (kFirst > kLast) continue;
    const double lo = std::max(kFirst, double(INT32_MIN / 2));
    const double hi = std::min(kLast, double(INT32_MAX / 2));
    span(j, int(lo), int(hi));
  }
}

}  // namespace veltra
