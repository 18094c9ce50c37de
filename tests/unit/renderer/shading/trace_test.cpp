// Secondary rays through the shade context's extension: reflections up to the pixel's depth
// limit, refraction with the index stack and total internal reflection, the continuation
// through a chain of transparent surfaces to the background, internal reflection inside an
// object, and the fog over what a secondary ray sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/builtin/fog.h"
#include "shading/scontext.h"
#include "support/frame_capture.h"
#include "veltra/protocol.h"
#include "veltra_test/geom_expect.h"

namespace veltra {
namespace {

using test::ExpectNear;
using test::Frame;
using test::ProbeMtl;
using test::TestJob;
using test::TestScene;

constexpr int SIZE = 9;
constexpr int CENTRE = SIZE / 2;

// A square of side 2 h in the plane z = at (world), facing +z or -z.
Mesh SquareAt(float at, bool up, float h = 20.0f) {
  Mesh m =
      test::MakeQuad(Point3(-h, -h, at), Point3(h, -h, at), Point3(h, h, at), Point3(-h, h, at));
  if (!up)
    for (Face& f : m.faces) std::swap(f.v[1], f.v[2]);
  return m;
}

bool AtCentre(ShadeContext& sc) {
  const Point2 p = sc.ScreenCoord();
  return int(p.x) == CENTRE && int(p.y) == CENTRE;
}

// A raytrace-style mirror: its own colour plus share x what its reflected ray sees.
ProbeMtl* Mirror(Color own, float share, float weight) {
  auto* m = new ProbeMtl("VeltraTestMirror");
  m->raytraceAnswer = protocol::kQueryReflects;
  m->colour = own;
  m->probe = [share, weight](ShadeContext& sc, ProbeMtl& self) {
    auto& rsc = dynamic_cast<RaytraceShadeContext&>(sc);
    TraceRecord rec;
    rec.normal = sc.Normal();
    Color seen(1, 1, 1);  // the trace must overwrite it
    int id = -1;
    rsc.TraceReflection(rec, seen, weight, 0, 0.0f, &id);
    sc.out.c = self.colour + seen * share;
  };
  return m;
}

TEST(Trace, ReflectionsStopAtThePixelsDepthLimitAndBelowTheMinimumWeight) {
  struct Case {
    int level;     // reflectionTraceLevel
    float weight;  // the weight the mirror asks for
    int surfaces;  // surfaces that add their colour: the primary hit and one per bounce
  };
  const Case cases[] = {{0, 1.0f, 1}, {1, 1.0f, 2}, {2, 1.0f, 3}, {3, 1.0f, 4}, {3, 0.05f, 1}};
  for (const Case& c : cases) {
    // Two mirrors facing each other, the eye between them: the one behind the eye is only seen
    // in reflections.
    TestScene scene;
    scene.AddMesh("Front", SquareAt(0.0f, true))->SetMtl(Mirror(Color(0.4f, 0, 0), 0.5f, c.weight));
    scene.AddMesh("Back", SquareAt(80.0f, false))
        ->SetMtl(Mirror(Color(0.4f, 0, 0), 0.5f, c.weight));
    TestJob job(SIZE, SIZE);
    job.renderer.rc.reflectionTraceLevel = c.level;
    const Frame f = test::RenderFrame(job, scene);
    float expected = 0.0f;
    for (int i = 0; i < c.surfaces; ++i) expected += 0.4f * std::pow(0.5f, float(i));
    EXPECT_NEAR(f.at(CENTRE, CENTRE).r, expected, 1e-4f)
        << "level " << c.level << " weight " << c.weight;
    EXPECT_EQ(f.at(CENTRE, CENTRE).g, 0.0f);
  }
}

// One refraction step seen by the glass probe.
struct Step {
  int depth, stackTop, totalInternal;
  Point3 dir;
};

// A prism: a top face at z = 0 (facing the eye), a 45-degree face below it and an upright side
// face at x = -20, extruded along y.
Mesh Prism() {
  Mesh m;
  m.verts = {{-20, -20, 0}, {20, -20, 0}, {-20, -20, -40},
             {-20, 20, 0},  {20, 20, 0},  {-20, 20, -40}};
  const int faces[8][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4},
                           {0, 5, 2}, {0, 3, 5}, {0, 2, 1}, {3, 4, 5}};
  for (const auto& f : faces) {
    Face fc;
    fc.setVerts(f[0], f[1], f[2]);
    m.faces.push_back(fc);
  }
  return m;
}

TEST(Trace, RefractionKeepsTheIndexStackAcrossTotalInternalReflection) {
  std::vector<Step> steps;
  std::mutex lock;
  auto record = [&](ShadeContext& sc) {
    if (!AtCentre(sc)) return;
    const SContext& c = dynamic_cast<SContext&>(sc);
    std::lock_guard<std::mutex> guard(lock);
    steps.push_back(
        {c.hit->depth, c.hit->ray.iors.top, c.hit->totalInternalReflection, c.hit->ray.D});
  };
  auto* glass = new ProbeMtl("VeltraTestGlass");
  glass->raytraceAnswer = protocol::kQueryRefracts;
  glass->probe = [&](ShadeContext& sc, ProbeMtl&) {
    record(sc);
    auto& rsc = dynamic_cast<RaytraceShadeContext&>(sc);
    TraceRecord rec;
    rec.normal = sc.Normal();
    Color seen;
    int id = 0;
    rsc.TraceRefraction(rec, seen, 1.0f, 1.5f, 0.0f, &id);
    sc.out.c = seen;
  };
  auto* target = new ProbeMtl();
  target->colour = Color(0, 1, 0);
  target->probe = [&](ShadeContext& sc, ProbeMtl&) { record(sc); };

  TestScene scene;
  scene.AddMesh("Prism", Prism())->SetMtl(glass);
  // Where the ray leaves the prism: an upright square at x = -60 facing +x, out of the view.
  Mesh wall = test::MakeQuad(Point3(-60, -20, -40), Point3(-60, 20, -40), Point3(-60, 20, 0),
                             Point3(-60, -20, 0));
  scene.AddMesh("Target", wall)->SetMtl(target);
  TestJob job(SIZE, SIZE);
  const Frame f = test::RenderFrame(job, scene);

  // Into the top face (outside every object), onto the slanted face from inside (reflected
  // totally, the ray stays in the prism), out through the side face, onto the target.
  std::sort(steps.begin(), steps.end(),
            [](const Step& a, const Step& b) { return a.depth < b.depth; });
  ASSERT_EQ(steps.size(), 4u);
  const Step expected[4] = {
      {0, -1, 0, {0, 0, -1}}, {1, 0, 0, {0, 0, -1}}, {2, 0, 1, {-1, 0, 0}}, {3, -1, 0, {-1, 0, 0}}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[size_t(i)].depth, expected[i].depth) << "step " << i;
    EXPECT_EQ(steps[size_t(i)].stackTop, expected[i].stackTop) << "step " << i;
    EXPECT_EQ(steps[size_t(i)].totalInternal, expected[i].totalInternal) << "step " << i;
    ExpectNear(steps[size_t(i)].dir, expected[i].dir, 1e-5f, "step " + std::to_string(i));
  }
  EXPECT_NEAR(f.at(CENTRE, CENTRE).g, 1.0f, 1e-4f);
}

