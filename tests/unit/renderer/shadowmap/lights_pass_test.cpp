// Shadow maps through whole frames: a box over a floor, lit by a host spot, omni or directional
// light with shadow maps, renders its shadow where the analytic shadow of the box lies and where
// the same light's raytraced shadow lies (lit pixels exactly as without shadows, shadowed ones
// black, only the outline in between); the
// maps agree with the lights' own projection; the lights pass registers, renders and frees the
// maps, makes none with shadows off, derives the scene bias from the scene box the shadow camera
// sees and lets the owner of a map pre-pass cast shadows; map size and sample range set the
// softness of the shadow's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "host/builtin/lights.h"
#include "host/controller.h"
#include "sampling/shadow_map_generator.h"
#include "sampling/zbuffer_renderer.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

constexpr float kDegree = 0.017453292f;
// The box: 20 units on a side, from z = 20 to 40, over a floor of 300 x 300 at z = 0.
const Point3 kBoxMin(-10, -10, 20), kBoxMax(10, 10, 40);
const Point3 kLightPos(40, 0, 100);

// A box over a floor and one shadow-mapped light of the given type at kLightPos (a directional
// light tilted by `tilt` degrees about y, a spot or omni looking straight down). The floor is one
// quad, or a grid of floorCells x floorCells cells.
struct BoxScene {
  BoxScene(int type, float tilt = 0.0f, int floorCells = 0) {
    floor = scene.AddMesh("Floor", floorCells > 0
                                       ? test::MakeGrid(300, floorCells)
                                       : test::MakeQuad(Point3(-150, -150, 0), Point3(150, -150, 0),
                                                        Point3(150, 150, 0), Point3(-150, 150, 0)));
    floor->SetMtl(test::DiffuseMtl(Color(1, 1, 1)));
    box = scene.AddMesh("Box", test::MakeCube(20), Point3(0, 0, 30));
    box->SetMtl(test::DiffuseMtl(Color(1, 1, 1)));
    light = scene.AddLight("Light", type, type == DIRECT_LGT ? Point3(40, 0, 150) : kLightPos);
    gen = static_cast<GenLight*>(light->GetObjectRef());
    gen->castShadows = 1;
    gen->shadowType = SHADOW_MAP;
    gen->mapSize = 512;
    gen->mapRange = 2;
    gen->mapBias = 1;
    if (type == SPOT_LGT) gen->hotspot = 118, gen->falloff = 120;
    if (type == DIRECT_LGT) gen->hotspot = 195, gen->falloff = 200;
    if (tilt != 0.0f) Rotate(Quat::FromAngleAxis(tilt * kDegree, Point3(0, 1, 0)));
  }
  void Rotate(const Quat& q) {
    Quat copy = q;
    static_cast<PRSControl*>(light->GetTMController())->Rotation()->SetValue(0, &copy);
  }
  TestScene scene;
  INode* floor = nullptr;
  INode* box = nullptr;
  INode* light = nullptr;
  GenLight* gen = nullptr;
};

// A job looking straight down at the floor from (cx, cy, height) with the given field of view.
void LookDown(TestJob& job, Point3 eye, float fov) {
  job.view.affineTM = TransMatrix(-eye);
  job.view.fov = fov;
}

// Where the ray from o along d enters the box (t > 0), or a negative value when it misses it.
double BoxEntry(const Point3& o, const Point3& d, double tMax) {
  double t0 = 1e-4, t1 = tMax;
  const double org[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
  const double lo[3] = {kBoxMin.x, kBoxMin.y, kBoxMin.z}, hi[3] = {kBoxMax.x, kBoxMax.y, kBoxMax.z};
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(dir[a]) < 1e-12) {
      if (org[a] < lo[a] || org[a] > hi[a]) return -1;
      continue;
    }
    double ta = (lo[a] - org[a]) / dir[a], tb = (hi[a] - org[a]) / dir[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return -1;
  }
  return t0;
}

