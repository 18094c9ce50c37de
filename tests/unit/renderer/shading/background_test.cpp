// What is seen where no surface is hit, and the atmosphere over surfaces: the frame's background
// colour, the environment map (with mapping on), fog, the atmosphere-free mark of a material,
// and the context operations that look at the background (GetBGColor, the render context's
// environment).
#include <gtest/gtest.h>

#include "host/builtin/fog.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::ProbeMtl;
using test::TestJob;
using test::TestScene;

constexpr int SIZE = 9;
constexpr int CENTRE = SIZE / 2;

// An environment map of one colour.
class PlainEnvironment : public Texmap {
 public:
  explicit PlainEnvironment(AColor c) : colour(c) {}
  void GetClassName(CStr& s) override { s = "PlainEnvironment"; }
  AColor EvalColor(ShadeContext& sc) override { return colour; }
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  AColor colour;
};

TEST(Background, EmptyPixelsSurfacesAndTheContextsBackgroundAnswers) {
  struct Case {
    const char* what;
    Color background;
    bool environment, mapping, fog;
    ULONG surfaceRequirements;
    const char* surfaceClass;  // "Veltra" in the name marks a raytrace material
    AColor empty;              // a pixel without geometry
    Color surface;             // the centre pixel (a flat colour 50 units away)
    Color bgColor;             // GetBGColor's answer at the centre
    AColor environ;            // the render context's environment along the view at the centre
  };
  const Color red(1, 0, 0), grey(0.2f, 0.3f, 0.4f), flat(0.4f, 0.6f, 0.8f);
  // Linear fog from 0 to 100 units: half at the surface, all of it towards the background.
  const Color fogged = flat * 0.5f + Color(1, 1, 1) * 0.5f;
  const Case cases[] = {
      {"nothing",
       Color(0, 0, 0),
       false,
       true,
       false,
       0,
       "Probe",
       {0, 0, 0, 0},
       flat,
       {0, 0, 0},
       {0, 0, 0, 1}},
      {"background colour",
       grey,
       false,
       true,
       false,
       0,
       "Probe",
       {0.2f, 0.3f, 0.4f, 0},
       flat,
       grey,
       {0.2f, 0.3f, 0.4f, 1}},
      {"environment", grey, true, true, false, 0, "Probe", {1, 0, 0, 0}, flat, red, {1, 0, 0, 1}},
      {"environment without mapping",
       grey,
       true,
       false,
       false,
       0,
       "Probe",
       {0.2f, 0.3f, 0.4f, 0},
       flat,
       red,
       {0.2f, 0.3f, 0.4f, 1}},
      {"fog",
       Color(0, 0, 0),
       false,
       true,
       true,
       0,
       "Probe",
       {1, 1, 1, 1},
       fogged,
       {1, 1, 1},
       {1, 1, 1, 0}},
      {"fog, material without atmosphere",
       Color(0, 0, 0),
       false,
       true,
       true,
       MTLREQ_NOATMOS,
       "Probe",
       {1, 1, 1, 1},
       flat,
       {1, 1, 1},
       {1, 1, 1, 0}},
      // An instance with a raytrace material gets the atmosphere whatever its material asks.
      {"fog, raytrace material without atmosphere",
       Color(0, 0, 0),
       false,
       true,
       true,
       MTLREQ_NOATMOS,
       "VeltraProbe",
       {1, 1, 1, 1},
       fogged,
       {1, 1, 1},
       {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    TestScene scene;
    auto* m = new ProbeMtl(c.surfaceClass);
    m->colour = flat;
    m->requirements = c.surfaceRequirements;
    Color seenBg;
    AColor seenEnviron;
    m->probe = [&](ShadeContext& sc, ProbeMtl& self) {
      const Point2 at = sc.ScreenCoord();
      if (int(at.x) != CENTRE || int(at.y) != CENTRE) return;
      Color bg, transp;
      sc.GetBGColor(bg, transp, 1);
      Ray ray{sc.P(), sc.V()};
      const AColor env = sc.globContext->EvalGlobalEnvironMap(sc, ray, 1);
      std::lock_guard<std::mutex> lock(self.probeLock);
      seenBg = bg;
      seenEnviron = env;
    };
    // A small square: the corner pixels see no geometry.
    scene
        .AddMesh("Square", test::MakeQuad(Point3(-5, -5, 0), Point3(5, -5, 0), Point3(5, 5, 0),
                                          Point3(-5, 5, 0)))
        ->SetMtl(m);
    PlainEnvironment environment(AColor(1, 0, 0, 1));
    FogAtmos fog;
    fog.useCameraRanges = false;
    fog.nearRange = 0.0f;
    fog.farRange = 100.0f;
    fog.density = 1.0f;
    TestJob job(SIZE, SIZE);
    job.frp.background = c.background;
    job.frp.ambient = Color(0, 0, 0);
    job.rp.envMap = c.environment ? &environment : nullptr;
    job.rp.atmos = c.fog ? &fog : nullptr;
    job.renderer.rc.mapping = c.mapping;
    const Frame f = test::RenderFrame(job, scene);
    job.renderer.Close(nullptr);

    const AColor& empty = f.at(0, 0);
    EXPECT_NEAR(empty.r, c.empty.r, 1e-4f) << c.what;
    EXPECT_NEAR(empty.g, c.empty.g, 1e-4f) << c.what;
    EXPECT_NEAR(empty.b, c.empty.b, 1e-4f) << c.what;
    EXPECT_NEAR(empty.a, c.empty.a, 1e-4f) << c.what;
    const AColor& surface = f.at(CENTRE, CENTRE);
    EXPECT_NEAR(surface.r, c.surface.r, 1e-4f) << c.what;
    EXPECT_NEAR(surface.g, c.surface.g, 1e-4f) << c.what;
    EXPECT_NEAR(surface.b, c.surface.b, 1e-4f) << c.what;
    EXPECT_NEAR(surface.a, 1.0f, 1e-4f) << c.what;
    EXPECT_NEAR(seenBg.r, c.bgColor.r, 1e-5f) << c.what;
    EXPECT_NEAR(seenBg.b, c.bgColor.b, 1e-5f) << c.what;
    EXPECT_NEAR(seenEnviron.r, c.environ.r, 1e-5f) << c.what;
    EXPECT_NEAR(seenEnviron.b, c.environ.b, 1e-5f) << c.what;
    EXPECT_NEAR(seenEnviron.a, c.environ.a, 1e-5f) << c.what;
  }
}

}  // namespace
}  // namespace veltra
