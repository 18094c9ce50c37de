/*
 * Checks the checker and noise maps by filling in a test shade context and comparing the colour or
 * bump that comes back. The checker cases vary the texture coordinates and the footprint; the
 * noise cases vary the object-space point. Map and context keep their settings through a test, so
 * later checks build on earlier ones unless a value is set again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/builtin/maps.h"
#include "veltra_test/shade_context.h"

namespace {

using veltra::test::ConstantMap;
using veltra::test::ExpectColorNear;
using veltra::test::TestShadeContext;

// Half a tile makes one square, and a square whose u and v indices add up to an even number takes
// color1. At u -0.25 the index is floor(-0.5) = -1, odd together with v's 0, so color2 is due;
// truncating towards zero would give color1.
TEST(CheckerTex, TwoByTwoSquaresPerTile) {
  CheckerTex m;
  m.color1 = Color(1, 0, 0);
  m.color2 = Color(0, 0, 1);
  struct Case {
    float u, v, tiling;
    Color expected;
  } cases[] = {
      {0.25f, 0.25f, 1, {1, 0, 0}},   {0.75f, 0.25f, 1, {0, 0, 1}}, {0.25f, 0.75f, 1, {0, 0, 1}},
      {0.75f, 0.75f, 1, {1, 0, 0}},   {1.25f, 0.25f, 1, {1, 0, 0}}, {-0.25f, 0.25f, 1, {0, 0, 1}},
      {0.375f, 0.125f, 2, {0, 0, 1}},  // u 0.75 after tiling
  };
  for (const Case& c : cases) {
    TestShadeContext sc;
    m.uv.uTiling = m.uv.vTiling = c.tiling;
    sc.uvw[0] = Point3(c.u, c.v, 0);
    ExpectColorNear(Color(m.EvalColor(sc)), c.expected, 1e-6f,
                    std::to_string(c.u) + "," + std::to_string(c.v));
  }
}

TEST(CheckerTex, FootprintAndBlurAverageTheSquares) {
  CheckerTex m;
  TestShadeContext sc;
  sc.uvw[0] = Point3(0.25f, 0.25f, 0);
  sc.duvw[0] = Point3(2, 2, 0);
  EXPECT_NEAR(m.EvalColor(sc).r, 0.5f, 1e-5f)
      << "a footprint of whole tiles sees both colours equally";
  sc.filterMaps = 0;
  EXPECT_EQ(m.EvalColor(sc).r, 0.0f) << "unfiltered";
  // Blur softens an edge: just beside it the colours mix, far from it they do not.
  m.blur = 1;
  // filterMaps is still 0, so the mixing comes from blur alone; u 0.49 lies 0.01 inside the first
  // square, whose red is 0.
  sc.uvw[0] = Point3(0.49f, 0.25f, 0);
  float nearEdge = m.EvalColor(sc).r;
  EXPECT_GT(nearEdge, 0.3f);
  EXPECT_LT(nearEdge, 0.5f);
  // A sub-map stands in for its colour.
  m.blur = 0;
  m.SetSubTexmap(1, new ConstantMap(AColor(0, 1, 0, 1)));
  sc.uvw[0] = Point3(0.75f, 0.25f, 0);
  ExpectColorNear(Color(m.EvalColor(sc)), Color(0, 1, 0), 1e-6f, "sub-map");
  EXPECT_EQ(m.Requirements(0), MTLREQ_UV);
}

TEST(NoiseTex, SolidNoiseFromTheObjectPoint) {
  NoiseTex m;
  m.size = 10;
  TestShadeContext sc;
  EXPECT_EQ(m.Requirements(0), MTLREQ_XYZ);
  float lo = 1, hi = 0;
  for (int i = 0; i < 500; ++i) {
    sc.pobj = Point3(i * 1.37f, i * 0.71f, i * -2.13f);
    float v = m.EvalColor(sc).r;
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  // These two bounds catch noise that stays within its range but bunches around the middle.
  EXPECT_LT(lo, 0.3f);
  EXPECT_GT(hi, 0.7f);
  // The same point gives the same value; texture coordinates do not matter to a solid map.
  sc.pobj = Point3(3.3f, 4.4f, 5.5f);
  float a = m.EvalColor(sc).r;
  sc.uvw[0] = Point3(0.9f, 0.1f, 0);
  EXPECT_EQ(m.EvalColor(sc).r, a);
  // Nearby points are close (continuous), the colours are the two ends.
  sc.pobj = Point3(3.31f, 4.4f, 5.5f);
  EXPECT_NEAR(m.EvalColor(sc).r, a, 0.02f);
  m.color1 = Color(1, 0, 0), m.color2 = Color(0, 0, 1);
  AColor c = m.EvalColor(sc);
  // A linear mix gives (1 - v, 0, v), so red and blue add up to 1 for every v.
  EXPECT_NEAR(c.r + c.b, 1.0f, 1e-5f);
}

TEST(NoiseTex, KindsAndPhase) {
  TestShadeContext sc;
  sc.pobj = Point3(12.3f, -4.5f, 6.7f);
  // Each call builds a fresh map, so only the kind and phase differ between the values.
  auto value = [&](NoiseTex::Kind k, float phase) {
    NoiseTex m;
    m.kind = k;
    m.phase = phase;
    return m.EvalColor(sc).r;
  };
  float regular = value(NoiseTex::Kind::Regular, 0), fractal = value(NoiseTex::Kind::Fractal, 0),
        turbulence = value(NoiseTex::Kind::Turbulence, 0);
  EXPECT_NE(regular, fractal);
  EXPECT_NE(fractal, turbulence);
  EXPECT_NEAR(value(NoiseTex::Kind::Regular, 0.001f), regular, 0.01f)
      << "the phase animates smoothly";
  EXPECT_NE(value(NoiseTex::Kind::Regular, 1.0f), regular) << "a whole phase is a new pattern";
  // A bump from the noise's slope.
  NoiseTex m;
  m.size = 5;
  sc.camToObj = Matrix3();
  EXPECT_GT(m.EvalNormalPerturb(sc).Length(), 0.0f);
}

}  // namespace
