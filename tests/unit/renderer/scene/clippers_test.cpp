// The camera's clippers: the near plane at z = -0.1 (one or two triangles out) and the view
// frustum (a polygon that keeps exactly the part of the triangle inside the view).
#include "scene/clippers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace veltra {
namespace {

struct Tri {
  Point3 v[3];
};

// Whether p (in the plane of triangle a, b, c) lies inside it, edges included.
bool inTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
  const Point3 n = (b - a) ^ (c - a);
  const float eps = -1e-5f * n.LengthSquared();
  return (((b - a) ^ (p - a)) % n) >= eps && (((c - b) ^ (p - b)) % n) >= eps &&
         (((a - c) ^ (p - c)) % n) >= eps;
}

bool inFan(const Point3& p, const Point3* fan, int triangles) {
  for (int t = 0; t < triangles; ++t)
    if (inTriangle(p, fan[3 * t], fan[3 * t + 1], fan[3 * t + 2])) return true;
  return false;
}

TEST(NearPlaneClipper, OneOrTwoTrianglesInFrontOfTheNearPlane) {
  NearPlaneClipper clip;
  clip.setRange(1.0f, 2.0f, 5.0f, -100.0f);
  EXPECT_EQ(clip.nearValue, 0.1f);
  EXPECT_EQ(clip.farValue, 1e30f);

  struct Case {
    const char* name;
    Tri tri;
    int triangles;
  };
  const Case cases[] = {
      {"wholly in front", {{Point3(0, 0, -1), Point3(1, 0, -2), Point3(0, 1, -3)}}, 1},
      {"one vertex behind", {{Point3(0, 0, -1), Point3(1, 0, 2), Point3(0, 1, -3)}}, 2},
      {"two vertices behind", {{Point3(0, 0, -1), Point3(1, 0, 2), Point3(0, 1, 0.5f)}}, 1},
      {"wholly behind the eye", {{Point3(0, 0, 1), Point3(1, 0, 2), Point3(0, 1, 0.5f)}}, 0},
      {"between the eye and the plane",
       {{Point3(0, 0, -0.05f), Point3(1, 0, -0.01f), Point3(0, 1, 0)}},
       0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Point3 out[3 * (TriangleClipper::MAX_VERTICES - 2)];
    const int n = clip.clipTriangle(c.tri.v, out);
    EXPECT_EQ(n, c.triangles) << "case " << i << " " << c.name;
    for (int k = 0; k < 3 * n; ++k) EXPECT_LE(out[k].z, -0.1f) << "case " << i << " vertex " << k;
    // Points of the triangle in front of the plane are covered by the pieces.
    for (float u = 0.05f; u < 1.0f; u += 0.15f)
      for (float v = 0.05f; u + v < 1.0f; v += 0.15f) {
        const Point3 p = c.tri.v[0] + (c.tri.v[1] - c.tri.v[0]) * u + (c.tri.v[2] - c.tri.v[0]) * v;
        if (p.z < -0.1001f) {
          EXPECT_TRUE(inFan(p, out, n)) << "case " << i << " at " << u << "," << v;
        }
      }
  }

  // A whole triangle comes out unchanged.
  const Tri front{{Point3(0, 0, -1), Point3(1, 0, -2), Point3(0, 1, -3)}};
  Point3 poly[TriangleClipper::MAX_VERTICES];
  int whole = 0;
  ASSERT_EQ(clip.clip(front.v, 3, poly, &whole), 3);
  EXPECT_EQ(whole, 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(poly[k], front.v[k]);
  const Tri cut{{Point3(0, 0, -1), Point3(1, 0, 2), Point3(0, 1, -3)}};
  clip.clip(cut.v, 3, poly, &whole);
  EXPECT_EQ(whole, 0);
}

TEST(FrustumClipper, RangeFromTheView) {
  FrustumClipper clip;
  clip.setRange(1.5707963f, 0.75f, 0.5f, -200.0f);
  EXPECT_EQ(clip.nearValue, -0.5f);
  EXPECT_EQ(clip.farValue, -200.0f);
  EXPECT_NEAR(clip.tanX, 1.0f, 1e-6f);
  EXPECT_NEAR(clip.tanY, 0.75f, 1e-6f);
  // The signs of hither and yon do not matter.
  clip.setRange(1.0f, 1.0f, -0.5f, 200.0f);
  EXPECT_EQ(clip.nearValue, -0.5f);
  EXPECT_EQ(clip.farValue, -200.0f);
  // A portrait raster opens the vertical planes to its top edge: tan(fov/2)·H/(W·a).
  clip.setRange(1.5707963f, 1.0f, 0.1f, -1e30f);
  clip.setRaster(48, 64, 1.0f);
  EXPECT_NEAR(clip.tanY, 64.0f / 48.0f, 1e-5f);
  // A hither of 0 keeps the near plane off the eye.
  clip.setRange(1.0f, 1.0f, 0.0f, -1e30f);
  EXPECT_LT(clip.nearPlane, 0.0f);
}

TEST(FrustumClipper, CutPolygonsStayInsideAndKeepTheInsidePart) {
  FrustumClipper clip;
  const float tanX = 1.0f, tanY = 0.75f, nearZ = -0.5f, farZ = -50.0f;
  clip.setRange(1.5707963f, 0.75f, 0.5f, 50.0f);
  auto inside = [&](const Point3& p, float eps) {
    const float d = -p.z;
    return p.z <= nearZ + eps && p.z >= farZ - eps && std::fabs(p.x) <= tanX * d + eps &&
           std::fabs(p.y) <= tanY * d + eps;
  };
  struct Case {
    const char* name;
    Tri tri;
    bool whole, empty;
  };
  const Case cases[] = {
      {"inside", {{Point3(0, 0, -2), Point3(1, 0, -3), Point3(0, 1, -4)}}, true, false},
      {"across the right side",
       {{Point3(0, 0, -2), Point3(6, 0, -2), Point3(0, 1, -3)}},
       false,
       false},
      {"across every side",
       {{Point3(-9, -9, -3), Point3(9, -9, -3), Point3(0, 9, -3)}},
       false,
       false},
      {"across the near plane and behind the eye",
       {{Point3(0, 0, -3), Point3(0.5f, 0, 1), Point3(0, 0.5f, -3)}},
       false,
       false},
      {"across the far plane",
       {{Point3(0, 0, -10), Point3(1, 0, -80), Point3(0, 1, -20)}},
       false,
       false},
      {"wholly left of the view",
       {{Point3(-9, 0, -2), Point3(-8, 0, -3), Point3(-9, 1, -2)}},
       false,
       true},
      {"wholly behind the eye", {{Point3(0, 0, 1), Point3(1, 0, 2), Point3(0, 1, 3)}}, false, true},
      {"beyond the far plane",
       {{Point3(0, 0, -60), Point3(1, 0, -70), Point3(0, 1, -80)}},
       false,
       true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string what = "case " + std::to_string(i) + " " + c.name;
    Point3 poly[TriangleClipper::MAX_VERTICES];
    int whole = -1;
    const int n = clip.clip(c.tri.v, 3, poly, &whole);
    if (c.empty) {
      EXPECT_EQ(n, 0) << what;
      continue;
    }
    ASSERT_GE(n, 3) << what;
    EXPECT_EQ(whole, c.whole ? 1 : 0) << what;
    for (int k = 0; k < n; ++k) EXPECT_TRUE(inside(poly[k], 1e-4f)) << what << " vertex " << k;
    // Every sampled point of the triangle inside the frustum lies in the polygon's fan.
    Point3 fan[3 * (TriangleClipper::MAX_VERTICES - 2)];
    const int triangles = clip.clipTriangle(c.tri.v, fan);
    EXPECT_EQ(triangles, n - 2) << what;
    for (float u = 0.02f; u < 1.0f; u += 0.07f)
      for (float v = 0.02f; u + v < 1.0f; v += 0.07f) {
        const Point3 p = c.tri.v[0] + (c.tri.v[1] - c.tri.v[0]) * u + (c.tri.v[2] - c.tri.v[0]) * v;
        if (inside(p, -1e-3f)) {
          EXPECT_TRUE(inFan(p, fan, triangles)) << what << " at " << u << "," << v;
        }
      }
  }
}

TEST(TriangleClipper, OutcodesAgreeWithWhatClipKeeps) {
  // Random triangles about the view: a triangle whose vertices all answer 0 comes through whole,
  // one whose vertices share a plane's bit is rejected; a vertex answering 0 lies in the volume.
  FrustumClipper frustum;
  frustum.setRange(1.2f, 0.75f, 0.5f, 60.0f);
  NearPlaneClipper nearPlane;
  nearPlane.setRange(0, 0, 0, 0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const TriangleClipper* clip : {static_cast<const TriangleClipper*>(&frustum),
                                      static_cast<const TriangleClipper*>(&nearPlane)}) {
    int whole = 0, rejected = 0, cut = 0;
    for (int i = 0; i < 3000; ++i) {
      Point3 t[3];
      int all = ~0, any = 0;
      const Point3 centre(30 * u(rng), 30 * u(rng), -25 + 30 * u(rng));
      for (Point3& p : t) {
        p = centre + Point3(6 * u(rng), 6 * u(rng), 6 * u(rng));
        const int code = clip->outcode(p);
        all &= code;
        any |= code;
      }
      Point3 out[TriangleClipper::MAX_VERTICES];
      int unchanged = -1;
      const int n = clip->clip(t, 3, out, &unchanged);
      const std::string what = std::string(clip->isNearPlane() ? "near plane" : "frustum") +
                               " triangle " + std::to_string(i);
      if (any == 0) {
        EXPECT_EQ(unchanged, 1) << what;
        ++whole;
      } else {
        EXPECT_EQ(unchanged, 0) << what;
      }
      if (all != 0) {
        EXPECT_EQ(n, 0) << what;
        ++rejected;
      } else if (any != 0 && n > 0) {
        ++cut;
      }
    }
    // The sample reaches every kind.
    EXPECT_GT(whole, 50);
    EXPECT_GT(rejected, 50);
    EXPECT_GT(cut, 50);
  }
}

}  // namespace
}  // namespace veltra
