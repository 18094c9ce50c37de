/*
 * Checks FogAtmos by shading a straight segment over a red surface and comparing the resulting
 * colour and transmittance with worked values. Shade updates both in place, so the helper resets
 * them before each call. The cases cover linear fog between a near and a far range, exponential
 * fog, and background segments, which have a switch of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/builtin/fog.h"
#include "veltra_test/shade_context.h"

namespace {

using veltra::test::ExpectColorNear;
using veltra::test::TestShadeContext;

// Shades the segment from the origin along -z of the given length over a red surface.
void Segment(FogAtmos& fog, TestShadeContext& sc, float len, Color& c, Color& t, BOOL isBG = 0) {
  c = Color(1, 0, 0);
  t = Color(1, 1, 1);
  fog.Shade(sc, Point3(0, 0, 0), Point3(0, 0, -len), c, t, isBG);
}

TEST(FogAtmos, LinearFogByTheSegmentsLength) {
  FogAtmos fog;
  fog.color = Color(0, 0, 1);
  fog.density = 0.8f, fog.nearFrac = 0.25f, fog.farFrac = 1.0f;
  TestShadeContext sc;
  sc.nearRange = 100, sc.farRange = 300;
  struct Case {
    float len, fog;
  } cases[] = {{50, 0.2f}, {100, 0.2f}, {200, 0.5f}, {300, 0.8f}, {1000, 0.8f}};
  // The fraction runs from 0.25 at 100 to 1 at 300 and is held outside that range. At 200 it is
  // 0.625, and times the density 0.8 that gives 0.5.
  for (const Case& c : cases) {
    Color col, tr;
    Segment(fog, sc, c.len, col, tr);
    ExpectColorNear(col, Color(1 - c.fog, 0, c.fog), 1e-5f, "length " + std::to_string(c.len));
    ExpectColorNear(tr, Color(1 - c.fog, 1 - c.fog, 1 - c.fog), 1e-5f,
                    "length " + std::to_string(c.len));
  }
  // Without ranges from the camera the fog's own ranges hold.
  sc.nearRange = sc.farRange = 0;
  fog.nearRange = 0, fog.farRange = 1000, fog.nearFrac = 0;
  Color col, tr;
  Segment(fog, sc, 500, col, tr);
  // 500 is halfway from 0 to 1000, so the fog is 0.5 * 0.8 = 0.4.
  EXPECT_NEAR(tr.r, 1 - 0.4f, 1e-5f);
  fog.useCameraRanges = false;
  sc.nearRange = 0, sc.farRange = 100;
  Segment(fog, sc, 500, col, tr);
  EXPECT_NEAR(tr.r, 1 - 0.4f, 1e-5f) << "camera ranges ignored when asked";
}

TEST(FogAtmos, ExponentialFogAttenuatesMultiplicativelyAlongTheSegment) {
  FogAtmos fog;
  fog.exponential = true;
  fog.density = 0.5f, fog.farFrac = 1.0f;
  TestShadeContext sc;
  sc.farRange = 200;
  Color col, whole, half;
  Segment(fog, sc, 200, col, whole);
  EXPECT_NEAR(whole.r, 0.5f, 1e-5f) << "the far range's fog";
  // Two halves in a row let through as much as the whole segment.
  Segment(fog, sc, 100, col, half);
  // Each half lets through about 0.707, the square root of 0.5.
  EXPECT_NEAR(half.r * half.r, whole.r, 1e-5f);
  Segment(fog, sc, 0, col, half);
  EXPECT_EQ(half, Color(1, 1, 1)) << "no length, no fog";
}

TEST(FogAtmos, BackgroundIsFoggedOnlyWhenAsked) {
  FogAtmos fog;
  fog.color = Color(1, 1, 1);
  fog.density = 0.6f;
  TestShadeContext sc;
  Color col, tr;
  Segment(fog, sc, 1e10f, col, tr, 1);
  EXPECT_NEAR(tr.r, 0.4f, 1e-5f);
  // The colour mixes 0.4 of red with 0.6 of the white fog.
  ExpectColorNear(col, Color(1, 0.6f, 0.6f), 1e-5f, "background");
  fog.fogBackground = false;
  Segment(fog, sc, 1e10f, col, tr, 1);
  EXPECT_EQ(tr, Color(1, 1, 1));
  EXPECT_EQ(col, Color(1, 0, 0));
  fog.exponential = true;
  fog.fogBackground = true;
  Segment(fog, sc, 1e10f, col, tr, 1);
  EXPECT_EQ(tr, Color(0, 0, 0)) << "exponential fog hides the background";
}

}  // namespace
