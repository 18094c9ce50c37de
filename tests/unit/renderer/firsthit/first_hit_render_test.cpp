// Whole frames through the z-buffer: the geometry seen agrees with a brute-force ray caster
// (perspective and parallel views, faces crossing the eye plane with both clippers, objects
// partly outside the image), traced primary rays see the same, a frame does not depend on the
// lines per band or the thread count, a selection render shows only the selected objects, and
// a diffuse surface's colour and depth and every G-buffer channel have their analytic values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "frame/raytrace_renderer.h"
#include "host/builtin/lights.h"
#include "host/builtin/primitives.h"
#include "sampling/coverage_buffer_renderer.h"
#include "sampling/pixel_output.h"
#include "sampling/zbuffer_renderer.h"
#include "scene/instance.h"
#include "shading/shade_hit.h"
#include "state/thread_record.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

// --- A brute-force ray caster over the instances' meshes (after a frame they are in world
// space), in double precision; with cull, back faces of nodes that cull them are skipped as the
// rasterising buffers skip them (traced primary rays see every face).
struct Cast {
  int id = -1;
  double z = 0;
};

Cast BruteForce(RaytraceRenderer& r, const Point3& origin, const Point3& dir, bool cull) {
  Cast best;
  double bestT = 1e300;
  const Matrix3& W = r.rc.worldToCam;
  for (Instance* inst : r.instanceTable) {
    if (!inst->active || !inst->mesh) continue;
    const Mesh& m = *inst->mesh;
    const bool culls = cull && inst->nodeBackCull && !inst->twoSided && !r.rc.forceTwoSided;
    for (const Face& f : m.faces) {
      double v[3][3];
      for (int k = 0; k < 3; ++k) {
        const Point3 p = m.verts[f.v[k]] * W;
        v[k][0] = p.x, v[k][1] = p.y, v[k][2] = p.z;
      }
      const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
      const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
      const double d[3] = {dir.x, dir.y, dir.z};
      const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
      if (culls && n[0] * d[0] + n[1] * d[1] + n[2] * d[2] > 0) continue;
      const double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                            d[0] * e2[1] - d[1] * e2[0]};
      const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
      if (std::fabs(det) < 1e-15) continue;
      const double s[3] = {origin.x - v[0][0], origin.y - v[0][1], origin.z - v[0][2]};
      const double u = (s[0] * pv[0] + s[1] * pv[1] + s[2] * pv[2]) / det;
      if (u < 0 || u > 1) continue;
      const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                           s[0] * e1[1] - s[1] * e1[0]};
      const double w = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
      if (w < 0 || u + w > 1) continue;
      const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
      if (t <= 1e-5 || t >= bestT) continue;
      bestT = t;
      best.id = inst->nodeID;
      best.z = origin.z + t * dir.z;
    }
  }
  return best;
}

// The camera ray of a pixel centre for the job's view (perspective or parallel).
void PixelRay(const TestJob& job, int W, int H, int x, int y, Point3& origin, Point3& dir) {
  if (job.view.projType == PROJ_PARALLEL) {
    const float scale = float(W) / (400.0f * job.view.zoom);
    origin = Point3((x + 0.5f - W * 0.5f) / scale, (H * 0.5f - y - 0.5f) / scale, 0);
    dir = Point3(0, 0, -1);
  } else {
    origin = Point3(0, 0, 0);
    dir = test::PixelRay(job, W, H, x + 0.5f, y + 0.5f);
  }
}