// The analytic shadow of the box on the floor point p: the light (at `lightPos`, or along
// `toLight` for a directional light) is hidden by the box.
struct Analytic {
  bool directional = false;
  Point3 lightPos, toLight;
  bool Shadowed(const Point3& p) const {
    if (directional) return BoxEntry(p, toLight, 1e9) >= 0;
    return BoxEntry(p, lightPos - p, 1.0) >= 0;
  }
  // Shadowed (1), lit (0), or near the outline (-1): the points `margin` away along x and y
  // disagree.
  int Classify(const Point3& p, float margin) const {
    const bool s = Shadowed(p);
    for (Point3 o :
         {Point3(margin, 0, 0), Point3(-margin, 0, 0), Point3(0, margin, 0), Point3(0, -margin, 0)})
      if (Shadowed(p + o) != s) return -1;
    return s ? 1 : 0;
  }
};

Analytic AnalyticFor(const BoxScene& s) {
  Analytic a;
  const Matrix3 tm = s.light->GetObjectTM(0);
  a.lightPos = tm.GetTrans();
  a.directional = s.gen->type == DIRECT_LGT;
  a.toLight = Normalize(tm.GetRow(2));  // the light shines along its -z axis
  return a;
}

// The floor point seen through the centre of pixel (x, y) of a job looking down from `eye`;
// false when the box shows anywhere in the pixel (its corners or centre).
bool FloorPoint(const TestJob& job, int W, int H, int x, int y, Point3 eye, Point3& p) {
  for (float cx : {0.0f, 0.5f, 1.0f})
    for (float cy : {0.0f, 0.5f, 1.0f})
      if (BoxEntry(eye, test::PixelRay(job, W, H, float(x) + cx, float(y) + cy), 1e9) >= 0)
        return false;
  const Point3 d = test::PixelRay(job, W, H, float(x) + 0.5f, float(y) + 0.5f);
  p = eye + d * (-eye.z / d.z);
  return std::fabs(p.x) < 150 && std::fabs(p.y) < 150;
}

struct RenderCase {
  const char* name;
  int type;
  float tilt;
  int antiAliasing;
};

TEST(ShadowMapRender, ShadowLiesWhereTheAnalyticShadowLies) {
  const RenderCase cases[] = {
      {"spot", SPOT_LGT, 0, 0},
      {"spot anti-aliased", SPOT_LGT, 0, 1},
      {"omni", OMNI_LGT, 0, 0},
      {"directional", DIRECT_LGT, 45, 0},
      {"directional other way", DIRECT_LGT, -40, 0},
  };
  const int W = 96, H = 96;
  const Point3 eye(0, 0, 300);
  for (const RenderCase& c : cases) {
    BoxScene s(c.type, c.tilt);
    // With shadow maps, without shadows, and with the light's raytraced shadows instead.
    Frame on, off, traced;
    for (int pass = 0; pass < 3; ++pass) {
      TestJob job(W, H);
      LookDown(job, eye, 0.6f);
      job.renderer.rc.shadows = pass != 1;
      job.renderer.rc.antiAliasing = c.antiAliasing;
      job.renderer.rc.samplesPerPixel = 2;
      s.gen->shadowType = pass == 2 ? SHADOW_RAYTRACED : SHADOW_MAP;
      (pass == 0 ? on : pass == 1 ? off : traced) = test::RenderFrame(job, s.scene);
    }
    TestJob probe(W, H);
    LookDown(probe, eye, 0.6f);
    const Analytic a = AnalyticFor(s);
    int shadowed = 0, lit = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        Point3 p;
        if (!FloorPoint(probe, W, H, x, y, eye, p)) continue;
        // Four units (a little over two pixels) away from the outline the pixel is decided.
        const int expected = a.Classify(p, 4.0f);
        const AColor& v = on.at(x, y);
        const AColor& ref = off.at(x, y);
        // Wherever the analytic shadow decides a pixel, the raytraced light agrees with the map.
        if (expected >= 0) {
          EXPECT_NEAR(v.r, traced.at(x, y).r, 2e-3f)
              << c.name << " pixel " << x << "," << y << " against raytraced";
        }
        if (expected == 1) {
          ++shadowed;
          EXPECT_GT(ref.r, 0.1f) << c.name << " pixel " << x << "," << y
                                 << " is lit without shadows";
          EXPECT_LT(v.r, 0.002f) << c.name << " pixel " << x << "," << y << " should be in shadow";
        } else if (expected == 0) {
          ++lit;
          EXPECT_NEAR(v.r, ref.r, 2e-3f)
              << c.name << " pixel " << x << "," << y << " should be lit";
        }
      }
    EXPECT_GT(shadowed, 60) << c.name << ": the shadow is in view";
    EXPECT_GT(lit, 2000) << c.name;
  }
}

