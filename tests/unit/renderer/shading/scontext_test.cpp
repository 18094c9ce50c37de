// The shade context's answers for real hits: a probing material records what the context tells
// it at one pixel of a rendered frame.
#include "shading/scontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/builtin/primitives.h"
#include "support/frame_capture.h"
#include "veltra_test/geom_expect.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::ExpectNear;
using test::Frame;
using test::ProbeMtl;
using test::TestJob;
using test::TestScene;

constexpr int SIZE = 9;  // odd: the centre pixel's ray is the view axis
constexpr float HALF = 20.0f;

// A square of side 2 HALF through the world origin with normal n (z up; the view looks down -z
// from 50 units above): corners counter-clockwise seen from n, texture (0,0) .. (1,1).
Mesh Square(Point3 n) {
  n = Normalize(n);
  const Point3 u = std::fabs(n.x) < 0.9f ? Normalize(Point3(1, 0, 0) - n * n.x) : Point3(0, 1, 0);
  const Point3 v = n ^ u;
  return test::MakeQuad((-u - v) * HALF, (u - v) * HALF, (u + v) * HALF, (-u + v) * HALF);
}

// Reverses every face: the square then faces away from its normal.
Mesh Flipped(Mesh m) {
  for (Face& f : m.faces) std::swap(f.v[1], f.v[2]);
  for (TVFace& tf : m.maps[0].tf) std::swap(tf.t[1], tf.t[2]);
  return m;
}

// What the probe saw at the target pixel.
struct Seen {
  Point3 normal, gnormal, origNormal, view, point, camPos, reflect, refract1, refract2, bary, uvw,
      duvw, dp, dpobj, pobj, pointWorld, pointCamera, bump[3];
  int backFace = 0, faceNumber = -1, nodeId = -1, sampleIndex = -1, samplesPerAxis = -1;
  float rayDistance = 0, curve = 0;
  Point2 screen, uv, duv;
  Class_ID classId;
  LightDesc* light0 = nullptr;
  LightDesc* lightOutside = nullptr;
};

// Renders the scene with the probe on the node and returns what it saw at (x, y).
std::optional<Seen> Probe(TestScene& scene, INode* node, TestJob& job, int x, int y,
                          ULONG requirements = 0, bool askOutsideLight = false) {
  auto* m = new ProbeMtl();
  m->requirements = requirements;
  std::optional<Seen> seen;
  m->probe = [&](ShadeContext& sc, ProbeMtl& self) {
    const Point2 at = sc.ScreenCoord();
    if (int(at.x) != x || int(at.y) != y) return;
    auto* rsc = dynamic_cast<RaytraceShadeContext*>(&sc);
    ASSERT_NE(rsc, nullptr);
    Seen s;
    s.classId = sc.ClassID();
    s.normal = sc.Normal();
    s.gnormal = sc.GNormal();
    s.origNormal = sc.OrigNormal();
    s.view = sc.V();
    s.point = sc.P();
    s.camPos = sc.CamPos();
    s.reflect = sc.ReflectVector();
    s.refract1 = sc.RefractVector(1.5f);
    s.refract2 = sc.RefractVector(1.0f);
    s.bary = sc.BarycentricCoords();
    s.uvw = sc.UVW(0);
    s.duvw = sc.DUVW(0);
    s.dp = sc.DP();
    s.dpobj = sc.DPObj();
    s.pobj = sc.PObj();
    s.pointWorld = sc.PointTo(sc.P(), REF_WORLD);
    s.pointCamera = sc.PointTo(sc.P(), REF_CAMERA);
    s.backFace = sc.backFace;
    s.faceNumber = sc.FaceNumber();
    s.nodeId = sc.NodeID();
    s.sampleIndex = rsc->SampleIndex();
    s.samplesPerAxis = rsc->SamplesPerAxis();
    s.rayDistance = rsc->RayDistance();
    s.curve = sc.Curve();
    sc.DPdUVW(s.bump, 0);
    s.screen = sc.ScreenCoord();
    sc.ScreenUV(s.uv, s.duv);
    s.light0 = sc.Light(0);
    if (askOutsideLight) s.lightOutside = sc.Light(5);
    std::lock_guard<std::mutex> lock(self.probeLock);
    seen = s;
  };
  node->SetMtl(m);
  test::RenderFrame(job, scene);
  job.renderer.Close(nullptr);
  return seen;
}