// A line renderer that traces every primary ray (TracePrimary) instead of rasterising.
class TracedTestLines : public LineRenderer {
 public:
  explicit TracedTestLines(RaytraceRenderer* r) : LineRenderer(r->state) {}
  int init(int, int, int, int, int, CameraProjection*) override { return 1; }
  int firstBand() override { return 1; }
  int nextBand() override { return 1; }
  int bandLineCount() override { return state.rc.height; }
  void bandRange(int& first, int& last) override {
    first = 0;
    last = state.rc.height - 1;
  }
  int renderLine(int thread, int line, int start, int end) override {
    if (start || end) return 1;
    ThreadRecord& tr = *state.job.threadRecords[size_t(thread)];
    const CameraProjection* camera = state.rc.cameraProjection;
    for (int x = 0; x < state.rc.width; ++x) {
      PrimaryRay ray;
      if (!camera->generateRay(0, x + 0.5f, line + 0.5f, ray)) continue;
      RayHit hit;
      hit.threadIndex = thread;
      AColor c;
      if (TracePrimary(state.view, ray, c, x + 0.5f, line + 0.5f, hit) < 0.0f) continue;
      tr.lineColor[x] = c;
      storeSampleChannels(state, tr, x, hit, 0.5f);
    }
    return 1;
  }
};

// The world-to-camera transform of an eye looking at a target, z up.
Matrix3 LookAt(Point3 eye, Point3 target) {
  const Point3 forward = Normalize(target - eye);
  const Point3 right = Normalize(forward ^ Point3(0, 0, 1));
  const Point3 up = right ^ forward;
  return Inverse(Matrix3(right, up, -forward, eye));
}

// A few objects in front of the default view, one reaching out of the image.
void Objects(TestScene& scene) {
  auto* sphere = new SphereObject();
  sphere->radius = 9.0f;
  sphere->segments = 20;
  scene.AddNode("Sphere", sphere, Point3(-10, 4, 0));
  auto* torus = new TorusObject();
  torus->radius1 = 8.0f;
  torus->radius2 = 3.0f;
  scene.AddNode("Torus", torus, Point3(12, -6, -8));
  auto* teapot = new TeapotObject();
  teapot->radius = 7.0f;
  teapot->segments = 4;
  scene.AddNode("Teapot", teapot, Point3(2, -14, 4));
  auto* edge = new SphereObject();
  edge->radius = 12.0f;
  edge->segments = 16;
  scene.AddNode("Edge", edge, Point3(28, 18, -10));
}

// A room around the eye (its walls reach behind the camera) with a box inside.
void Room(TestScene& scene) {
  auto* room = new BoxObject();
  room->length = room->width = room->height = 160.0f;
  INode* r = scene.AddNode("Room", room, Point3(7, -3, -60));
  r->backCull = 0;
  auto* box = new BoxObject();
  box->length = box->width = box->height = 20.0f;
  scene.AddNode("Box", box, Point3(5, 5, -10));
}

TEST(FirstHitRender, GeometryAgreesWithABruteForceCasterAndTracedPrimaryRays) {
  struct Case {
    const char* what;
    std::function<void(TestScene&)> build;
    int oldClip;
    bool parallel, oblique, traced;
  };
  const Case cases[] = {
      {"objects, frustum clipper", Objects, 0, false, false, true},
      {"objects, near-plane clipper", Objects, 1, false, false, false},
      {"objects seen obliquely", Objects, 0, false, true, true},
      {"objects, parallel view", Objects, 0, true, false, false},
      {"inside a room, frustum clipper", Room, 0, false, false, true},
      {"inside a room, near-plane clipper", Room, 1, false, false, false},
  };
  constexpr int W = 64, H = 48;
  for (const Case& c : cases) {
    for (int traced = 0; traced <= (c.traced ? 1 : 0); ++traced) {
      const std::string what = std::string(c.what) + (traced ? ", traced" : "");
      TestScene scene;
      c.build(scene);
      TestJob job(W, H);
      job.renderer.rc.oldClip = c.oldClip;
      if (c.parallel) {
        job.view.projType = PROJ_PARALLEL;
        job.view.zoom = 0.15f;
      }
      if (c.oblique) job.view.affineTM = LookAt(Point3(30, -60, 40), Point3(0, 0, -2));
      job.bitmap->SetChannelsRequired(BMM_CHAN_NODE_RENDER_ID | BMM_CHAN_Z);
      job.Open(scene);
      if (traced)
        job.renderer.installLineRenderer(std::make_unique<TracedTestLines>(&job.renderer));
      ASSERT_EQ(job.Render(), 1) << what;
      const Frame f = test::CaptureFrame(*job.bitmap);

      int agree = 0, seen = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          Point3 o, d;
          PixelRay(job, W, H, x, y, o, d);
          const Cast cast = BruteForce(job.renderer, o, d, !traced);
          const size_t i = f.index(x, y);
          seen += cast.id >= 0;
          if (f.renderId[i] != cast.id) continue;
          if (cast.id >= 0 && std::fabs(f.z[i] - cast.z) > 1e-3 * std::fabs(cast.z)) continue;
          ++agree;
        }
      EXPECT_GE(agree, int(0.999 * W * H)) << what;
      EXPECT_GT(seen, W * H / 10) << what;
    }
  }
}

