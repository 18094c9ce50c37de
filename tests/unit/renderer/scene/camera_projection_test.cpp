// Camera projections: primary rays of every camera type at their edge cases, raster -> ray ->
// raster round trips, buffer resolution, parallel scales, the render context's view direction
// and the depth-of-field lens.
#include "scene/camera_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/raytrace_renderer.h"

namespace veltra {
namespace {

constexpr double kPi = 3.14159265358979;

// A camera of the given type on a W x H raster; F from a horizontal fov in degrees.
struct CamSetup {
  int type = Standard;
  int W = 64, H = 48;
  float fovDeg = 90.0f;
  float aspect = 1.0f;
  int K = 1;
  int supersampling = 0;
  float viewFov = 1.2f;
};

std::unique_ptr<CameraProjection> makeCamera(RaytraceRenderer& r, const CamSetup& s) {
  auto cam = std::make_unique<CameraProjection>(&r.view(), s.viewFov, "TestCam", 0);
  cam->type = s.type;
  const float F = 1.0f / std::tan(0.5f * s.fovDeg * float(kPi) / 180.0f);
  cam->setupFrame(s.W, s.H, F, s.aspect, 1.0f, 1.0f, s.K, s.supersampling);
  return cam;
}

void expectNear(const Point3& got, const Point3& want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

Point3 unit(double x, double y, double z) {
  const double l = std::sqrt(x * x + y * y + z * z);
  return Point3(float(x / l), float(y / l), float(z / l));
}

TEST(CameraProjection, RaysAtTheEdgeCasesOfEveryType) {
  // Spherical radius-to-angle mapping at r = 1 (top of the circle: alpha = 90 degrees).
  const double beta1 = 0.25674 - 0.09439 + 1.411269;
  const Point3 none(99, 99, 99);  // marks "no ray expected"
  struct Case {
    const char* name;
    CamSetup setup;
    int ss;
    float x, y;
    Point3 dir;
    std::function<void(RaytraceRenderer&)> prepare = nullptr;
  };
  const std::vector<Case> cases = {
      {"standard centre", {Standard}, 0, 32, 24, Point3(0, 0, -1)},
      // At the left edge X = -tan(fov / 2).
      {"standard left edge", {Standard, 64, 48, 60}, 0, 0, 24, unit(-std::tan(kPi / 6), 0, -1)},
      {"standard top edge", {Standard, 64, 48, 90}, 0, 32, 0, unit(0, 48.0 / 64.0, -1)},
      {"standard pixel aspect 2", {Standard, 64, 48, 90, 2.0f}, 0, 32, 0, unit(0, 0.375, -1)},
      {"fisheye corner", {Fisheye, 100, 100}, 0, 0.5f, 0.5f, none},
      {"spherical corner", {Spherical, 100, 100}, 0, 0.5f, 0.5f, none},
      // r = 1 exactly (A = 0, B = 1) is inside.
      {"fisheye r = 1", {Fisheye, 100, 100}, 0, 50, -1, Point3(0, std::sin(1.2f), -std::cos(1.2f))},
      {"spherical r = 1",
       {Spherical, 100, 100},
       0,
       50,
       -1,
       unit(0, std::sin(beta1), -std::cos(beta1))},
      {"fisheye r = 0", {Fisheye, 100, 100}, 0, 50, 49, Point3(0, 0, -1)},
      // The bottom of the circle: still a fisheye ray, but below the spherical cut-off.
      {"fisheye bottom r = 1",
       {Fisheye, 100, 100},
       0,
       50,
       99,
       Point3(0, -std::sin(1.2f), -std::cos(1.2f))},
      {"spherical lower part", {Spherical, 100, 100}, 0, 50, 99, none},
      // A quarter width from the left looks down -z.
      {"360 view centre", {Degree360, 64, 48}, 0, 16, 23, Point3(0, 0, -1)},
      {"panorama view centre", {Panorama, 64, 48}, 0, 16, 23, Point3(0, 0, -1)},
      {"360 half turn", {Degree360, 64, 48}, 0, 32, 23, Point3(-1, 0, 0)},
      // fov 180: the extreme lines hit the 1e30 rule and still give unit rays.
      {"360 bottom limit", {Degree360, 64, 48}, 0, 16, 47, Point3(0, -1, 0)},
      {"360 top limit", {Degree360, 64, 48}, 0, 16, -1, Point3(0, 1, 0)},
      {"ultra wide centre", {UltraWide, 64, 48}, 0, 32, 23, Point3(0, 0, -1)},
      {"ultra wide left", {UltraWide, 64, 48}, 0, 0, 23, unit(std::sin(-0.6), 0, -std::cos(-0.6))},
      {"supersampled standard centre",
       {Standard, 64, 48, 90, 1, 4, 1},
       1,
       128,
       96,
       Point3(0, 0, -1)},
      // Without the supersampling flag the supersampled request uses the output raster.
      {"supersampled request without flag",
       {Standard, 64, 48, 90, 1, 4, 0},
       1,
       32,
       24,
       Point3(0, 0, -1)},
      {"supersampled fisheye corner", {Fisheye, 100, 100, 90, 1, 2, 1}, 1, 1, 1, none},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    RaytraceRenderer r;
    r.rc.fov = 180;
    if (c.prepare) c.prepare(r);
    auto cam = makeCamera(r, c.setup);
    PrimaryRay ray;
    ray.origin = Point3(5, 5, 5);
    const int got = cam->generateRay(c.ss, c.x, c.y, ray);
    const std::string what = std::string("case ") + std::to_string(i) + " " + c.name;
    if (c.dir == none) {
      EXPECT_EQ(got, 0) << what;
      continue;
    }
    ASSERT_EQ(got, 1) << what;
    expectNear(ray.dir, c.dir, 2e-5f, what);
    EXPECT_NEAR(ray.dir.Length(), 1.0f, 1e-5f) << what;
    expectNear(ray.origin, Point3(0, 0, 0), 0.0f, what + " origin");
  }
}

TEST(CameraProjection, PixelAspectBelowTheFloorBehavesAsOne) {
  RaytraceRenderer r;
  for (float a : {0.0f, 0.005f, -2.0f, std::nanf("")}) {
    for (int type : {int(Standard), int(Fisheye)}) {
      CamSetup s{type};
      s.aspect = a;
      auto cam = makeCamera(r, s);
      s.aspect = 1.0f;
      auto ref = makeCamera(r, s);
      EXPECT_EQ(cam->pixelAspect, 1.0f) << "aspect " << a;
      PrimaryRay got, want;
      ASSERT_EQ(cam->generateRay(0, 40.5f, 10.5f, got), ref->generateRay(0, 40.5f, 10.5f, want));
      expectNear(got.dir, want.dir, 0.0f,
                 "aspect " + std::to_string(a) + " type " + std::to_string(type));
    }
  }
}

TEST(CameraProjection, VistaraWithZeroAnglesLooksAtMinusZFromTheEyepoint) {
  RaytraceRenderer r;
  r.rc.vistaraLeftHfov = r.rc.vistaraRightAzimuth = 0;
  r.rc.vistaraTopVfov = r.rc.vistaraBottomVfov = 0;
  const Point3 offsets[] = {Point3(0, 0, 0), Point3(0.5f, -0.25f, 0.3f), Point3(-2, 1, 0)};
  const float positions[][2] = {{0.5f, 0.5f}, {63.5f, 47.5f}, {20, 30}};
  for (const Point3& off : offsets) {
    r.rc.vistaraEyepointOffset = off;
    auto cam = makeCamera(r, {Vistara});
    for (const auto& p : positions) {
      PrimaryRay ray;
      ASSERT_EQ(cam->generateRay(0, p[0], p[1], ray), 1);
      const std::string what = "offset " + std::to_string(off.x) + " at " + std::to_string(p[0]);
      expectNear(ray.origin, off, 0.0f, what);
      expectNear(ray.dir, Normalize(Point3(0, 0, -1) - off), 1e-6f, what);
    }
  }
  // The stated angles: left column 100 degrees left of -z, bottom line 0 degrees up.
  r.rc.vistaraLeftHfov = 100;
  r.rc.vistaraRightAzimuth = 100;
  r.rc.vistaraTopVfov = 60;
  r.rc.vistaraEyepointOffset = Point3(0, 0, 0);
  auto cam = makeCamera(r, {Vistara});
  PrimaryRay ray;
  cam->generateRay(0, 0, 47, ray);
  expectNear(ray.dir, unit(std::sin(-100 * kPi / 180), 0, -std::cos(-100 * kPi / 180)), 1e-5f,
             "left bottom");
  cam->generateRay(0, 63, 0, ray);
  expectNear(
      ray.dir,
      unit(std::sin(100 * kPi / 180) * 0.5, std::sin(kPi / 3), -std::cos(100 * kPi / 180) * 0.5),
      1e-5f, "right top");
}

TEST(CameraProjection, BlowUpMapsTheOutputOntoTheRegion) {
  // Region (16, 8)..(47, 31) of a 64 x 48 image: scales 2 and 2.
  for (int K : {1, 2, 3}) {
    for (int type : {int(Standard), int(Parallel)}) {
      RaytraceRenderer r;
      r.rc.blowupX0 = 16;
      r.rc.blowupY0 = 8;
      r.rc.blowupScaleX = 2;
      r.rc.blowupScaleY = 2;
      const CamSetup s{type, 64, 48, 90, 1.0f, K, 1};
      auto blown = makeCamera(r, s);
      blown->blowup.on = 1;
      blown->setupFrame(64, 48, 1.0f, 1.0f, 1, 1, K, 1);
      auto plain = makeCamera(r, s);
      EXPECT_EQ(blown->blowup.ssx0, 16.0f * K);
      EXPECT_EQ(blown->blowup.ssy0, 8.0f * K);
      EXPECT_EQ(blown->blowup.bx, 2.0f);
      struct Probe {
        int ss;
        float x, y, wx, wy;
      };
      const float k = float(K);
      const Probe probes[] = {
          {0, 0, 0, 16, 8},
          {0, 10, 4, 21, 10},
          {1, 0, 0, 16 * k, 8 * k},  // offsets K·x0, K·y0; scales unchanged
          {1, 2, 6, 16 * k + 1, 8 * k + 3},
      };
      for (const Probe& p : probes) {
        PrimaryRay a, b;
        blown->generateRay(p.ss, p.x, p.y, a);
        plain->generateRay(p.ss, p.wx, p.wy, b);
        const std::string what = "K " + std::to_string(K) + " type " + std::to_string(type) +
                                 " at " + std::to_string(p.x) + "," + std::to_string(p.y);
        expectNear(a.dir, b.dir, 1e-6f, what);
        expectNear(a.origin, b.origin, 1e-5f, what);
        blown->generatePinholeRay(p.ss, p.x, p.y, a);
        expectNear(a.dir, b.dir, 1e-6f, what + " pinhole");
      }
    }
  }
}

TEST(CameraProjection, OriginRuleAndPinholeRays) {
  RaytraceRenderer r;
  auto cam = makeCamera(r, {Standard});
  const Point3 lensOrigin(0.1f, -0.05f, 0);
  struct Case {
    int dof, lensReady;
    bool keeps;
  };
  for (const Case& c : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 1, true}}) {
    r.rc.depthOfField = c.dof;
    cam->lensReady = c.lensReady;
    PrimaryRay ray;
    ray.origin = lensOrigin;
    cam->generateRay(0, 20.5f, 30.5f, ray);
    const std::string what =
        "dof " + std::to_string(c.dof) + " lens " + std::to_string(c.lensReady);
    expectNear(ray.origin, c.keeps ? lensOrigin : Point3(0, 0, 0), 0.0f, what);
    // From the kept origin the ray still passes through the pinhole image point (X, Y, -1).
    const Point3 image((20.5f - 32) / 32, (24 - 30.5f) / 32, -1);
    expectNear(ray.dir, Normalize(image - ray.origin), 1e-6f, what);
    // The pinhole ray always starts at the eye.
    PrimaryRay pin;
    pin.origin = lensOrigin;
    cam->generatePinholeRay(0, 20.5f, 30.5f, pin);
    expectNear(pin.origin, Point3(0, 0, 0), 0.0f, what + " pinhole");
    expectNear(pin.dir, Normalize(image), 1e-6f, what + " pinhole");
  }

