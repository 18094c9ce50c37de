#include "panels/highlight_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "shading/shader.h"

namespace veltra::material {

namespace {

void Line(FramedArea& a, int x0, int y0, int x1, int y1, uint32_t c) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    a.SetPixel(x0, y0, c);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

}  // namespace

void DrawHighlightCurve(FramedArea& area, int shading, float shininess, float strength) {
  const int w = area.Width(), h = area.Height();
  area.Fill(CURVE_BUTTON_FACE);
  if (w < 3 || h < 5) return;
  // The model's own formula gives the value (Phong and Blinn: the exponent 2^(10 x shininess);
  // Metal: km = 1 / (1 - shininess)^2).
  const Shader* model = GetShader(shading);
  const int n = (w - 1) / 2;
  const int centre = n;
  const int bottom = h - 1 - 2;  // bars rise from 2 pixels above the bottom edge
  const int top = 2;             // and stop 2 pixels below the top edge
  std::vector<int> tops(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) {
    float v = model->HiliteValue(shininess, strength, float(i) / float(2 * n));
    if (!(v >= 0.0f)) v = 0.0f;  // the Metal formula gives 0 x inf at the edge
    v = std::min(v, 2.0f);
    int yTop = bottom - int(std::lround(double(h - 4) * double(v)));
    yTop = std::max(yTop, top);
    tops[size_t(i)] = yTop;
    for (int x : {centre + i, centre - i}) {
      for (int y = top; y < yTop; ++y) area.SetPixel(x, y, CURVE_BUTTON_SHADOW);
      for (int y = yTop; y <= bottom; ++y) area.SetPixel(x, y, CURVE_BUTTON_FACE);
    }
  }
  for (int i = 0; i < n; ++i) {
    Line(area, centre + i, tops[size_t(i)], centre + i + 1, tops[size_t(i) + 1], CURVE_WHITE);
    Line(area, centre - i, tops[size_t(i)], centre - i - 1, tops[size_t(i) + 1], CURVE_WHITE);
  }
  // The sunken 3-D frame: shadow above and left, white below and right.
  for (int x = 0; x < w; ++x) {
    area.SetPixel(x, 0, CURVE_BUTTON_SHADOW);
    area.SetPixel(x, h - 1, CURVE_WHITE);
  }
  for (int y = 0; y < h; ++y) {
    area.SetPixel(0, y, CURVE_BUTTON_SHADOW);
    area.SetPixel(w - 1, y, CURVE_WHITE);
  }
}

}  // namespace veltra::material