// Renders the objects (and, on request, a background) with a number of processors and lines
// per band.
std::vector<BMM_Color_64> RenderObjects(int processors, int zbufLines, bool background) {
  SetProcessorCountOverride(processors);
  TestScene scene;
  Objects(scene);
  TestJob job(40, 30);
  job.renderer.rc.zbufLines = zbufLines;
  if (background) job.frp.background = Color(0.1f, 0.2f, 0.3f);
  job.Open(scene);
  job.Render();
  SetProcessorCountOverride(0);
  return job.bitmap->Pixels();
}

TEST(FirstHitRender, AFrameDoesNotDependOnTheLinesPerBandOrTheThreads) {
  for (bool background : {false, true}) {
    const std::vector<BMM_Color_64> reference = RenderObjects(1, 100, background);
    struct Case {
      int processors, zbufLines;
    };
    for (const Case& c : {Case{1, 1}, Case{4, 1}, Case{3, 7}, Case{4, 100}}) {
      EXPECT_TRUE(RenderObjects(c.processors, c.zbufLines, background) == reference)
          << c.processors << " processors, " << c.zbufLines << " lines per band, background "
          << background;
    }
  }
}

// Where faces lie in one plane the first drawn keeps the pixel: the nearer instance of the draw
// order (here the first of two at one place), and within an instance the first face of its face
// order. The z-buffer holds the same hits whether one thread or several draw the band.
TEST(FirstHitRender, CoplanarFacesKeepTheFirstDrawnOnAnyNumberOfThreads) {
  struct Hits {
    std::vector<int> node, face;
  };
  auto render = [](int processors, int zbufLines) {
    SetProcessorCountOverride(processors);
    TestScene scene;
    // Fine grids (enough faces for the band to be shared out among the workers); the first
    // holds every face twice.
    scene.AddMesh("First", test::MakeGrid(30.0f, 80, 2));
    scene.AddMesh("Second", test::MakeGrid(30.0f, 80, 1));
    TestJob job(40, 30);
    job.renderer.rc.zbufLines = zbufLines;
    job.Open(scene);
    EXPECT_EQ(job.Render(), 1);
    SetProcessorCountOverride(0);
    Hits hits;
    auto* zbuf = dynamic_cast<ZBufferRenderer*>(job.renderer.rc.firstHitObject);
    EXPECT_NE(zbuf, nullptr);
    if (!zbuf) return hits;
    for (int y = zbuf->bandFirst; y < zbuf->bandEnd; ++y)
      for (int x = 0; x < 40; ++x) {
        const Instance* inst = zbuf->instanceAt(x, y);
        hits.node.push_back(inst ? inst->nodeID : -1);
        hits.face.push_back(inst ? zbuf->faceAt(x, y) : -1);
      }
    return hits;
  };
  const Hits reference = render(1, 100);
  ASSERT_FALSE(reference.node.empty());
  int covered = 0;
  for (size_t i = 0; i < reference.node.size(); ++i) {
    if (reference.node[i] < 0) continue;
    ++covered;
    EXPECT_EQ(reference.node[i], 0) << "pixel " << i;
    EXPECT_LT(reference.face[i], 2 * 80 * 80) << "pixel " << i;
  }
  EXPECT_GT(covered, 200);
  for (int processors : {2, 4, 15}) {
    const Hits hits = render(processors, 100);
    EXPECT_TRUE(hits.node == reference.node) << processors << " processors";
    EXPECT_TRUE(hits.face == reference.face) << processors << " processors";
  }
}