TEST(SContext, AnswersForAFrontFacingSquare) {
  TestScene scene;
  INode* node = scene.AddMesh("Square", Square(Point3(0, 0, 1)));
  TestJob job(SIZE, SIZE);
  const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->classId, Class_ID(0x6d9619e6, 0x3402483a));
  ExpectNear(s->point, Point3(0, 0, -50), 1e-3f, "P");
  ExpectNear(s->view, Point3(0, 0, -1), 1e-6f, "V");
  ExpectNear(s->camPos, Point3(0, 0, 0), 0.0f, "CamPos");
  ExpectNear(s->normal, Point3(0, 0, 1), 1e-6f, "Normal");
  ExpectNear(s->reflect, Point3(0, 0, 1), 1e-6f, "ReflectVector");
  ExpectNear(s->pointCamera, s->point, 0.0f, "PointTo camera");
  ExpectNear(s->pointWorld, Point3(0, 0, 0), 1e-3f, "PointTo world");
  ExpectNear(s->pobj, Point3(0, 0, 0), 1e-3f, "PObj");
  EXPECT_NEAR(s->bary.x + s->bary.y + s->bary.z, 1.0f, 1e-5f);
  ExpectNear(s->uvw, Point3(0.5f, 0.5f, 0), 1e-4f, "UVW");
  EXPECT_EQ(s->nodeId, 0);
  EXPECT_NEAR(s->rayDistance, 50.0f, 1e-3f);
  EXPECT_EQ(s->sampleIndex, 0);
  EXPECT_EQ(s->samplesPerAxis, 1);
  EXPECT_FLOAT_EQ(s->curve, 0.0f);
  ExpectNear(s->bump[0], Point3(1, 0, 0), 1e-5f, "DPdUVW u");
  ExpectNear(s->bump[1], Point3(0, 1, 0), 1e-5f, "DPdUVW v");
  EXPECT_EQ(s->screen.x, 4.0f);
  EXPECT_EQ(s->screen.y, 4.0f);
  EXPECT_NEAR(s->uv.x, 0.5f, 1e-6f);
  EXPECT_NEAR(s->uv.y, 1.0f - (4.0f / 4.5f) * 0.5f, 1e-6f);
  EXPECT_NEAR(s->duv.x, 1.0f / SIZE, 1e-6f);

  // One pixel at the square's depth spans 50 x 2 tan(fov / 2) / width; the derivatives add the
  // steps to the left and upper neighbours.
  const float pixel = 50.0f * 2.0f * std::tan(job.view.fov * 0.5f) / SIZE;
  ExpectNear(s->dp, Point3(pixel, pixel, 0), 1e-3f, "DP");
  ExpectNear(s->dpobj, Point3(pixel, pixel, 0), 1e-3f, "DPObj");
  const float duv = pixel / (2.0f * HALF);
  ExpectNear(s->duvw, Point3(duv, duv, 0), 1e-4f, "DUVW");
}

TEST(SContext, SampleIndexIsRowTimesKPlusColumnOfTheSample) {
  // A material that asks for supersampling is shaded at several samples of a pixel; each shade
  // call's hit point tells which cell of the K x K grid its ray went through, and SampleIndex
  // must be K x row (downwards) + column (rightwards) of that cell.
  constexpr int K = 4, PX = 3, PY = 5;
  for (const int method : {RENDER_METHOD_SCANLINE, RENDER_METHOD_NONE}) {
    TestScene scene;
    INode* node = scene.AddMesh("Square", Square(Point3(0, 0, 1)));
    TestJob job(SIZE, SIZE);
    RenderContext& rc = job.renderer.rc;
    rc.antiAliasing = 1;
    rc.samplesPerPixel = K;
    rc.renderMethod = method;
    auto* m = new ProbeMtl();
    m->requirements = MTLREQ_SUPERSAMPLE;
    std::vector<std::pair<Point3, int>> calls;  // hit direction, SampleIndex
    m->probe = [&](ShadeContext& sc, ProbeMtl& self) {
      const Point2 at = sc.ScreenCoord();
      if (int(at.x) != PX || int(at.y) != PY) return;
      auto* rsc = dynamic_cast<RaytraceShadeContext*>(&sc);
      ASSERT_NE(rsc, nullptr);
      std::lock_guard<std::mutex> lock(self.probeLock);
      calls.push_back({Normalize(sc.P()), rsc->SampleIndex()});
    };
    node->SetMtl(m);
    test::RenderFrame(job, scene);
    job.renderer.Close(nullptr);
    const std::string what = method == RENDER_METHOD_NONE ? "traced" : "coverage buffer";
    ASSERT_FALSE(calls.empty()) << what;
    std::set<int> cells;
    int offDiagonal = 0;
    for (const auto& [dir, index] : calls) {
      // The cell whose centre ray is this hit's direction.
      int best = -1;
      float bestDot = -2.0f;
      for (int r = 0; r < K; ++r)
        for (int c = 0; c < K; ++c) {
          const Point3 d =
              test::PixelRay(job, SIZE, SIZE, PX + (c + 0.5f) / K, PY + (r + 0.5f) / K);
          if (d % dir > bestDot) {
            bestDot = d % dir;
            best = K * r + c;
          }
        }
      ASSERT_GT(bestDot, 1.0f - 1e-6f) << what << ": a shade call away from every cell centre";
      EXPECT_EQ(index, best) << what << ": the sample in row " << best / K << ", column "
                             << best % K;
      cells.insert(best);
      offDiagonal += best / K != best % K;
    }
    // Samples off the diagonal (row != column) tell a row-major index from a column-major one.
    EXPECT_GE(offDiagonal, 2) << what;
    EXPECT_GE(cells.size(), size_t(4)) << what;
  }
}

