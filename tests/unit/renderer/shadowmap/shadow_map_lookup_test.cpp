// The shadow-map lookups over maps written by hand: the lit rule and its equality cases, empty
// texels, the map's borders (neighbourhoods moved inside, windows counting missing texels as
// lit, texels and lines outside the map shadowed), the integer line and its depth walk, the
// window's depth slopes, and a generator without a map.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "sampling/shadow_map_generator.h"
#include "sampling/zbuffer_renderer.h"
#include "scene/render_light.h"

namespace veltra {
namespace {

constexpr float kEmpty = -1.0e30f;  // what a texel no surface reached holds

// A generator of a size x size map whose stored light-space depths the test writes (the light
// looks down -z: a surface at distance d in front of it is stored as -d).
struct HandMap {
  HandMap(int size, float bias, float filter) : size(size) {
    r.rc.shadows = 1;
    g = new ShadowMapGeneratorImpl(r.state);
    LightState ls;
    ls.type = SPOT_LGT;
    LightRendContext rc(&r);
    g->Update(ls, rc, Matrix3(), size, 1.0f, 1.0f, bias, filter, 0);
    Fill(kEmpty);
    g->mapReady = 1;
  }
  ~HandMap() { g->Release(); }
  void Fill(float depth) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) Set(x, y, depth);
  }
  void Set(int x, int y, float depth) {
    g->zbuffer->pixelDepth[size_t(y) * size_t(size) + size_t(x)] = depth;
  }
  int size;
  RaytraceRenderer r;
  ShadowMapGeneratorImpl* g = nullptr;
};

TEST(ShadowMapLookups, PointAtTheStoredDepthMinusTheBias) {
  // A surface 10 in front of the light everywhere, bias 0.5. The lookups take distances, so a
  // point at light-space depth -10 - 0.5 (the stored depth minus the bias) is at distance 10.5.
  HandMap m(8, 0.5f, 3.0f);
  m.Fill(-10.0f);
  struct Case {
    float distance;
    int texel;
    float window, neighbours, line;
  } cases[] = {
      {10.5f, 0, 0.0f, 1.0f, 1.0f},  // the equality: lit for texel and window only
      {10.4f, 0, 0.0f, 0.0f, 0.0f},  // nearer than surface + bias: lit everywhere
      {10.0f, 0, 0.0f, 0.0f, 0.0f},  // on the surface itself: the bias keeps it lit
      {3.0f, 0, 0.0f, 0.0f, 0.0f},   // in front of the surface
      {10.6f, 1, 1.0f, 1.0f, 1.0f},  // behind the surface beyond the bias
      {50.0f, 1, 1.0f, 1.0f, 1.0f},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(m.g->SampleTexel(4, 4, c.distance), c.texel) << "case " << i;
    EXPECT_FLOAT_EQ(m.g->SampleWindow(4.5f, 4.5f, c.distance, 0, 0), c.window) << "case " << i;
    EXPECT_FLOAT_EQ(m.g->SampleNeighbours(4, 4, c.distance, 1), c.neighbours) << "case " << i;
    EXPECT_FLOAT_EQ(m.g->SampleNeighbours(4, 4, c.distance, 0), c.neighbours) << "case " << i;
    EXPECT_FLOAT_EQ(m.g->SampleLine(2, 3, c.distance, 6, 5, c.distance), c.line) << "case " << i;
  }
}

TEST(ShadowMapLookups, EmptyTexelsLetEveryPointThrough) {
  HandMap m(8, 1.0f, 4.0f);
  for (float distance : {0.0f, 1.0f, 1e6f, 1e29f}) {
    EXPECT_EQ(m.g->SampleTexel(3, 3, distance), 0) << distance;
    EXPECT_FLOAT_EQ(m.g->SampleWindow(3.5f, 3.5f, distance, 0, 0), 0.0f) << distance;
    EXPECT_FLOAT_EQ(m.g->SampleNeighbours(3, 3, distance, 1), 0.0f) << distance;
    EXPECT_FLOAT_EQ(m.g->SampleLine(1, 1, distance, 6, 2, distance), 0.0f) << distance;
  }
}