// The faces' back-facing bits when a band is drawn by several threads are those one thread
// records: a flat grid with every other face turned over, and a tilted one reaching behind the
// eye (its faces there are cut by the clipper), in one band and in several.
TEST(FirstHitRender, BackFacingBitsDoNotDependOnTheThreads) {
  auto render = [](int processors, int zbufLines) {
    SetProcessorCountOverride(processors);
    TestScene scene;
    Mesh flat = test::MakeGrid(30.0f, 80);
    for (size_t f = 0; f < flat.faces.size(); f += 2) {
      Face& face = flat.faces[f];
      face.setVerts(face.v[0], face.v[2], face.v[1]);
    }
    scene.AddMesh("Flat", flat);
    Mesh tilted = test::MakeGrid(60.0f, 30);
    for (Point3& v : tilted.verts) v.z = 40.0f + 2.0f * v.y;  // behind the eye above y = 5
    scene.AddMesh("Tilted", tilted);
    TestJob job(40, 30);
    job.renderer.rc.zbufLines = zbufLines;
    job.Open(scene);
    EXPECT_EQ(job.Render(), 1);
    SetProcessorCountOverride(0);
    std::vector<int> bits;
    for (Instance* inst : job.renderer.instanceTable)
      for (int f = 0; f < inst->backFacing.GetSize(); ++f) bits.push_back(inst->backFacing[f]);
    return bits;
  };
  for (int zbufLines : {100, 7}) {
    const std::vector<int> reference = render(1, zbufLines);
    ASSERT_EQ(reference.size(), size_t(2 * 80 * 80 + 2 * 30 * 30));
    EXPECT_GT(std::count(reference.begin(), reference.end(), 1), 1000);
    for (int processors : {2, 4, 15})
      EXPECT_TRUE(render(processors, zbufLines) == reference)
          << processors << " processors, " << zbufLines << " lines per band";
  }
}

// The coverage buffer's lists when the band is drawn by several threads: every pixel line holds
// the same records (instance, face, spans) in the same order as on one thread, across several
// bands (the lists of the last one are read after the frame) and with coplanar faces (two instances
// at one place, one holding every face twice).
TEST(FirstHitRender, CoverageListsDoNotDependOnTheThreads) {
  using Line = std::vector<std::vector<int>>;  // per record: instance, face, K first/last pairs
  constexpr int W = 40, H = 30, K = 4;
  auto render = [&](int processors, int zbufLines) {
    SetProcessorCountOverride(processors);
    TestScene scene;
    scene.AddMesh("First", test::MakeGrid(30.0f, 40, 2));
    scene.AddMesh("Second", test::MakeGrid(30.0f, 40, 1));
    TestJob job(W, H);
    job.renderer.rc.zbufLines = zbufLines;
    job.renderer.rc.antiAliasing = 1;
    job.renderer.rc.samplesPerPixel = K;
    job.Open(scene);
    std::vector<Line> lines;
    EXPECT_EQ(job.Render(), 1);
    SetProcessorCountOverride(0);
    auto* cb = dynamic_cast<CoverageBufferRenderer*>(job.renderer.rc.firstHitObject);
    EXPECT_NE(cb, nullptr);
    if (!cb) return lines;
    for (int y = cb->bandFirst; y < cb->bandEnd; ++y) {
      Line line;
      const TriangleLineList* list = cb->lineList(y);
      for (uint32_t h = list ? list->head : TRI_LINE_NONE; h != TRI_LINE_NONE;) {
        const TriangleLineRecord* rec = cb->record(h);
        if (!rec) break;
        std::vector<int> r = {rec->instanceIndex, rec->face};
        for (int i = 0; i < K; ++i) r.insert(r.end(), {rec->spans[i].first, rec->spans[i].last});
        line.push_back(r);
        h = rec->next;
      }
      EXPECT_EQ(list ? size_t(list->count) : 0u, line.size()) << "line " << y;
      lines.push_back(line);
    }
    return lines;
  };
  for (int zbufLines : {100, 15}) {
    const std::vector<Line> reference = render(1, zbufLines);
    size_t records = 0;
    for (const Line& l : reference) records += l.size();
    EXPECT_GT(records, 500u) << zbufLines << " lines per band";
    for (int processors : {2, 4, 15})
      EXPECT_TRUE(render(processors, zbufLines) == reference)
          << processors << " processors, " << zbufLines << " lines per band";
  }
}

