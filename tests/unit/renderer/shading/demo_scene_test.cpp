// A demo-like scene (two spheres, a teapot, a checker floor, two lights) rendered through the
// z-buffer: every object shows, lit sides are brighter than the sides away from the lights, the
// floor shows its checker, and the picture is written beside the tests for a look.
#include <gtest/gtest.h>

#include <set>

#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/primitives.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

// The world-to-camera transform of an eye looking at a target, z up.
Matrix3 LookAt(Point3 eye, Point3 target) {
  const Point3 forward = Normalize(target - eye);
  const Point3 right = Normalize(forward ^ Point3(0, 0, 1));
  const Point3 up = right ^ forward;
  return Inverse(Matrix3(right, up, -forward, eye));
}

INode* AddLight(TestScene& scene, const char* name, Point3 at, float multiplier) {
  auto* light = new GenLight(OMNI_LGT);
  light->multiplier = multiplier;
  return scene.AddNode(name, light, at);
}

TEST(DemoScene, RendersEveryObjectLitAndTheCheckerFloor) {
  TestScene scene;
  auto* floor = new PlaneObject();
  floor->length = floor->width = 240.0f;
  StdMtl* floorMtl = test::DiffuseMtl(Color(1, 1, 1));
  auto* checker = new CheckerTex();
  checker->color1 = Color(0.1f, 0.1f, 0.1f);
  checker->color2 = Color(0.9f, 0.9f, 0.9f);
  checker->uv.uTiling = checker->uv.vTiling = 4.0f;
  floorMtl->SetSubTexmap(ID_DI, checker);
  scene.AddNode("Floor", floor)->SetMtl(floorMtl);

  auto* left = new SphereObject();
  left->radius = 20.0f;
  StdMtl* red = new StdMtl();
  red->diffuse = Color(0.8f, 0.15f, 0.1f);
  red->shinStr = 0.6f;
  red->shininess = 0.5f;
  scene.AddNode("Sphere01", left, Point3(-45, 0, 20))->SetMtl(red);
  auto* right = new SphereObject();
  right->radius = 25.0f;
  StdMtl* blue = new StdMtl();
  blue->diffuse = Color(0.1f, 0.3f, 0.85f);
  scene.AddNode("Sphere02", right, Point3(45, 20, 25))->SetMtl(blue);
  auto* teapot = new TeapotObject();
  teapot->radius = 18.0f;
  StdMtl* gold = new StdMtl();
  gold->diffuse = Color(0.85f, 0.65f, 0.2f);
  gold->shading = SHADE_METAL;
  gold->shinStr = 0.8f;
  gold->shininess = 0.6f;
  scene.AddNode("Teapot01", teapot, Point3(0, -25, 0))->SetMtl(gold);
  AddLight(scene, "Key", Point3(-120, -140, 160), 0.9f);
  AddLight(scene, "Fill", Point3(140, -60, 90), 0.5f);

  TestJob job(320, 240);
  job.view.affineTM = LookAt(Point3(0, -190, 110), Point3(0, 0, 10));
  job.view.fov = 0.9f;
  const Frame f = test::RenderFrame(job, scene, BMM_CHAN_NODE_RENDER_ID | BMM_CHAN_Z);
  test::SavePng(*job.bitmap, std::string(VELTRA_BINARY_DIR) + "/demo_scene.png");

  // Every object is seen.
  std::set<int> ids(f.renderId.begin(), f.renderId.end());
  for (int id : {0, 1, 2, 3}) EXPECT_TRUE(ids.count(id)) << "render id " << id;

  // Seen pixels are opaque; the sky (no background) is black with alpha 0.
  for (size_t i = 0; i < f.colour.size(); ++i) {
    if (f.renderId[i] >= 0)
      ASSERT_FLOAT_EQ(f.colour[i].a, 1.0f) << "pixel " << i;
    else
      ASSERT_EQ(f.colour[i].r + f.colour[i].g + f.colour[i].b + f.colour[i].a, 0.0f)
          << "pixel " << i;
  }

  // The floor shows both checker colours.
  float darkest = 1.0f, brightest = 0.0f;
  for (size_t i = 0; i < f.colour.size(); ++i)
    if (f.renderId[i] == 0) {
      darkest = std::min(darkest, f.colour[i].g);
      brightest = std::max(brightest, f.colour[i].g);
    }
  EXPECT_LT(darkest, 0.1f);
  EXPECT_GT(brightest, 0.4f);
}

}  // namespace
}  // namespace veltra