TEST(ShadowMapRender, MapsAgreeWithTheLightsProjection) {
  // The spot looks straight down: the floor is 100 in front of it, the box's top 60. A floor
  // point projects onto a texel holding its own distance, or the box's top where the top shadows
  // it (the box's sides, seen at a grazing angle, are left out).
  BoxScene s(SPOT_LGT);
  TestJob job(16, 16);
  test::RenderFrame(job, s.scene);
  ASSERT_EQ(job.renderer.shadowCameras.size(), 1u);
  ShadowMapGeneratorImpl* g = job.renderer.shadowCameras[0];
  const Analytic a = AnalyticFor(s);
  int checked = 0;
  for (float x = -120; x <= 120; x += 7.3f)
    for (float y = -120; y <= 120; y += 6.1f) {
      const Point3 p(x, y, 0);
      const int expected = a.Classify(p, 2.0f);
      if (expected < 0) continue;
      if (expected == 1) {
        const double t = BoxEntry(kLightPos, p - kLightPos, 1.0);
        if (kLightPos.z + t * (p.z - kLightPos.z) < kBoxMax.z - 1e-3) continue;
      }
      float mx, my, mz;
      ASSERT_TRUE(g->ProjectToMap(p * job.renderer.rc.worldToCam, mx, my, mz)) << x << "," << y;
      EXPECT_NEAR(mz, 100.0f, 1e-3f) << x << "," << y;
      const float stored = g->texelDistance(int(mx), int(my));
      EXPECT_NEAR(stored, expected ? 60.0f : 100.0f, 0.01f) << x << "," << y;
      EXPECT_EQ(g->SampleTexel(int(mx), int(my), mz), expected) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 800);
}

// A map with enough faces to be drawn by the job's workers holds the same depths, and the frame
// the same pixels, on any number of threads.
TEST(ShadowMapRender, MapsDoNotDependOnTheThreads) {
  struct Result {
    std::vector<float> map;
    std::vector<float> pixels;
  };
  auto render = [](int processors) {
    SetProcessorCountOverride(processors);
    BoxScene s(SPOT_LGT, 0.0f, 48);
    TestJob job(24, 24);
    LookDown(job, Point3(0, 0, 200), 1.2f);
    const Frame f = test::RenderFrame(job, s.scene);
    SetProcessorCountOverride(0);
    Result r;
    EXPECT_EQ(job.renderer.shadowCameras.size(), 1u);
    if (job.renderer.shadowCameras.size() != 1) return r;
    const ShadowMapGeneratorImpl* g = job.renderer.shadowCameras[0];
    for (int y = 0; y < g->mapSize; ++y)
      for (int x = 0; x < g->mapSize; ++x) r.map.push_back(g->texelDistance(x, y));
    for (const AColor& c : f.colour) r.pixels.insert(r.pixels.end(), {c.r, c.g, c.b});
    return r;
  };
  const Result reference = render(1);
  ASSERT_EQ(reference.map.size(), 512u * 512u);
  // The box's top (60 from the light) and the floor (100 and more) are both in the map.
  EXPECT_NEAR(*std::min_element(reference.map.begin(), reference.map.end()), 60.0f, 0.01f);
  EXPECT_GT(*std::max_element(reference.map.begin(), reference.map.end()), 100.0f);
  for (int processors : {2, 8, 15}) {
    const Result r = render(processors);
    EXPECT_TRUE(r.map == reference.map) << processors << " processors";
    EXPECT_TRUE(r.pixels == reference.pixels) << processors << " processors";
  }
}