TEST(Trace, TransparentSurfacesMultiplyTheirTransparenciesDownToTheBackground) {
  struct Layer {
    Color colour, transparency;
    ULONG requirements;
  };
  struct Case {
    const char* what;
    std::vector<Layer> layers;  // nearest first
    int seenLayers;             // layers the continuation reaches
  };
  const Color bg(0.2f, 0.4f, 0.6f);
  const Case cases[] = {
      {"three panes",
       {{{0.1f, 0, 0}, {0.5f, 0.5f, 0.5f}, 0},
        {{0, 0.1f, 0}, {0.8f, 0.6f, 0.4f}, 0},
        {{0, 0, 0.1f}, {0.5f, 1.0f, 0.25f}, 0}},
       3},
      {"a pane without atmosphere ends the chain",
       {{{0.1f, 0, 0}, {0.5f, 0.5f, 0.5f}, 0},
        {{0, 0.1f, 0}, {0.8f, 0.6f, 0.4f}, MTLREQ_NOATMOS},
        {{0, 0, 0.1f}, {0.5f, 1.0f, 0.25f}, 0}},
       2},
  };
  for (const Case& c : cases) {
    TestScene scene;
    for (size_t i = 0; i < c.layers.size(); ++i) {
      auto* m = new ProbeMtl();
      m->colour = c.layers[i].colour;
      m->transparency = c.layers[i].transparency;
      m->requirements = c.layers[i].requirements;
      scene.AddMesh(("Pane" + std::to_string(i)).c_str(), SquareAt(-10.0f * float(i), true))
          ->SetMtl(m);
    }
    TestJob job(SIZE, SIZE);
    job.frp.background = bg;
    const Frame f = test::RenderFrame(job, scene);

    // Back to front: each layer over what lies behind it; the last one reached lets the
    // background through only when the chain went on to it.
    Color colour = c.seenLayers == int(c.layers.size()) ? bg : Color(0, 0, 0);
    float behind = c.seenLayers == int(c.layers.size()) ? 1.0f : 0.0f;
    for (int i = c.seenLayers - 1; i >= 0; --i) {
      const Layer& l = c.layers[size_t(i)];
      const float avg = (l.transparency.r + l.transparency.g + l.transparency.b) / 3.0f;
      if (i == c.seenLayers - 1 && c.seenLayers < int(c.layers.size())) {
        colour = l.colour;
        behind = avg;
        continue;
      }
      colour = l.colour + l.transparency * colour;
      behind *= avg;
    }
    const AColor& px = f.at(CENTRE, CENTRE);
    EXPECT_NEAR(px.r, colour.r, 1e-4f) << c.what;
    EXPECT_NEAR(px.g, colour.g, 1e-4f) << c.what;
    EXPECT_NEAR(px.b, colour.b, 1e-4f) << c.what;
    EXPECT_NEAR(px.a, 1.0f - behind, 1e-4f) << c.what;
  }
}

