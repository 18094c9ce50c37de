// Scan conversion with the pixel-centre rules, clipping to the raster rectangle, and the grid
// masks of the coverage layout.
#include "sampling/triangle_raster.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "sampling/coverage_buffer_renderer.h"
#include "sampling/first_hit_pass.h"

namespace veltra {
namespace {

using Pixels = std::set<std::pair<int, int>>;  // (column, line)

Pixels Scan(const RasterPoint t[3], int lo = -1000, int hi = 1000) {
  Pixels p;
  ScanTriangle(t, lo, hi, [&](int line, int k0, int k1) {
    for (int k = k0; k <= k1; ++k) p.insert({k, line});
  });
  return p;
}

TEST(ScanTriangle, PixelCentresOnEdgesFollowTheCentreRules) {
  struct Case {
    const char* what;
    RasterPoint t[3];
    Pixels expected;
  };
  const Case cases[] = {
      // The left edge through the centres of column 1, the right edge through column 2's centre
      // on line 0: both columns count.
      {"left and right edges on centres", {{1.5f, 0.0f, 0}, {3.5f, 0.0f, 0}, {1.5f, 1.0f, 0}},
       {{1, 0}, {2, 0}}},
      {"right edge on a centre", {{0.0f, 0.0f, 0}, {2.5f, 0.0f, 0}, {2.5f, 1.0f, 0}},
       {{1, 0}, {2, 0}}},
      // The top vertex exactly on line 1's centre: line 1 is not covered; the bottom edge on
      // line 3's centre: line 3 is.
      {"top vertex and bottom edge on centres", {{2.5f, 1.5f, 0}, {0.0f, 3.5f, 0}, {5.0f, 3.5f, 0}},
       {{1, 2}, {2, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
      // A flat top on a centre line: that line is left out; the bottom vertex on a centre
      // covers nothing of its line (left = right = 0).
      {"flat top on a centre", {{0.0f, 0.5f, 0}, {3.0f, 0.5f, 0}, {0.0f, 3.5f, 0}},
       {{0, 1}, {1, 1}, {0, 2}}},
      {"no centre inside", {{0.6f, 0.6f, 0}, {1.4f, 0.6f, 0}, {0.6f, 1.4f, 0}}, {}},
      // A triangle squashed to a line still covers the centres that lie on it.
      {"degenerate (a line)", {{0.0f, 0.0f, 0}, {4.0f, 4.0f, 0}, {2.0f, 2.0f, 0}},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"not finite", {{0.0f, 0.0f, 0}, {1e30f * 1e30f, 0.0f, 0}, {0.0f, 3.0f, 0}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.t), c.expected) << c.what;
}

TEST(ScanTriangle, AnyVertexOrderCoversTheSameCentresAndLinesAreLimited) {
  const RasterPoint base[3] = {{0.2f, 0.3f, 0}, {7.9f, 2.6f, 0}, {3.1f, 6.8f, 0}};
  const Pixels reference = Scan(base);
  ASSERT_FALSE(reference.empty());
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& o : orders) {
    const RasterPoint t[3] = {base[o[0]], base[o[1]], base[o[2]]};
    EXPECT_EQ(Scan(t), reference) << o[0] << o[1] << o[2];
  }
  // Lines outside lo..hi are left out.
  Pixels limited;
  for (const auto& p : reference)
    if (p.second >= 2 && p.second <= 4) limited.insert(p);
  EXPECT_EQ(Scan(base, 2, 4), limited);
}

TEST(ClipTriangle, KeepsWhatLiesInsideTheRectangle) {
  const ClipRect rect{0.0f, 9.0f, 0.0f, 7.0f};
  struct Case {
    const char* what;
    RasterPoint t[3];
    int triangles;  // -1: at least one
  };
  const Case cases[] = {
      {"inside", {{1, 1, -1}, {8, 2, -2}, {3, 6, -3}}, 1},
      {"on the edges", {{0, 0, -1}, {9, 0, -2}, {0, 7, -3}}, 1},
      {"across the right edge", {{5, 1, -1}, {14, 3, -2}, {6, 6, -3}}, -1},
      {"across every edge", {{-20, -20, -1}, {40, 3, -2}, {3, 40, -3}}, -1},
      {"wholly outside", {{12, 1, -1}, {20, 2, -2}, {15, 6, -3}}, 0},
      {"wholly above", {{1, -9, -1}, {8, -8, -2}, {3, -3, -3}}, 0},
  };
  for (const Case& c : cases) {
    RasterPoint fan[3 * CLIP_MAX_TRIANGLES];
    const int n = ClipTriangle(rect, c.t, fan);
    if (c.triangles >= 0)
      EXPECT_EQ(n, c.triangles) << c.what;
    else
      EXPECT_GE(n, 1) << c.what;
    EXPECT_LE(n, CLIP_MAX_TRIANGLES) << c.what;
    // Every kept vertex lies in the rectangle, with z interpolated within the corners' range.
    for (int k = 0; k < 3 * n; ++k) {
      EXPECT_GE(fan[k].x, rect.x0 - 1e-4f) << c.what;
      EXPECT_LE(fan[k].x, rect.x1 + 1e-4f) << c.what;
      EXPECT_GE(fan[k].y, rect.y0 - 1e-4f) << c.what;
      EXPECT_LE(fan[k].y, rect.y1 + 1e-4f) << c.what;
      EXPECT_GE(fan[k].z, -3.0f - 1e-4f) << c.what;
      EXPECT_LE(fan[k].z, -1.0f + 1e-4f) << c.what;
    }
    // The fan covers exactly the triangle's centres inside the rectangle.
    Pixels inside;
    for (const auto& p : Scan(c.t))
      if (p.first + 0.5f <= rect.x1 && p.second + 0.5f <= rect.y1 && p.first >= 0 && p.second >= 0)
        inside.insert(p);
    Pixels fanned;
    for (int i = 0; i < n; ++i)
      for (const auto& p : Scan(fan + 3 * i)) fanned.insert(p);
    EXPECT_EQ(fanned, inside) << c.what;
  }
}

TEST(GridMask, TheKByKBlockOfTheEightByEightLayout) {
  const uint32_t expected[9][2] = {{0, 0},
                                   {0x80000000, 0},
                                   {0xC0C00000, 0},
                                   {0xE0E0E000, 0},
                                   {0xF0F0F0F0, 0},
                                   {0xF8F8F8F8, 0xF8000000},
                                   {0xFCFCFCFC, 0xFCFC0000},
                                   {0xFEFEFEFE, 0xFEFEFE00},
                                   {0xFFFFFFFF, 0xFFFFFFFF}};
  for (int K = 0; K <= 8; ++K) {
    uint32_t m[2];
    gridMaskFor(K, m);
    EXPECT_EQ(m[0], expected[K][0]) << "K " << K;
    EXPECT_EQ(m[1], expected[K][1]) << "K " << K;
  }
  EXPECT_EQ(spanRowBits(0, 7), 0xFF);
  EXPECT_EQ(spanRowBits(2, 4), 0x38);
  EXPECT_EQ(spanRowBits(5, 4), 0x00);
}

}  // namespace
}  // namespace veltra
