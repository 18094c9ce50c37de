// Shading a hit: the face's sub-material of a multi-material, and the background context's
// answers from the frame's data.
#include "shading/shade_hit.h"

#include <gtest/gtest.h>

#include "frame/raytrace_renderer.h"
#include "host/builtin/materials.h"
#include "shading/background_context.h"
#include "support/frame_capture.h"
#include "veltra_test/geom_expect.h"

namespace veltra {
namespace {

using test::ExpectNear;
using test::Frame;
using test::TestJob;
using test::TestScene;

TEST(ShadeHit, AFaceShadesWithTheSubMaterialOfItsIdModuloTheirCount) {
  // Four triangles side by side with material ids 0, 1, 2 and 7 under a multi-material of two
  // flat sub-materials (red, green): ids 2 and 7 wrap round to 0 and 1.
  TestScene scene;
  Mesh m;
  const int ids[4] = {0, 1, 2, 7};
  for (int i = 0; i < 4; ++i) {
    const float x0 = -20.0f + 10.0f * float(i);
    const int base = int(m.verts.size());
    m.verts.push_back(Point3(x0, -20, 0));
    m.verts.push_back(Point3(x0 + 10, -20, 0));
    m.verts.push_back(Point3(x0, 20, 0));
    Face f;
    f.setVerts(base, base + 1, base + 2);
    f.setMatID(ids[i]);
    m.faces.push_back(f);
  }
  auto* multi = new MultiMtl();
  multi->SetNumSubMtls(2);
  multi->SetSubMtl(0, test::FlatMtl(Color(1, 0, 0)));
  multi->SetSubMtl(1, test::FlatMtl(Color(0, 1, 0)));
  scene.AddMesh("Strips", m)->SetMtl(multi);
  constexpr int W = 32, H = 9;
  TestJob job(W, H);
  job.view.fov = 2.0f * std::atan(24.0f / 50.0f);  // the view spans x = -24 .. 24 at the strips
  const Frame f = test::RenderFrame(job, scene);
  // Pixel columns near each strip's left edge (x0 + 1.5 units) on the lower middle line.
  for (int i = 0; i < 4; ++i) {
    const float x = -20.0f + 10.0f * float(i) + 1.5f;
    const int column = int((x + 24.0f) / 48.0f * W);
    const AColor& p = f.at(column, H / 2 + 1);
    const bool green = ids[i] % 2 == 1;
    EXPECT_NEAR(p.r, green ? 0.0f : 1.0f, 1e-4f) << "material id " << ids[i];
    EXPECT_NEAR(p.g, green ? 1.0f : 0.0f, 1e-4f) << "material id " << ids[i];
  }
}

TEST(BackgroundContext, AnswersFromTheFramesProjectionAndTransforms) {
  RaytraceRenderer r;
  RenderContext& rc = r.rc;
  rc.devWidth = 200;
  rc.devHeight = 100;
  rc.devAspect = 1.0f;
  ViewParams vp;
  vp.affineTM = RotateZMatrix(0.5f) * TransMatrix(Point3(3, 4, 5));
  vp.fov = 1.0f;
  rc.setupProjection(vp);
  BackgroundContext bg(&rc);

  // The centre of the raster looks along the view axis; a position to the right and above the
  // centre looks right and up.
  bg.setRaster(100.0f, 50.0f);
  ExpectNear(bg.V(), Point3(0, 0, -1), 1e-6f, "centre");
  bg.setRaster(150.0f, 20.0f);
  const Point3 v = bg.V();
  EXPECT_GT(v.x, 0.0f);
  EXPECT_GT(v.y, 0.0f);
  EXPECT_NEAR(v.x / -v.z, 50.0f / std::fabs(rc.xscale), 1e-5f);
  EXPECT_NEAR(v.y / -v.z, 30.0f / std::fabs(rc.yscale), 1e-5f);
  ExpectNear(bg.Normal(), -v, 0.0f, "Normal");
  ExpectNear(bg.P(), v * 100.0f, 1e-4f, "P");
  ExpectNear(bg.PObj(), VectorTransform(rc.camToWorld, v) * 100.0f, 1e-4f, "PObj");
  EXPECT_EQ(bg.ScreenCoord().x, 150.0f);
  Point2 uv, duv;
  bg.ScreenUV(uv, duv);
  EXPECT_NEAR(uv.x, 0.75f, 1e-6f);
  EXPECT_NEAR(uv.y, (1.0f + 30.0f / 50.0f) * 0.5f, 1e-6f);
  EXPECT_NEAR(bg.Curve(), std::fabs(1.0f / rc.xscale), 1e-9f);
  const Point3 p(1, 2, 3);
  ExpectNear(bg.PointFrom(bg.PointTo(p, REF_WORLD), REF_WORLD), p, 1e-4f, "world round trip");
  ExpectNear(bg.PointTo(p, REF_OBJECT), p, 0.0f, "object frame");

  // A parallel projection looks straight down the axis everywhere.
  vp.projType = PROJ_PARALLEL;
  rc.setupProjection(vp);
  bg.setRaster(10.0f, 90.0f);
  ExpectNear(bg.V(), Point3(0, 0, -1), 0.0f, "parallel");

  // An environment lookup turns the view for the map only.
  class DirectionMap : public Texmap {
   public:
    void GetClassName(CStr& s) override { s = "DirectionMap"; }
    AColor EvalColor(ShadeContext& sc) override { return AColor(sc.V().x, sc.V().y, sc.V().z, 1); }
    void Update(TimeValue, Interval&) override {}
    void Reset() override {}
    Interval Validity(TimeValue) override { return FOREVER; }
  } map;
  const AColor c = bg.EvalEnvironMap(&map, Point3(0, 1, 0));
  EXPECT_EQ(c.g, 1.0f);
  ExpectNear(bg.V(), Point3(0, 0, -1), 0.0f, "view restored");
}

}  // namespace
}  // namespace veltra