TEST(Trace, InsideAnObjectAReflectionThatSharesWithRefractionNeedsInternalReflection) {
  // The eye looks straight into a closed glass box (index 1, the ray goes on unbent). On the
  // bottom face, from inside, the glass asks for a reflection with the case's flag and refract
  // share; the reflected ray meets the top face from inside, which shows green. Asked on the top
  // face from outside, the reflection meets a green square above the eye.
  struct Case {
    const char* what;
    int internalReflection, flag;
    float factor;
    bool outside, traced;
  };
  const Case cases[] = {
      {"renderer and material switch it on", 1, 1, 0.5f, false, true},
      {"the renderer's switch off", 0, 1, 0.5f, false, false},
      {"the material's flag off", 1, 0, 0.5f, false, false},
      {"no refract share: no switch needed", 0, 0, 0.0f, false, true},
      {"outside every object: no switch needed", 0, 0, 0.5f, true, true},
  };
  for (const Case& c : cases) {
    auto* glass = new ProbeMtl("VeltraTestGlass");
    glass->raytraceAnswer = protocol::kQueryRefracts | protocol::kQueryReflects;
    glass->probe = [&c](ShadeContext& sc, ProbeMtl&) {
      auto& rsc = dynamic_cast<RaytraceShadeContext&>(sc);
      const int depth = dynamic_cast<SContext&>(sc).hit->depth;
      TraceRecord rec;
      rec.normal = sc.Normal();
      Color seen(1, 1, 1);
      int id = 0;
      if (depth == 0 && !c.outside)
        rsc.TraceRefraction(rec, seen, 1.0f, 1.0f, 0.0f, &id);
      else if (depth == 1 || c.outside)
        rsc.TraceReflection(rec, seen, 1.0f, c.flag, c.factor, &id);
      else
        seen = Color(0, 1, 0);
      sc.out.c = seen;
    };
    TestScene scene;
    scene.AddMesh("Glass", test::MakeCube(40.0f))->SetMtl(glass);
    auto* sky = new ProbeMtl();
    sky->colour = Color(0, 1, 0);
    scene.AddMesh("Sky", SquareAt(80.0f, false))->SetMtl(sky);
    TestJob job(SIZE, SIZE);
    job.renderer.rc.internalReflection = c.internalReflection;
    const Frame f = test::RenderFrame(job, scene);
    EXPECT_NEAR(f.at(CENTRE, CENTRE).g, c.traced ? 1.0f : 0.0f, 1e-4f) << c.what;
  }
}

TEST(Trace, FogLiesOverWhatMirrorsAndGlassShow) {
  // White linear fog over 0..100 units. The eye sees a mirror or a clear pane 50 units away
  // (half fog), and in it a black square: 80 units further up for the mirror, 30 further down
  // through the pane. The secondary ray's own segment fogs that square before the eye's fog
  // lies over both.
  struct Case {
    const char* what;
    bool mirror;
    float behind;  // the length of the secondary ray's segment
  };
  const Case cases[] = {{"mirror", true, 80.0f}, {"glass", false, 30.0f}};
  for (const Case& c : cases) {
    TestScene scene;
    if (c.mirror) {
      scene.AddMesh("Mirror", SquareAt(0.0f, true))->SetMtl(Mirror(Color(0, 0, 0), 1.0f, 1.0f));
      scene.AddMesh("Seen", SquareAt(80.0f, false))->SetMtl(test::FlatMtl(Color(0, 0, 0)));
    } else {
      auto* pane = new ProbeMtl("VeltraTestPane");
      pane->raytraceAnswer = protocol::kQueryRefracts;
      pane->probe = [](ShadeContext& sc, ProbeMtl&) {
        TraceRecord rec;
        rec.normal = sc.Normal();
        Color seen;
        int id = 0;
        dynamic_cast<RaytraceShadeContext&>(sc).TraceRefraction(rec, seen, 1.0f, 1.0f, 0.0f, &id);
        sc.out.c = seen;
      };
      scene.AddMesh("Pane", SquareAt(0.0f, true))->SetMtl(pane);
      scene.AddMesh("Seen", SquareAt(-30.0f, true))->SetMtl(test::FlatMtl(Color(0, 0, 0)));
    }
    FogAtmos fog;
    fog.useCameraRanges = false;
    fog.nearRange = 0.0f;
    fog.farRange = 100.0f;
    fog.density = 1.0f;
    TestJob job(SIZE, SIZE);
    job.rp.atmos = &fog;
    job.frp.ambient = Color(0, 0, 0);
    const Frame f = test::RenderFrame(job, scene);
    job.renderer.Close(nullptr);
    const float seen = c.behind / 100.0f;  // black under its fog
    const float expected = seen * 0.5f + 0.5f;
    EXPECT_NEAR(f.at(CENTRE, CENTRE).r, expected, 1e-4f) << c.what;
  }
}

}  // namespace
}  // namespace veltra