TEST(SContext, RefractVectorIsCachedForTheHitAndFollowsSnell) {
  // A square tilted by 30 degrees: the view meets it at 30 degrees from its normal.
  const float a = 30.0f * 3.14159265f / 180.0f;
  const Point3 n(0, std::sin(a), std::cos(a));
  TestScene scene;
  INode* node = scene.AddMesh("Square", Square(n));
  TestJob job(SIZE, SIZE);
  const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2);
  ASSERT_TRUE(s.has_value());
  ExpectNear(s->normal, n, 1e-5f, "Normal");
  // Snell for an entering ray, 1 / 1.5, computed apart.
  const double eta = 1.0 / 1.5, c = std::cos(double(a));
  const double k = 1.0 - eta * eta * (1.0 - c * c);
  const Point3 I(0, 0, -1);
  const Point3 expected = I * float(eta) + n * float(eta * c - std::sqrt(k));
  ExpectNear(s->refract1, expected, 1e-5f, "RefractVector(1.5)");
  // A second call with another index answers the first result.
  ExpectNear(s->refract2, s->refract1, 0.0f, "RefractVector(1.0) after RefractVector(1.5)");
  ExpectNear(s->reflect, Normalize(I - n * (2.0f * (I % n))), 1e-5f, "ReflectVector");
}

TEST(SContext, ThroughABackFaceTheRefractedRayLeavesTheGlass) {
  // The same tilted square seen from behind (a one-sided face that does not cull, as the inside
  // of a glass object is seen): the normal points away from the eye, the index is the glass's.
  // The ray goes on away from the eye, bent away from the normal: sin t = 1.5 sin 30 degrees.
  const float a = 30.0f * 3.14159265f / 180.0f;
  const Point3 n(0, std::sin(a), std::cos(a));
  TestScene scene;
  INode* node = scene.AddMesh("Square", Flipped(Square(n)));
  node->backCull = 0;
  TestJob job(SIZE, SIZE);
  const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->backFace, 1);
  ExpectNear(s->normal, -n, 1e-5f, "Normal");
  const Point3 T = Normalize(s->refract1);
  EXPECT_GT(T % s->view, 0.0f);
  EXPECT_NEAR(Length(T ^ n), 1.5f * std::sin(a), 1e-5f);
}

TEST(SContext, BackFacesFlipTheNormalOnlyForTwoSidedShading) {
  struct Case {
    const char* what;
    bool back;           // the square faces away from the view
    int nodeCulls;       // the node's back-face-cull switch
    ULONG requirements;  // the material's (two-sided or not)
    BOOL forceTwoSided;  // the host's render setting
    bool visible;
    float normalZ;  // the answer of Normal and GNormal (camera z)
  };
  const Case cases[] = {
      {"front face", false, 1, 0, 0, true, 1.0f},
      {"back face, culled", true, 1, 0, 0, false, 0.0f},
      {"back face, node does not cull", true, 0, 0, 0, true, -1.0f},
      {"back face, two-sided material", true, 1, MTLREQ_2SIDE, 0, true, 1.0f},
      {"back face, two-sided rendering forced", true, 1, 0, 1, true, 1.0f},
  };
  for (const Case& c : cases) {
    TestScene scene;
    const Mesh square = Square(Point3(0, 0, 1));
    INode* node = scene.AddMesh("Square", c.back ? Flipped(square) : square);
    node->backCull = c.nodeCulls;
    TestJob job(SIZE, SIZE);
    job.rp.force2Side = c.forceTwoSided;
    const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2, c.requirements);
    ASSERT_EQ(s.has_value(), c.visible) << c.what;
    if (!s) continue;
    EXPECT_EQ(s->backFace, c.back ? 1 : 0) << c.what;
    ExpectNear(s->normal, Point3(0, 0, c.normalZ), 1e-6f, c.what);
    ExpectNear(s->gnormal, Point3(0, 0, c.normalZ), 1e-6f, c.what);
    ExpectNear(s->origNormal, Point3(0, 0, c.normalZ), 1e-6f, c.what);
  }
}

