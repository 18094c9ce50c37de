// Scan conversion with the pixel-centre rules, clipping to the raster rectangle, and the grid
// masks of the coverage layout.
#include "sampling/triangle_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "sampling/coverage_buffer_renderer.h"
#include "sampling/first_hit_pass.h"
#include "scene/clippers.h"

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
      {"left and right edges on centres",
       {{1.5f, 0.0f, 0}, {3.5f, 0.0f, 0}, {1.5f, 1.0f, 0}},
       {{1, 0}, {2, 0}}},
      {"right edge on a centre",
       {{0.0f, 0.0f, 0}, {2.5f, 0.0f, 0}, {2.5f, 1.0f, 0}},
       {{1, 0}, {2, 0}}},
      // The top vertex exactly on line 1's centre: line 1 is not covered; the bottom edge on
      // line 3's centre: line 3 is.
      {"top vertex and bottom edge on centres",
       {{2.5f, 1.5f, 0}, {0.0f, 3.5f, 0}, {5.0f, 3.5f, 0}},
       {{1, 2}, {2, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
      // A flat top on a centre line: that line is left out; the bottom vertex on a centre
      // covers nothing of its line (left = right = 0).
      {"flat top on a centre",
       {{0.0f, 0.5f, 0}, {3.0f, 0.5f, 0}, {0.0f, 3.5f, 0}},
       {{0, 1}, {1, 1}, {0, 2}}},
      {"no centre inside", {{0.6f, 0.6f, 0}, {1.4f, 0.6f, 0}, {0.6f, 1.4f, 0}}, {}},
      // A triangle squashed to a line still covers the centres that lie on it.
      {"degenerate (a line)",
       {{0.0f, 0.0f, 0}, {4.0f, 4.0f, 0}, {2.0f, 2.0f, 0}},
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

// Draws triangles band by band as the first-hit buffers do (each triangle clipped to the band's
// rectangle, columns 0..width and lines a..a + lines, then scan-converted on the band's lines)
// and answers the raster positions of 0..width-1 x 0..height-1 that no triangle covered.
Pixels UncoveredAfterBands(const std::vector<std::array<RasterPoint, 3>>& tris, int width,
                           int height, int bandLines) {
  std::vector<char> covered(size_t(width) * size_t(height), 0);
  for (int a = 0; a < height; a += bandLines) {
    const int end = std::min(a + bandLines, height);
    const ClipRect band{0.0f, float(width), float(a), float(end)};
    for (const auto& t : tris) {
      RasterPoint fan[3 * CLIP_MAX_TRIANGLES];
      const int n = ClipTriangle(band, t.data(), fan);
      for (int i = 0; i < n; ++i)
        ScanTriangle(fan + 3 * i, a, end - 1, [&](int line, int k0, int k1) {
          for (int k = std::max(k0, 0); k <= std::min(k1, width - 1); ++k)
            covered[size_t(line) * size_t(width) + size_t(k)] = 1;
        });
    }
  }
  Pixels holes;
  for (int j = 0; j < height; ++j)
    for (int k = 0; k < width; ++k)
      if (!covered[size_t(j) * size_t(width) + size_t(k)]) holes.insert({k, j});
  return holes;
}

// Triangles that share edges cover every pixel centre of the region they tile, however the band
// edges cut those shared edges. The shared edges run through many pixel centres (integer
// directions from a pixel centre) and end far outside the raster, so that a cut computed
// differently from the two sides would miss centres lying on them.
TEST(ClipTriangle, EdgesSharedByTrianglesLeaveNoPixelUncoveredAcrossBands) {
  const int W = 96, H = 72;
  const RasterPoint c{40.5f, 30.5f, -1.0f};  // a pixel centre
  auto far = [&](int dx, int dy, float z) {
    // c + m (dx, dy): every point c + i (dx, dy) of the edge is a pixel centre.
    const float m = 4099.0f / float(std::max(std::abs(dx), std::abs(dy)));
    return RasterPoint{c.x + std::floor(m) * float(dx), c.y + std::floor(m) * float(dy), z};
  };
  // Directions with awkward slopes, counter-clockwise round c.
  const int dirs[][2] = {{7, 1},   {5, 3},   {1, 1},   {2, 7},  {-1, 5}, {-3, 4}, {-9, 2},
                         {-4, -1}, {-6, -7}, {-1, -3}, {2, -9}, {5, -4}, {11, -3}};
  const int nd = int(std::size(dirs));

  struct Case {
    const char* what;
    std::vector<std::array<RasterPoint, 3>> tris;
  };
  std::vector<Case> cases;
  {
    // Two triangles: a quadrilateral far larger than the raster, split along a diagonal of
    // slope 3/5 through c; the two walk the diagonal in opposite directions.
    const RasterPoint p = far(5, 3, -2.0f), q = far(-5, -3, -3.0f);
    const RasterPoint u = {-9000.0f, 9000.0f, -1.5f}, v = {9000.0f, -9000.0f, -2.5f};
    cases.push_back({"two triangles", {{p, q, u}, {q, p, v}}});
  }
  {
    // Many: a fan round c whose neighbours share the edges c-P_i; every other triangle starts at
    // another vertex, so the edges are walked in every combination of directions.
    Case fan{"fan of 13 triangles", {}};
    for (int i = 0; i < nd; ++i) {
      const RasterPoint p = far(dirs[i][0], dirs[i][1], -1.0f - 0.1f * float(i));
      const RasterPoint q =
          far(dirs[(i + 1) % nd][0], dirs[(i + 1) % nd][1], -1.0f - 0.1f * float((i + 1) % nd));
      if (i % 2)
        fan.tris.push_back({c, p, q});
      else
        fan.tris.push_back({q, c, p});
    }
    cases.push_back(fan);
  }
  for (const Case& cs : cases)
    for (const int lines : {1, 5, 7, 23, H}) {
      const Pixels holes = UncoveredAfterBands(cs.tris, W, H, lines);
      EXPECT_TRUE(holes.empty()) << cs.what << ", bands of " << lines << " lines: " << holes.size()
                                 << " pixels uncovered, first ("
                                 << (holes.empty() ? 0 : holes.begin()->first) << ", "
                                 << (holes.empty() ? 0 : holes.begin()->second) << ")";
    }
}

// The same through the camera: a floor much larger than the view reaching behind the eye, as two
// triangles and as a grid of many, cut by the frustum clipper, projected and drawn band by band.
// Every pixel whose centre ray meets the floor well below the horizon is covered.
TEST(ClipTriangle, FrustumClippedFloorLeavesNoPixelUncovered) {
  const int W = 160, H = 120;
  const float fov = 1.0471976f;  // 60 degrees across
  const double f = 0.5 * W / std::tan(0.5 * double(fov));
  FrustumClipper clipper;
  clipper.setRange(fov, 1.0f, 1.0f, 1e30f);
  clipper.setRaster(W, H, 1.0f);
  auto project = [&](const Point3& p) {
    return RasterPoint{float(0.5 * W + f * p.x / -p.z), float(0.5 * H - f * p.y / -p.z), p.z};
  };
  // Camera 7.3 units above the floor, looking down 20 degrees: the floor is y = -7.3 rotated.
  const double tilt = 0.349066, height = 7.3;
  const double cs = std::cos(tilt), sn = std::sin(tilt);
  auto toCamera = [&](double x, double depth) {  // floor point (x, depth ahead) in camera space
    const double y = -height;
    return Point3(float(x), float(y * cs + depth * sn), float(y * sn - depth * cs));
  };
  auto floorGrid = [&](int n, double extent) {
    std::vector<std::array<Point3, 3>> tris;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        auto at = [&](int a, int b) {
          return toCamera(-extent + 2 * extent * a / n + 0.37 * (a - b),
                          -extent + 2 * extent * b / n + 0.61 * a);
        };
        const Point3 p00 = at(i, j), p10 = at(i + 1, j), p01 = at(i, j + 1), p11 = at(i + 1, j + 1);
        if ((i + j) % 2) {
          tris.push_back({p00, p10, p11});
          tris.push_back({p00, p11, p01});
        } else {
          tris.push_back({p10, p11, p01});
          tris.push_back({p01, p00, p10});
        }
      }
    return tris;
  };
  struct Case {
    const char* what;
    int n;
    double extent;
  };
  const Case cases[] = {{"two triangles", 1, 3000.0}, {"grid of 128 triangles", 8, 2500.0}};
  for (const Case& cs_ : cases) {
    std::vector<std::array<RasterPoint, 3>> raster;
    for (const auto& t : floorGrid(cs_.n, cs_.extent)) {
      Point3 pieces[3 * (TriangleClipper::MAX_VERTICES - 2)];
      const int count = clipper.clipTriangle(t.data(), pieces);
      for (int p = 0; p < count; ++p)
        raster.push_back(
            {project(pieces[3 * p]), project(pieces[3 * p + 1]), project(pieces[3 * p + 2])});
    }
    for (const int lines : {1, 9, 40}) {
      const Pixels holes = UncoveredAfterBands(raster, W, H, lines);
      int missing = 0;
      for (const auto& [k, j] : holes) {
        // The centre ray (camera space) against the floor, in double.
        const double dx = (k + 0.5 - 0.5 * W) / f, dy = (0.5 * H - (j + 0.5)) / f;
        // Floor: points with y cos + z sin = -height (the plane's normal is (0, cs, sn)).
        const double den = dy * cs - sn;
        if (den >= -0.05) continue;  // at or near the horizon
        const double t = -height / den;
        if (t * std::sqrt(dx * dx + dy * dy + 1) < 1500.0) ++missing;
      }
      EXPECT_EQ(missing, 0) << cs_.what << ", bands of " << lines << " lines";
    }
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