  // A fisheye record: the pinhole call clears the origin and leaves the direction.
  auto fish = makeCamera(r, {Fisheye});
  PrimaryRay ray;
  ray.origin = Point3(1, 2, 3);
  ray.dir = Point3(0.6f, 0, 0.8f);
  EXPECT_EQ(fish->generatePinholeRay(0, 10, 10, ray), 1);
  expectNear(ray.origin, Point3(0, 0, 0), 0.0f, "fisheye pinhole origin");
  expectNear(ray.dir, Point3(0.6f, 0, 0.8f), 0.0f, "fisheye pinhole direction");
}

TEST(CameraProjection, RasterRayRasterRoundTrips) {
  struct Case {
    int type, K, ss, blowup;
  };
  const Case cases[] = {
      {Standard, 1, 0, 0}, {Standard, 3, 1, 0}, {Standard, 2, 1, 1},
      {Parallel, 1, 0, 0}, {Parallel, 4, 1, 0}, {Parallel, 2, 1, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    RaytraceRenderer r;
    r.viewParams.zoom = 0.5f;
    r.rc.blowupX0 = 10;
    r.rc.blowupY0 = 6;
    r.rc.blowupScaleX = 1.6f;
    r.rc.blowupScaleY = 1.5f;
    auto cam = std::make_unique<CameraProjection>(&r.view(), 1.0f, "RoundTrip", 0);
    cam->type = c.type;
    cam->blowup.on = c.blowup;
    cam->setupFrame(40, 30, 1.7f, 1.25f, 1, 1, c.K, c.ss);
    const float W = float(40 * (c.ss ? c.K : 1)), H = float(30 * (c.ss ? c.K : 1));
    for (float fx : {0.05f, 0.3f, 0.5f, 0.91f}) {
      for (float fy : {0.1f, 0.5f, 0.77f}) {
        const float x = fx * W, y = fy * H;
        PrimaryRay ray;
        ASSERT_EQ(cam->generateRay(1, x, y, ray), 1);
        const Point3 p = ray.origin + ray.dir * 7.5f;  // a point along the ray
        Point3 onCamera;
        RasterPoint back;
        RasterPointInt backInt;
        cam->projectToCamera(&p, &onCamera, 0);
        cam->projectToRaster(&onCamera, &back, 0);
        cam->projectToRasterInt(&onCamera, &backInt, 0);
        const std::string what =
            "case " + std::to_string(i) + " at " + std::to_string(x) + "," + std::to_string(y);
        EXPECT_NEAR(back.x, x, 2e-3f) << what;
        EXPECT_NEAR(back.y, y, 2e-3f) << what;
        EXPECT_EQ(back.z, p.z) << what;
        // Truncation (twice with blow-up) stays within a pixel or two of the position.
        const int slack = c.blowup ? 2 : 1;
        EXPECT_NEAR(backInt.x, std::trunc(x), slack) << what;
        EXPECT_NEAR(backInt.y, std::trunc(y), slack) << what;
        EXPECT_EQ(backInt.z, p.z) << what;
      }
    }
  }
}

TEST(CameraProjection, ProjectToRasterIntTruncatesTowardZero) {
  RaytraceRenderer r;
  auto cam = makeCamera(r, {Standard, 64, 48, 90});
  // Camera-plane points (already divided by -z) left of and above the raster: negative results.
  const Point3 pts[] = {Point3(-1.05f, 0.6f, -3), Point3(0.01f, -0.01f, -1)};
  RasterPoint f[2];
  RasterPointInt n[2];
  cam->projectToRaster(pts, f, 1);
  cam->projectToRasterInt(pts, n, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(n[i].x, int(std::trunc(f[i].x))) << "point " << i;
    EXPECT_EQ(n[i].y, int(std::trunc(f[i].y))) << "point " << i;
  }
  EXPECT_EQ(n[0].x, -1);  // -1.6 truncates to -1, not -2
}

TEST(CameraProjection, BufferResolutionAndParallelScales) {
  RaytraceRenderer r;
  struct Case {
    int explicitScales, isRenderCamera, antiAliasing, supersampledBuffers, wantW, wantH;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 160, 120}, {0, 1, 0, 1, 40, 30}, {0, 1, 1, 0, 40, 30},
      {0, 0, 1, 1, 40, 30},   {1, 1, 1, 1, 40, 30},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    CameraProjection cam(&r.view(), 1.0f, "Buffers", c.explicitScales);
    cam.setupFrame(40, 30, 1.0f, 1.0f, 1, 1, 4, 1);
    r.rc.cameraProjection = c.isRenderCamera ? &cam : nullptr;
    r.rc.antiAliasing = c.antiAliasing;
    r.supersampledBuffers = c.supersampledBuffers;
    int w = 0, h = 0;
    EXPECT_EQ(cam.bufferResolution(w, h), c.explicitScales) << "case " << i;
    EXPECT_EQ(w, c.wantW) << "case " << i;
    EXPECT_EQ(h, c.wantH) << "case " << i;
  }
  r.rc.cameraProjection = nullptr;

  // Parallel: the render camera derives its scale from the zoom, a shadow camera keeps its own;
  // the vertical scale always follows through the pixel aspect.
  r.viewParams.zoom = 0.25f;
  for (int explicitScales : {0, 1}) {
    CameraProjection cam(&r.view(), 1.0f, "Parallel", explicitScales);
    cam.setParallel();
    cam.setupFrame(200, 100, 1.0f, 1.5f, 7.0f, 99.0f, 2, 1);
    const float want = explicitScales ? 7.0f : 200.0f / (400.0f * 0.25f);
    EXPECT_FLOAT_EQ(cam.parallelScaleX, want) << "explicit " << explicitScales;
    EXPECT_FLOAT_EQ(cam.parallelScaleY, want * 1.5f) << "explicit " << explicitScales;
    EXPECT_FLOAT_EQ(cam.ssParallelScaleX, 2 * want) << "explicit " << explicitScales;
    // A standard record keeps the given scales.
    cam.setStandard();
    cam.setupFrame(200, 100, 1.0f, 1.5f, 7.0f, 99.0f, 2, 1);
    EXPECT_EQ(cam.parallelScaleY, 99.0f);
  }
}

TEST(CameraProjection, ApplyCameraTypeKeepsParallel) {
  RaytraceRenderer r;
  r.rc.cameraType = Fisheye;
  CameraProjection cam(&r.view(), 1.0f, "Types", 0);
  cam.applyCameraType();
  EXPECT_EQ(cam.type, Fisheye);
  cam.setParallel();
  cam.applyCameraType();
  EXPECT_EQ(cam.type, Parallel);
  cam.setStandard();
  EXPECT_EQ(cam.type, Standard);
}

TEST(CameraProjection, ClipperKindFollowsOldClip) {
  RaytraceRenderer r;
  for (int oldClip : {0, 1}) {
    r.rc.oldClip = oldClip;
    CameraProjection cam(&r.view(), 1.0f, "Clip", 0);
    ASSERT_NE(cam.clipper, nullptr);
    EXPECT_EQ(cam.clipper->isNearPlane(), oldClip);
    EXPECT_EQ(cam.name, "Clip");
  }
}

TEST(CameraProjection, ViewDirectionMatchesTheCamera) {
  RaytraceRenderer r;
  const int W = 64, H = 48;
  const float fov = 1.1f, aspect = 1.2f;
  // The render context's projection as the frame driver sets it up.
  r.rc.devWidth = W;
  r.rc.devHeight = H;
  r.rc.xc = W * 0.5f;
  r.rc.yc = H * 0.5f;
  const float f = -1.0f / std::tan(fov / 2);
  r.rc.xscale = f * r.rc.xc;
  r.rc.yscale = -(aspect * r.rc.xscale);
  // The directions each projection is defined to give, worked out here in double precision
  // (the view's field of view is fov for the fisheye and the ultra-wide camera); a zero vector
  // where the fisheye has no ray.
  auto expected = [&](int type, double x, double y) {
    const double t = std::tan(fov / 2.0), pi = 3.141592653589793;
    double d[3] = {0, 0, 0};
    if (type == Standard) {
      // x across the half-width spans tan(fov / 2); y the same per pixel, scaled by the aspect.
      d[0] = t * (x - W / 2.0) / (W / 2.0);
      d[1] = -t * (y - H / 2.0) / (aspect * W / 2.0);
      d[2] = -1.0;
    } else if (type == Fisheye) {
      const double A = (2.0 * x / W - 1.0) * aspect, B = 2.0 * ((H - 1) - y) / H - 1.0;
      const double rr = std::hypot(A, B);
      if (rr > 1.0) return Point3(0, 0, 0);
      const double alpha =
          rr == 0.0 ? 0.0 : (A >= 0.0 ? std::asin(B / rr) : pi - std::asin(B / rr));
      const double theta = fov * rr;
      d[0] = std::cos(alpha) * std::sin(theta);
      d[1] = std::sin(alpha) * std::sin(theta);
      d[2] = -std::cos(theta);
    } else {  // UltraWide
      const double lambda = fov * (x / W - 0.5), mu = fov * (((H - 1) - y) / H - 0.5);
      d[0] = std::sin(lambda);
      d[1] = std::sin(mu);
      d[2] = -std::cos(lambda) * std::cos(mu);
    }
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return Point3(float(d[0] / len), float(d[1] / len), float(d[2] / len));
  };
  for (int type : {int(Standard), int(Fisheye), int(UltraWide)}) {
    r.rc.cameraType = type;
    CameraProjection cam(&r.view(), fov, "View", 0);
    cam.type = type;
    cam.setupFrame(W, H, -f, aspect, 1, 1, 1, 0);
    r.rc.cameraProjection = &cam;
    int rays = 0, none = 0;
    for (float x : {0.0f, 0.5f, 11.25f, 20.0f, 31.5f, 44.75f, 63.5f})
      for (float y : {0.5f, 9.0f, 23.5f, 24.0f, 40.5f, 47.5f}) {
        const std::string what = "type " + std::to_string(type) + " at (" + std::to_string(x) +
                                 ", " + std::to_string(y) + ")";
        const Point3 want = expected(type, x, y);
        expectNear(r.rc.viewDirection(x, y), want, 2e-6f, what);
        // The camera's own ray goes the same way (where it has one).
        PrimaryRay ray;
        if (cam.generateRay(0, x, y, ray)) {
          expectNear(ray.dir, want, 2e-6f, what + " (generateRay)");
          ++rays;
        } else {
          EXPECT_EQ(want, Point3(0, 0, 0)) << what;
          ++none;
        }
      }
    EXPECT_GE(rays, 16) << type;
    // The fisheye's corners lie outside its circle: no ray there.
    if (type == Fisheye) EXPECT_GT(none, 0);
    r.rc.cameraProjection = nullptr;
  }
}

TEST(CameraProjection, LensSamplesAreStratifiedAndFocused) {
  RaytraceRenderer r;
  r.rc.aperture = 0.4f;
  r.rc.nearRange = 12.0f;
  r.K = 4;
  r.invK = 0.25f;
  auto cam = makeCamera(r, {Standard, 64, 48, 90, 1.0f, 4, 1});
  cam->setupLens();
  EXPECT_EQ(cam->lensReady, 1);
  expectNear(cam->lensU, Point3(0.4f, 0, 0), 0.0f, "lensU");
  expectNear(cam->lensV, Point3(0, 0.4f, 0), 0.0f, "lensV");

  uint32_t state = 12345;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      PrimaryRay pin;
      cam->generateRay(1, 4 * 10 + i + 0.5f, 4 * 20 + j + 0.5f, pin);
      const Point3 focal = pin.origin + pin.dir * 12.0f;
      PrimaryRay ray = pin;
      uint32_t before = state;
      cam->sampleLens(ray, i, j, state);
      const std::string what = "cell " + std::to_string(i) + "," + std::to_string(j);
      EXPECT_NE(state, before) << what;
      // On the lens plane, inside the cell's stratum of the square lens.
      const float U = (ray.origin.x - pin.origin.x) / 0.4f,
                  V = (ray.origin.y - pin.origin.y) / 0.4f;
      EXPECT_EQ(ray.origin.z, pin.origin.z) << what;
      EXPECT_GE(U, -0.5f + 0.25f * i - 1e-6f) << what;
      EXPECT_LE(U, -0.5f + 0.25f * (i + 1) + 1e-6f) << what;
      EXPECT_GE(V, -0.5f + 0.25f * j - 1e-6f) << what;
      EXPECT_LE(V, -0.5f + 0.25f * (j + 1) + 1e-6f) << what;
      // Through the focal point, unit length.
      const Point3 toFocal = focal - ray.origin;
      expectNear(ray.dir * toFocal.Length(), toFocal, 1e-4f, what);
      EXPECT_NEAR(ray.dir.Length(), 1.0f, 1e-6f) << what;
    }

  // The same generator state gives the same sample.
  PrimaryRay a, b;
  a.dir = b.dir = Point3(0, 0, -1);
  uint32_t s1 = 77, s2 = 77;
  cam->sampleLens(a, 1, 2, s1);
  cam->sampleLens(b, 1, 2, s2);
  expectNear(a.origin, b.origin, 0.0f, "repeat");
}

TEST(Random15, StaysInFifteenBitsAndDependsOnlyOnTheState) {
  uint32_t a = 1, b = 1;
  int seenHigh = 0;
  for (int i = 0; i < 1000; ++i) {
    const int v = nextRandom15(a);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    seenHigh |= v > 16384;
    ASSERT_EQ(v, nextRandom15(b));
  }
  EXPECT_TRUE(seenHigh);
}

}  // namespace
}  // namespace veltra