TEST(SContext, CurveFollowsTheBendOfTheSurface) {
  // A sphere of radius R: its normals turn by about 1 / R per unit of length, so the curvature
  // over the pixel's footprint is about RayDiam / R; a flat square has none (above).
  for (float radius : {8.0f, 16.0f}) {
    TestScene scene;
    auto* sphere = new SphereObject();
    sphere->radius = radius;
    sphere->segments = 48;
    INode* node = scene.AddNode("Sphere", sphere);
    TestJob job(SIZE, SIZE);
    const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2);
    ASSERT_TRUE(s.has_value());
    const float diam = Length(s->dp);
    EXPECT_NEAR(s->curve, diam / radius, 0.25f * diam / radius) << "radius " << radius;
  }
}

TEST(SContext, CurveAskedFirstSeesTheVertexNormals) {
  // A material may ask for the curvature before any normal: the context's vertex normals must
  // be there all the same (the probe above always asks Normal first). The centre pixel's
  // curvature is the same whichever it asks first.
  auto render = [](bool curveFirst) {
    TestScene scene;
    auto* sphere = new SphereObject();
    sphere->radius = 8.0f;
    sphere->segments = 48;
    INode* node = scene.AddNode("Sphere", sphere);
    TestJob job(SIZE, SIZE);
    auto* m = new ProbeMtl();
    std::optional<float> curve;
    m->probe = [&](ShadeContext& sc, ProbeMtl& self) {
      const Point2 at = sc.ScreenCoord();
      if (int(at.x) != SIZE / 2 || int(at.y) != SIZE / 2) return;
      if (!curveFirst) sc.Normal();
      const float c = sc.Curve();
      std::lock_guard<std::mutex> lock(self.probeLock);
      curve = c;
    };
    node->SetMtl(m);
    test::RenderFrame(job, scene);
    job.renderer.Close(nullptr);
    return curve;
  };
  const std::optional<float> first = render(true), after = render(false);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(*first, 0.0f);
  EXPECT_EQ(*first, *after);
}

TEST(SContext, CurveKeepsItsSignOnBackFaces) {
  // The same sphere with every face turned inside out: its vertex normals point inwards and the
  // eye sees back faces, whose curvature is negated, so the bend reads as the outside sphere's.
  auto* sphere = new SphereObject();
  sphere->radius = 8.0f;
  sphere->segments = 48;
  Mesh inside;
  sphere->BuildMesh(inside);
  sphere->DeleteThis();
  ASSERT_FALSE(inside.maps.empty());  // Flipped turns the texture faces too
  float curve[2] = {};
  for (int flipped = 0; flipped <= 1; ++flipped) {
    TestScene scene;
    INode* node = scene.AddMesh("Sphere", flipped ? Flipped(inside) : inside);
    node->backCull = 0;
    TestJob job(SIZE, SIZE);
    const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->backFace, flipped);
    curve[flipped] = s->curve;
  }
  EXPECT_GT(curve[0], 0.0f);
  EXPECT_NEAR(curve[1], curve[0], 0.05f * curve[0]);
}

TEST(SContext, TheGBufferNormalIsTheFirstPerturbedNormal) {
  TestScene scene;
  INode* node = scene.AddMesh("Square", Square(Point3(0, 0, 1)));
  const Point3 bent = Normalize(Point3(1, 0, 1)), later = Normalize(Point3(0, 1, 1));
  auto* m = new ProbeMtl();
  Point3 answered;
  m->probe = [&](ShadeContext& sc, ProbeMtl& self) {
    sc.SetNormal(sc.Normal());  // no change: not a perturbation
    sc.SetNormal(bent);
    sc.SetNormal(later);
    if (int(sc.ScreenCoord().x) == SIZE / 2 && int(sc.ScreenCoord().y) == SIZE / 2) {
      std::lock_guard<std::mutex> lock(self.probeLock);
      answered = sc.Normal();
    }
  };
  node->SetMtl(m);
  TestJob job(SIZE, SIZE);
  const Frame f = test::RenderFrame(job, scene, BMM_CHAN_NORMAL);
  ExpectNear(answered, later, 1e-6f, "Normal after SetNormal");
  ExpectNear(f.normal[f.index(SIZE / 2, SIZE / 2)], bent, 2e-3f, "G-buffer normal");
}

TEST(SContext, ALightNumberBeyondTheListShowsItsMessageAndAnswersLightZero) {
  test::HostCapture host;
  TestScene scene;
  INode* node = scene.AddMesh("Square", Square(Point3(0, 0, 1)));
  TestJob job(SIZE, SIZE);
  const std::optional<Seen> s = Probe(scene, node, job, SIZE / 2, SIZE / 2, 0, true);
  ASSERT_TRUE(s.has_value());
  ASSERT_NE(s->light0, nullptr);
  EXPECT_EQ(s->lightOutside, s->light0);
  const auto boxes = host.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "SContext::Light(5) AnzLight = 2");
  EXPECT_EQ(boxes[0].caption, "Message");
}

}  // namespace
}  // namespace veltra