TEST(ShadowMapRender, LightsPassRegistersRendersAndFreesTheMaps) {
  struct Case {
    int type, shadows;
    size_t cameras;
  } cases[] = {
      {SPOT_LGT, 1, 1}, {OMNI_LGT, 1, 6}, {DIRECT_LGT, 1, 1}, {SPOT_LGT, 0, 0}, {OMNI_LGT, 0, 0}};
  for (const Case& c : cases) {
    BoxScene s(c.type);
    TestJob job(16, 16);
    job.renderer.rc.shadows = c.shadows;
    test::RenderFrame(job, s.scene);
    const std::string at =
        "type " + std::to_string(c.type) + " shadows " + std::to_string(c.shadows);
    EXPECT_EQ(job.renderer.shadowCameras.size(), c.cameras) << at;
    const auto& titles = job.progress.titles;
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Preparing Lights ... ") > 0, c.shadows != 0)
        << at;
    for (ShadowMapGeneratorImpl* g : job.renderer.shadowCameras) {
      EXPECT_EQ(g->camera->name, "ShadowCamera") << at;
      EXPECT_TRUE(g->mapReady) << at;
      EXPECT_EQ(g->zbuffer->width, 512) << at;
      EXPECT_EQ(g->camera->type, c.type == DIRECT_LGT ? int(Parallel) : int(Standard)) << at;
    }
    // A second frame renders the same maps again.
    ASSERT_EQ(job.Render(), 1) << at;
    EXPECT_EQ(job.renderer.shadowCameras.size(), c.cameras) << at;
    // Closing the job deletes the lights' descriptors, which release their maps.
    job.renderer.Close(nullptr);
    EXPECT_TRUE(job.renderer.shadowCameras.empty()) << at;
  }
}

TEST(ShadowMapRender, SceneBiasComesFromTheSceneBoxOfTheShadowCamera) {
  // The largest extent of the scene as the light sees it (the floor turned by the light's
  // rotation), not as the world or the render camera sees it.
  struct Case {
    Quat rotation;
  } cases[] = {{Quat()},
               {Quat::FromAngleAxis(45 * kDegree, Point3(0, 0, 1))},
               {Quat::FromAngleAxis(30 * kDegree, Point3(1, 0, 0)) *
                Quat::FromAngleAxis(20 * kDegree, Point3(0, 0, 1))}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    BoxScene s(SPOT_LGT);
    s.Rotate(cases[i].rotation);
    TestJob job(16, 16);
    LookDown(job, Point3(10, 20, 300), 0.6f);
    test::RenderFrame(job, s.scene);
    RaytraceRenderer& r = job.renderer;
    ASSERT_EQ(r.shadowCameras.size(), 1u);
    const Matrix3 worldToLight = Inverse(s.light->GetObjectTM(0));
    Box3 box;
    for (Instance* inst : r.instanceTable)
      for (const Point3& v : inst->mesh->verts)
        box += v * worldToLight;  // world space after the frame
    const Point3 e = box.pmax - box.pmin;
    const float expected = 0.01f * std::max({e.x, e.y, e.z});
    // The instance boxes' margins (a thousandth of a flat box, 0.1 otherwise) add a little.
    EXPECT_NEAR(r.lightTable[0]->shadowBias, expected, 0.01f) << "case " << i;
  }
}