TEST(FirstHitRender, ASelectionRenderShowsOnlyTheSelectedObjects) {
  // A selected sphere behind an unselected square that hides part of it.
  TestScene scene;
  auto* sphere = new SphereObject();
  sphere->radius = 10.0f;
  INode* selected = scene.AddNode("Selected", sphere, Point3(0, 0, -20));
  selected->selected = 1;
  selected->SetMtl(test::FlatMtl(Color(0, 1, 0)));
  scene
      .AddMesh("Other", test::MakeQuad(Point3(-30, -30, 0), Point3(0, -30, 0), Point3(0, 30, 0),
                                       Point3(-30, 30, 0)))
      ->SetMtl(test::FlatMtl(Color(1, 0, 0)));
  constexpr int W = 24, H = 16;
  TestJob job(W, H);
  job.rp.rendType = RENDTYPE_SELECT;
  job.frp.background = Color(0, 0, 0.5f);
  const Frame f = test::RenderFrame(job, scene, BMM_CHAN_NODE_RENDER_ID);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const AColor& p = f.at(x, y);
      EXPECT_EQ(p.r, 0.0f) << x << "," << y;  // the unselected square never shows
      EXPECT_EQ(p.b, 0.0f) << x << "," << y;  // nor does the background
      if (f.renderId[f.index(x, y)] == 0) {
        EXPECT_NEAR(p.g, 1.0f, 1e-4f) << x << "," << y;
      } else {
        EXPECT_EQ(p.g + p.a, 0.0f) << x << "," << y;
      }
    }
  // Also where the square lies in front of the sphere (the left half of the centre line).
  EXPECT_EQ(f.renderId[f.index(W / 2 - 2, H / 2)], 0);
}