TEST(ShadowMapLookups, NeighbourhoodsAtTheBorderMoveInside) {
  // One occluding texel next to the border. A neighbourhood moved onto texel 1 (or size - 2)
  // meets it once; one left on the border would meet texels outside the map (shadowed) instead.
  const int size = 8;
  struct Case {
    int occluderX, occluderY;  // the only texel with a surface (distance 1)
    int x, y, wide;
    float expected;
  } cases[] = {
      {1, 1, 0, 0, 1, 1.0f / 8},                               // corner: centre (1, 1)
      {1, 1, 1, 1, 1, 1.0f / 8},   {6, 6, 7, 7, 1, 1.0f / 8},  // centre (size - 2, size - 2)
      {6, 6, 20, 30, 1, 1.0f / 8},                             // beyond the border: also size - 2
      {1, 3, 0, 3, 0, 1.0f / 4},  // left border, four texels: centre (1, 3)
      {4, 6, 4, 7, 0, 1.0f / 4},  // bottom border: centre (4, 6)
      {3, 3, 3, 3, 1, 1.0f / 8},  // inside: unchanged
      {2, 3, 3, 3, 1, 0.0f},      // (x - 1, y) is not among the eight
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    HandMap m(size, 0.0f, 1.0f);
    m.Set(c.occluderX, c.occluderY, -1.0f);
    EXPECT_FLOAT_EQ(m.g->SampleNeighbours(c.x, c.y, 5.0f, c.wide), c.expected) << "case " << i;
  }
}

TEST(ShadowMapLookups, WindowsCountMissingTexelsAsLit) {
  // Every texel holds a surface in front of the point: inside the map the window is shadowed
  // throughout, and each missing texel of a window reaching past the border counts as lit.
  HandMap m(8, 0.0f, 4.0f);  // window offsets -2..1
  m.Fill(-1.0f);
  struct Case {
    float x, y, expected;
  } cases[] = {
      {4.5f, 4.5f, 1.0f},        // texels 2..5 both ways
      {0.5f, 4.5f, 12.0f / 16},  // x - 2 is off the map; x - 1 = -0.5 truncates to column 0
      {0.5f, 0.5f, 9.0f / 16},   // one column and one line off the map
      {7.5f, 4.5f, 12.0f / 16},  // column 8 is off the map
      {8.5f, 4.5f, 8.0f / 16},   // columns 6 and 7 on the map, 8 and 9 not
      {-10.0f, 4.5f, 0.0f},      // wholly off the map
      {4.5f, 1e30f, 0.0f},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FLOAT_EQ(m.g->SampleWindow(cases[i].x, cases[i].y, 5.0f, 0, 0), cases[i].expected)
        << "case " << i;
}

TEST(ShadowMapLookups, TexelsAndLinesOutsideTheMapAreShadowed) {
  // An empty map lets every point through on the map; off the map nothing is lit.
  HandMap m(8, 1.0f, 1.0f);
  struct TexelCase {
    int x, y, expected;
  } texels[] = {{3, 3, 0}, {0, 0, 0},  {7, 7, 0}, {-1, 3, 1},
                {8, 3, 1}, {3, -1, 1}, {3, 8, 1}, {-2147483647, 0, 1}};
  for (size_t i = 0; i < std::size(texels); ++i)
    EXPECT_EQ(m.g->SampleTexel(texels[i].x, texels[i].y, 2.0f), texels[i].expected)
        << "texel case " << i;
  struct LineCase {
    int x1, y1, x2, y2;
    float expected;
  } lines[] = {
      {-2, 3, 1, 3, 0.5f},  // texels -2, -1 off the map, 0, 1 on it
      {6, 2, 9, 2, 0.5f},
      {-5, -5, -1, -1, 1.0f},                                        // wholly outside
      {-1, -1, -1, -1, 1.0f},                                        // one texel, outside
      {2, 2, 2, 2, 0.0f},                                            // one texel, inside
      {-2000000000, 3, 2000000000, 3, 1.0f - 8.0f / 4000000001.0f},  // a long line: 8 lit texels
  };
  for (size_t i = 0; i < std::size(lines); ++i) {
    const LineCase& c = lines[i];
    EXPECT_FLOAT_EQ(m.g->SampleLine(c.x1, c.y1, 2.0f, c.x2, c.y2, 2.0f), c.expected)
        << "line case " << i;
  }
}

TEST(ShadowMapLookups, LineWalksTheIntegerLineAndItsDepth) {
  // The texels of the line from (1, 1) to (6, 3), both ends included.
  const std::vector<std::pair<int, int>> onLine = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}};
  {
    // Occluders exactly on the line shadow all of it, in either direction.
    HandMap m(8, 0.0f, 1.0f);
    for (auto [x, y] : onLine) m.Set(x, y, -1.0f);
    EXPECT_FLOAT_EQ(m.g->SampleLine(1, 1, 5.0f, 6, 3, 5.0f), 1.0f);
    EXPECT_FLOAT_EQ(m.g->SampleLine(6, 3, 5.0f, 1, 1, 5.0f), 1.0f);
  }
  {
    // Occluders on every other texel of the rectangle it crosses leave it lit.
    HandMap m(8, 0.0f, 1.0f);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 8; ++x)
        if (std::find(onLine.begin(), onLine.end(), std::make_pair(x, y)) == onLine.end())
          m.Set(x, y, -1.0f);
    EXPECT_FLOAT_EQ(m.g->SampleLine(1, 1, 5.0f, 6, 3, 5.0f), 0.0f);
    // A steep line (y major) through the same map meets the occluders.
    EXPECT_GT(m.g->SampleLine(1, 0, 5.0f, 3, 4, 5.0f), 0.0f);
  }
  {
    // The distance moves from z1 to z2 in equal steps: 5, 7, ..., 15 against a surface at 10
    // (strict rule: 11, 13 and 15 are shadowed).
    HandMap m(8, 0.0f, 1.0f);
    m.Fill(-10.0f);
    EXPECT_FLOAT_EQ(m.g->SampleLine(1, 1, 5.0f, 6, 3, 15.0f), 0.5f);
    EXPECT_FLOAT_EQ(m.g->SampleLine(1, 1, 5.0f, 6, 1, 10.0f), 1.0f / 6);  // only the end equals
    // One texel is tested at z1 alone.
    EXPECT_FLOAT_EQ(m.g->SampleLine(4, 4, 5.0f, 4, 4, 15.0f), 0.0f);
    EXPECT_FLOAT_EQ(m.g->SampleLine(4, 4, 15.0f, 4, 4, 5.0f), 1.0f);
  }
}