TEST(ShadowMapRender, BiasModeOneUsesTheSceneBias) {
  // A lit floor point moved 2 units away from the light: beyond the light's bias of 1, within
  // the scene bias of 3.
  for (int mode : {0, 1}) {
    BoxScene s(SPOT_LGT);
    s.gen->absMapBias = mode;
    TestJob job(16, 16);
    test::RenderFrame(job, s.scene);
    ASSERT_EQ(job.renderer.shadowCameras.size(), 1u);
    ShadowMapGeneratorImpl* g = job.renderer.shadowCameras[0];
    EXPECT_NEAR(job.renderer.lightTable[0]->shadowBias, 3.0f, 0.01f);
    float x, y, z;
    ASSERT_TRUE(g->ProjectToMap(Point3(100, 50, 0) * job.renderer.rc.worldToCam, x, y, z));
    EXPECT_EQ(g->SampleTexel(int(x), int(y), z + 2.0f), mode ? 0 : 1) << "mode " << mode;
  }
}

TEST(ShadowMapRender, MapPassOwnerCastsShadows) {
  // A mirror map pre-pass leaves its owner (the box) out of its picture; the lights pass lets it
  // cast into the maps all the same, and leaves it out (and in world space) again afterwards.
  for (int ownerRule : {1, 0}) {
    BoxScene s(SPOT_LGT);
    auto* mtl = new test::TestMtl("Mirror holder");
    mtl->SetMap(new test::TestMap("", MTLREQ_AUTOMIRROR));
    s.box->SetMtl(mtl);
    TestJob job(16, 16);
    RaytraceRenderer& r = job.renderer;
    float centre = 0.0f;
    int ownerActiveAfter = -1, ownerSpaceAfter = -1, passes = 0;
    r.mapBuildHook = [&](Instance* inst, MtlBase*, int, MapPassKind kind) {
      if (kind != MapPassKind::Mirror) return 1;
      ++passes;
      r.mappedInstance = ownerRule ? inst : nullptr;
      inst->active = 0;
      const int answer = r.threadedPass();
      ShadowMapGeneratorImpl* g = r.shadowCameras.empty() ? nullptr : r.shadowCameras[0];
      float x = 0, y = 0, z = 0;
      // The floor point (-25, 0, 0) lies in the shadow of the box's top.
      if (g && g->ProjectToMap(Point3(-25, 0, 0) * r.rc.worldToCam, x, y, z))
        centre = g->texelDistance(int(x), int(y));
      ownerActiveAfter = inst->active;
      ownerSpaceAfter = inst->meshSpace;
      inst->active = 1;
      r.mappedInstance = nullptr;
      return answer;
    };
    test::RenderFrame(job, s.scene);
    ASSERT_EQ(passes, 1);
    EXPECT_NEAR(centre, ownerRule ? 60.0f : 100.0f, 0.01f)
        << "the box's top, or the floor without it";
    EXPECT_EQ(ownerActiveAfter, 0);
    EXPECT_EQ(ownerSpaceAfter, MESH_SPACE_WORLD);
  }
}