TEST(FirstHitRender, ADiffuseSurfaceHasItsAnalyticColourDepthAndChannels) {
  // A square through the world origin tilted by 20 degrees, 50 units in front of the eye, lit
  // by one omni light outside the view that casts no shadows (the occluder between them leaves
  // the square lit).
  const float a = 20.0f * 3.14159265f / 180.0f;
  const Point3 n(0, std::sin(a), std::cos(a));
  const Point3 u(1, 0, 0), v = n ^ u;
  const float h = 20.0f;
  TestScene scene;
  StdMtl* mtl = test::DiffuseMtl(Color(0.6f, 0.5f, 0.4f));
  mtl->SetGBufID(5);
  INode* node =
      scene.AddMesh("Square", test::MakeQuad((-u - v) * h, (u - v) * h, (u + v) * h, (-u + v) * h));
  node->SetMtl(mtl);
  node->SetGBufID(7);
  auto* light = new GenLight(OMNI_LGT);
  light->castShadows = 0;
  const Point3 lightWorld(60, 0, 20);
  scene.AddNode("Light", light, lightWorld);
  scene.AddMesh("Occluder", test::MakeQuad(Point3(35, -5, 13), Point3(45, -5, 13),
                                           Point3(45, 5, 13), Point3(35, 5, 13)));

  constexpr int W = 24, H = 18;
  TestJob job(W, H);
  job.frp.ambient = Color(0, 0, 0);
  const Color bg(0.2f, 0.4f, 0.6f);
  job.frp.background = bg;
  const ULONG all = BMM_CHAN_Z | BMM_CHAN_MTL_ID | BMM_CHAN_NODE_ID | BMM_CHAN_UV |
                    BMM_CHAN_NORMAL | BMM_CHAN_REALPIX | BMM_CHAN_COVERAGE | BMM_CHAN_BG |
                    BMM_CHAN_NODE_RENDER_ID;
  const Frame f = test::RenderFrame(job, scene, all);
  const auto* nodeIds = static_cast<const uint16_t*>(job.bitmap->GetChannel(BMM_CHAN_NODE_ID));
  ASSERT_NE(nodeIds, nullptr);

  const Point3 eye(0, 0, 50);  // the view translates the world by -50 along z
  int inside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = f.index(x, y);
      const Point3 d = test::PixelRay(job, W, H, x + 0.5f, y + 0.5f);
      // The hit on the square's plane (world space), and its place on the square.
      const float t = -(n % eye) / (n % d);
      const Point3 p = eye + d * t;
      const float su = (p % u) / h, sv = (p % v) / h;
      if (std::fabs(su) > 0.95f || std::fabs(sv) > 0.95f) {
        if (std::fabs(su) > 1.05f || std::fabs(sv) > 1.05f) {
          // No geometry: the background, transparent, and cleared channels.
          EXPECT_EQ(f.renderId[i], -1) << x << "," << y;
          EXPECT_NEAR(f.colour[i].b, 0.6f, 1e-4f) << x << "," << y;
          EXPECT_EQ(f.colour[i].a, 0.0f) << x << "," << y;
          EXPECT_EQ(f.z[i], -1.0e30f) << x << "," << y;
          EXPECT_EQ(f.coverage[i], 0) << x << "," << y;
        }
        continue;
      }
      ++inside;
      const std::string at = std::to_string(x) + "," + std::to_string(y);
      ASSERT_EQ(f.renderId[i], 0) << at;
      // Lambert: diffuse x N.L of the light at the point.
      const float nl = std::max(0.0f, n % Normalize(lightWorld - p));
      EXPECT_NEAR(f.colour[i].r, 0.6f * nl, 2e-4f) << at;
      EXPECT_NEAR(f.colour[i].b, 0.4f * nl, 2e-4f) << at;
      EXPECT_EQ(f.colour[i].a, 1.0f) << at;
      EXPECT_NEAR(f.z[i], p.z - 50.0f, 1e-3f) << at;
      EXPECT_EQ(f.materialId[i], 5) << at;
      EXPECT_EQ(nodeIds[i], 7) << at;
      EXPECT_EQ(f.coverage[i], 127) << at;
      EXPECT_NEAR(f.uv[2 * i], (su + 1) * 0.5f, 1e-4f) << at;
      EXPECT_NEAR(f.uv[2 * i + 1], (sv + 1) * 0.5f, 1e-4f) << at;
      EXPECT_NEAR(f.normal[i] % n, 1.0f, 1e-3f) << at;
      float rr, rg, rb;
      ExpandRealPixel(f.realPixel[i], rr, rg, rb);
      EXPECT_NEAR(rr, 0.6f * nl, 0.01f) << at;
      EXPECT_EQ(f.background[i].r, UBYTE(bg.r * 255)) << at;
      EXPECT_EQ(f.background[i].b, UBYTE(bg.b * 255)) << at;
    }
  EXPECT_GT(inside, W * H / 4);
}

TEST(FirstHitRender, ANodeWithoutMaterialShowsItsWireColourUnderTheDefaultLights) {
  TestScene scene;
  INode* node = scene.AddMesh("Square", test::MakeQuad(Point3(-20, -20, 0), Point3(20, -20, 0),
                                                       Point3(20, 20, 0), Point3(-20, 20, 0)));
  node->wireColor = RGB(51, 102, 26);
  TestJob job(9, 9);
  job.frp.ambient = Color(0, 0, 0);
  // One default light at the eye: at the centre N.L = 1 and the highlight is at its peak.
  job.defaults.resize(1);
  job.defaults[0].tm = TransMatrix(Point3(0, 0, 50));
  const Frame f = test::RenderFrame(job, scene);
  const AColor& p = f.at(4, 4);
  EXPECT_NEAR(p.r, 0.2f + 0.5f, 1e-3f);
  EXPECT_NEAR(p.g, 0.4f + 0.5f, 1e-3f);
  EXPECT_NEAR(p.b, 26.0f / 255.0f + 0.5f, 1e-3f);
}

}  // namespace
}  // namespace veltra