TEST(ShadowMapLookups, WindowDepthFollowsTheSlopes) {
  // A 2 x 2 window on a map of 8: u and v take -1/8 and 0. A surface at 10, no bias.
  HandMap m(8, 0.0f, 2.0f);
  m.Fill(-10.0f);
  struct Case {
    float z, xslope, yslope, expected;
  } cases[] = {
      {10.0f, 0, 0, 0.0f},        {10.5f, 0, 0, 1.0f},
      {10.5f, 8.0f, 0, 0.5f},      // the first column compares 9.5
      {10.5f, 0, 8.0f, 0.5f},      // the first line compares 9.5
      {10.5f, 8.0f, 8.0f, 0.25f},  // only the last texel compares 10.5
      {9.5f, -8.0f, 0, 0.5f},      // the first column compares 10.5
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_FLOAT_EQ(m.g->SampleWindow(4.5f, 4.5f, c.z, c.xslope, c.yslope), c.expected)
        << "case " << i;
  }
}

TEST(ShadowMapLookups, FilterSizeSetsTheWindow) {
  // A single occluding texel under a point behind it: the window's side is the filter size
  // (below one texel: one), so the shadowed fraction is 1 / side².
  struct Case {
    float filter, expected;
  } cases[] = {{1.0f, 1.0f},     {0.0f, 1.0f},      {-3.0f, 1.0f},    {2.0f, 0.25f},
               {3.0f, 1.0f / 9}, {4.0f, 1.0f / 16}, {5.0f, 1.0f / 25}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    HandMap m(16, 0.0f, cases[i].filter);
    m.Set(8, 8, -1.0f);
    EXPECT_NEAR(m.g->SampleWindow(8.5f, 8.5f, 5.0f, 0, 0), cases[i].expected, 1e-6f)
        << "case " << i;
  }
}

TEST(ShadowMapLookups, NoMapMeansNoShadow) {
  // Before its map is rendered (or with the map size 0) a generator shadows nothing and maps no
  // point.
  for (int size : {8, 0}) {
    HandMap m(8, 0.0f, 1.0f);
    if (size == 0) {
      LightState ls;
      LightRendContext rc(&m.r);
      m.g->Update(ls, rc, Matrix3(), 0, 1.0f, 1.0f, 0.0f, 1.0f, 0);
      EXPECT_TRUE(m.r.shadowCameras.empty()) << "a map of size 0 leaves the table";
    } else {
      m.Fill(-1.0f);
    }
    m.g->mapReady = 0;
    float x, y, z;
    EXPECT_FALSE(m.g->ProjectToMap(Point3(0, 0, -5), x, y, z)) << size;
    EXPECT_EQ(m.g->SampleTexel(3, 3, 5.0f), 0) << size;
    EXPECT_FLOAT_EQ(m.g->SampleWindow(3.5f, 3.5f, 5.0f, 0, 0), 0.0f) << size;
    EXPECT_FLOAT_EQ(m.g->SampleNeighbours(3, 3, 5.0f, 1), 0.0f) << size;
    EXPECT_FLOAT_EQ(m.g->SampleLine(1, 1, 5.0f, 5, 5, 5.0f), 0.0f) << size;
  }
}

}  // namespace
}  // namespace veltra