TEST(ShadowMapRender, OccludersCastByTheLightsOwnCulling) {
  // A 20 x 20 square at z = 40 between the spot and the floor: whether its shadow falls on the
  // floor point (-25, 0, 0) depends on the side it turns to the light and the culling switches,
  // the instance's mirroring and the light's list.
  struct Case {
    const char* name;
    bool facingLight;
    int nodeCull, forceTwoSided, mirrored, casts, excluded;
    float expected;
  } cases[] = {
      {"front to the light", true, 1, 0, 0, 1, 0, 1.0f},
      {"back to the light", false, 1, 0, 0, 1, 0, 0.0f},
      {"back, node does not cull", false, 0, 0, 0, 1, 0, 1.0f},
      {"back, two-sided render", false, 1, 1, 0, 1, 0, 1.0f},
      {"front, mirrored node", true, 1, 0, 1, 1, 0, 1.0f},
      {"back, mirrored node", false, 1, 0, 1, 1, 0, 0.0f},
      {"front, casts no shadows", true, 1, 0, 0, 0, 0, 0.0f},
      {"front, excluded from the light's shadows", true, 1, 0, 0, 1, 1, 0.0f},
  };
  for (const Case& c : cases) {
    TestScene scene;
    scene
        .AddMesh("Floor", test::MakeQuad(Point3(-150, -150, 0), Point3(150, -150, 0),
                                         Point3(150, 150, 0), Point3(-150, 150, 0)))
        ->SetMtl(test::DiffuseMtl(Color(1, 1, 1)));
    const Point3 a(-10, -10, 0), b(10, -10, 0), cc(10, 10, 0), d(-10, 10, 0);
    INode* square = scene.AddMesh(
        "Square", c.facingLight ? test::MakeQuad(a, b, cc, d) : test::MakeQuad(d, cc, b, a),
        Point3(0, 0, 40));
    square->SetMtl(test::DiffuseMtl(Color(1, 1, 1)));
    square->backCull = c.nodeCull;
    square->castShadows = c.casts;
    if (c.mirrored) {
      Point3 scale(-1, 1, 1);
      square->GetTMController()->ScaleTrack()->SetValue(0, &scale);
    }
    INode* light = scene.AddLight("Light", SPOT_LGT, kLightPos);
    auto* gen = static_cast<GenLight*>(light->GetObjectRef());
    gen->castShadows = 1;
    gen->shadowType = SHADOW_MAP;
    gen->hotspot = 118, gen->falloff = 120;
    if (c.excluded) {
      gen->exclList.names.AddName("Square");
      gen->exclList.flags = NT_AFFECT_SHADOWCAST;
    }
    TestJob job(16, 16);
    job.rp.force2Side = c.forceTwoSided;
    test::RenderFrame(job, scene);
    ASSERT_EQ(job.renderer.shadowCameras.size(), 1u) << c.name;
    ShadowMapGeneratorImpl* g = job.renderer.shadowCameras[0];
    float x, y, z;
    ASSERT_TRUE(g->ProjectToMap(Point3(-25, 0, 0) * job.renderer.rc.worldToCam, x, y, z)) << c.name;
    EXPECT_FLOAT_EQ(g->SampleWindow(x, y, z, 0, 0), c.expected) << c.name;
  }
}

// The number of pixels of line y that lie strictly between shadow and light (the penumbra):
// their share of the light they get without shadows (lit) is neither about 0 nor about 1.
int PenumbraWidth(const Frame& f, const Frame& lit, int y) {
  int n = 0;
  for (int x = 0; x < f.width; ++x) {
    const float share = f.at(x, y).r / lit.at(x, y).r;
    if (share > 0.05f && share < 0.95f) ++n;
  }
  return n;
}

TEST(ShadowMapRender, MapSizeAndSampleRangeSetTheSoftness) {
  // Close up on the shadow's left edge (x = -43.3 on the floor), half a unit per pixel. The
  // spot's 120 degree map spans 346 units of floor, so a texel is 346 / size units wide and the
  // filter window about range texels.
  struct Case {
    int size;
    float range;
  } cases[] = {{256, 1}, {256, 4}, {256, 8}, {1024, 4}};
  const Point3 eye(-43.3f, 0, 100);
  int widths[4];
  for (size_t i = 0; i < std::size(cases); ++i) {
    BoxScene s(SPOT_LGT);
    s.gen->mapSize = cases[i].size;
    s.gen->mapRange = cases[i].range;
    Frame f, lit;
    for (int shadows : {1, 0}) {
      TestJob job(80, 4);
      LookDown(job, eye, 2.0f * std::atan(0.2f));
      job.renderer.rc.shadows = shadows;
      (shadows ? f : lit) = test::RenderFrame(job, s.scene);
    }
    widths[i] = PenumbraWidth(f, lit, 2);
    const float expected = cases[i].range * 346.4f / float(cases[i].size) / 0.5f;
    EXPECT_NEAR(widths[i], expected, 0.5f * expected + 2.0f) << "case " << i;
  }
  EXPECT_LE(widths[0], 3) << "one texel, a hard edge";
  EXPECT_GT(widths[1], widths[0]) << "a wider sample range is softer";
  EXPECT_GT(widths[2], widths[1]);
  EXPECT_LT(widths[3], widths[1]) << "a larger map is sharper";
}

}  // namespace
}  // namespace veltra
