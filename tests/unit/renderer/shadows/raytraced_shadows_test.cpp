// Raytraced shadows in whole frames: hard and soft shadows (the renderer's switch, the light's
// soft-shadow helper, directional lights, anti-aliasing), the adaptive light grid that trusts
// its corner cells, light through coloured glass, faces turned away from the light, and the
// atmosphere between a point and the light.
//
// The scenes share one layout: the eye at z = 50 looks down at a white floor in the plane z = 0;
// the light stands at (-30, 0, 40), so that an occluder half-way casts its shadow around the
// floor's middle while the eye sees the occluder off to the left of it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "frame/raytrace_renderer.h"
#include "host/builtin/fog.h"
#include "host/builtin/helpers.h"
#include "host/builtin/lights.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

const Point3 kLight(-30, 0, 40);
constexpr int W = 32, H = 16;

// What a frame of the layout holds besides the floor and the light.
struct ShadowScene {
  int lightType = OMNI_LGT;
  bool helper = false;      // a soft-shadow helper below the light
  float lightSize = 4.0f;   // its size
  int softShadows = 0;      // the renderer's switch
  int samplesPerPixel = 4;  // also the light's grid
  int antiAliasing = 0;
  int renderMethod = RENDER_METHOD_SCANLINE;
  std::function<void(TestScene&)> objects;  // occluders
  std::function<void(TestJob&)> job;        // further settings
};

Frame Render(const ShadowScene& s) {
  TestScene scene;
  scene
      .AddMesh("Floor", test::MakeQuad(Point3(-100, -100, 0), Point3(100, -100, 0),
                                       Point3(100, 100, 0), Point3(-100, 100, 0)))
      ->SetMtl(test::DiffuseMtl(Color(0.9f, 0.9f, 0.9f)));
  auto* light = new GenLight(s.lightType);
  light->castShadows = 1;
  light->shadowType = SHADOW_RAYTRACED;
  light->hotspot = 200.0f;
  light->falloff = 220.0f;
  INode* ln = scene.AddNode("Light", light, kLight);
  if (s.helper) {
    auto* h = new SoftShadowHelper();
    h->settings.size = s.lightSize;
    h->settings.enable = 1;
    h->settings.threshold = 20;
    h->settings.maxLevel = 1;
    scene.AddNode("Light.SoftShadow", h, kLight, ln);
  }
  if (s.objects) s.objects(scene);
  TestJob job(W, H);
  job.frp.ambient = Color(0, 0, 0);
  RenderContext& rc = job.renderer.rc;
  rc.softShadows = s.softShadows;
  rc.samplesPerPixel = s.samplesPerPixel;
  rc.antiAliasing = s.antiAliasing;
  rc.renderMethod = s.renderMethod;
  if (s.job) s.job(job);
  return test::RenderFrame(job, scene, BMM_CHAN_NODE_RENDER_ID);
}

// A square occluder of half size h centred at c in a plane z = c.z, facing up (or down).
void Square(TestScene& scene, const char* name, Point3 c, float h, Mtl* m, bool up = true) {
  const Point3 a(c.x - h, c.y - h, c.z), b(c.x + h, c.y - h, c.z), d(c.x + h, c.y + h, c.z),
      e(c.x - h, c.y + h, c.z);
  INode* n = scene.AddMesh(name, up ? test::MakeQuad(a, b, d, e) : test::MakeQuad(a, e, d, b));
  n->SetMtl(m);
}

// The light's share at every pixel of the middle row that shows the floor: the frame over the
// same frame without occluders (-1 where the floor is not seen or even that frame is dark).
std::vector<float> Shares(const ShadowScene& s) {
  ShadowScene open = s;
  open.objects = nullptr;
  const Frame lit = Render(open), shadowed = Render(s);
  std::vector<float> out;
  for (int x = 0; x < W; ++x) {
    const float ref = lit.at(x, H / 2).r;
    const bool floor = shadowed.renderId[shadowed.index(x, H / 2)] == 0;
    out.push_back(floor && ref > 0.05f ? shadowed.at(x, H / 2).r / ref : -1.0f);
  }
  return out;
}

// Pixels of a share row that are in shadow, and those between light and shadow.
struct Count {
  int dark = 0, between = 0;
};
Count Classify(const std::vector<float>& shares) {
  Count c;
  for (float v : shares) {
    if (v < 0.0f) continue;
    c.dark += v < 0.05f;
    c.between += v >= 0.05f && v <= 0.95f;
  }
  return c;
}

std::string Row(const std::vector<float>& shares) {
  std::string s;
  for (float v : shares) s += std::to_string(int(std::lround(v * 100))) + " ";
  return s;
}

TEST(RaytracedShadows, SoftShadowsNeedTheSwitchTheHelperAndALightWithAnArea) {
  // A 10 x 10 occluder half-way to the light; its shadow is about 12 pixels wide.
  auto occluder = [](TestScene& scene) {
    Square(scene, "Occluder", Point3(-15, 0, 20), 5.0f, test::DiffuseMtl(Color(0.5f, 0.5f, 0.5f)));
  };
  struct Case {
    const char* what;
    int softShadows, lightType;
    bool helper;
    int antiAliasing, renderMethod;
    bool soft;
  };
  const Case cases[] = {
      {"soft shadows off", 0, OMNI_LGT, true, 0, RENDER_METHOD_SCANLINE, false},
      {"soft shadows", 1, OMNI_LGT, true, 0, RENDER_METHOD_SCANLINE, true},
      {"no helper below the light", 1, OMNI_LGT, false, 0, RENDER_METHOD_SCANLINE, false},
      {"a directional light", 1, DIRECT_LGT, true, 0, RENDER_METHOD_SCANLINE, false},
      {"soft shadows, traced primary rays", 1, OMNI_LGT, true, 0, RENDER_METHOD_NONE, true},
      {"soft shadows, anti-aliased coverage buffer", 1, OMNI_LGT, true, 1, RENDER_METHOD_SCANLINE,
       true},
      {"soft shadows, anti-aliased traced rays", 1, OMNI_LGT, true, 1, RENDER_METHOD_NONE, true},
  };
  for (const Case& c : cases) {
    ShadowScene s;
    s.softShadows = c.softShadows;
    s.lightType = c.lightType;
    s.helper = c.helper;
    s.antiAliasing = c.antiAliasing;
    s.renderMethod = c.renderMethod;
    s.objects = occluder;
    const std::vector<float> shares = Shares(s);
    const Count n = Classify(shares);
    EXPECT_GE(n.dark, 3) << c.what << ": " << Row(shares);
    if (c.soft) {
      EXPECT_GE(n.between, 6) << c.what << ": " << Row(shares);
    } else if (!c.antiAliasing) {
      EXPECT_EQ(n.between, 0) << c.what << ": " << Row(shares);
    }
  }
}

TEST(RaytracedShadows, ALightWhoseCornerCellsAreLitIsFullyLit) {
  // A small occluder in front of the light's centre as seen from the floor's middle: an 8 x 8
  // grid looks at its four corner cells only and finds the light whole; a 5 x 5 grid also
  // looks at its centre cell, is blocked there and refines.
  auto occluder = [](TestScene& scene) {
    Square(scene, "Speck", Point3(-15, 0, 20), 1.5f, test::DiffuseMtl(Color(0.5f, 0.5f, 0.5f)));
  };
  for (int n : {8, 5}) {
    ShadowScene s;
    s.softShadows = 1;
    s.helper = true;
    s.lightSize = 10.0f;
    s.samplesPerPixel = n;
    s.objects = occluder;
    const std::vector<float> shares = Shares(s);
    const float middle = shares[W / 2];
    if (n == 8) {
      EXPECT_NEAR(middle, 1.0f, 1e-4f) << "grid " << n << ": " << Row(shares);
    } else {
      EXPECT_LT(middle, 0.97f) << "grid " << n << ": " << Row(shares);
    }
  }
}

TEST(RaytracedShadows, ColouredGlassTintsTheLightAndTwoPanesMultiply) {
  // Filter glass at half opacity passes exactly its filter colour.
  auto glass = [](Color filter) {
    StdMtl* m = test::DiffuseMtl(Color(0, 0, 0));
    m->opacity = 0.5f;
    m->filter = filter;
    return m;
  };
  struct Case {
    const char* what;
    bool first, second;
    Color share;
  };
  const Case cases[] = {
      {"red pane", true, false, Color(1, 0.2f, 0.2f)},
      {"both panes", true, true, Color(1, 0.1f, 0.1f)},
  };
  struct Method {
    const char* what;
    int antiAliasing, renderMethod;
  };
  const Method methods[] = {{"z-buffer", 0, RENDER_METHOD_SCANLINE},
                            {"coverage buffer", 1, RENDER_METHOD_SCANLINE},
                            {"traced", 1, RENDER_METHOD_NONE}};
  for (const Method& m : methods)
    for (const Case& c : cases) {
      ShadowScene s;
      s.antiAliasing = m.antiAliasing;
      s.renderMethod = m.renderMethod;
      ShadowScene open = s;
      s.objects = [&](TestScene& scene) {
        if (c.first) Square(scene, "Pane1", Point3(-15, 0, 20), 6.0f, glass(Color(1, 0.2f, 0.2f)));
        if (c.second)
          Square(scene, "Pane2", Point3(-22.5f, 0, 30), 5.0f, glass(Color(1, 0.5f, 0.5f)));
      };
      const Frame lit = Render(open), tinted = Render(s);
      const AColor& a = lit.at(W / 2, H / 2);
      const AColor& b = tinted.at(W / 2, H / 2);
      const std::string what = std::string(m.what) + ", " + c.what;
      ASSERT_GT(a.r, 0.1f) << what;
      EXPECT_NEAR(b.r / a.r, c.share.r, 2e-3f) << what;
      EXPECT_NEAR(b.g / a.g, c.share.g, 2e-3f) << what;
      EXPECT_NEAR(b.b / a.b, c.share.b, 2e-3f) << what;
    }
}

TEST(RaytracedShadows, AFaceTurnedAwayFromTheLightCastsNoShadowUnlessTwoSided) {
  struct Case {
    const char* what;
    bool facesLight, twoSided, culls;
    bool shadow;
  };
  const Case cases[] = {
      {"facing the light", true, false, true, true},
      {"turned away", false, false, true, false},
      {"turned away, two-sided material", false, true, true, true},
      {"turned away, node does not cull", false, false, false, true},
  };
  for (const Case& c : cases) {
    ShadowScene s;
    s.objects = [&](TestScene& scene) {
      StdMtl* m = test::DiffuseMtl(Color(0.5f, 0.5f, 0.5f));
      m->twoSided = c.twoSided;
      Square(scene, "Sheet", Point3(-15, 0, 20), 5.0f, m, c.facesLight);
      if (!c.culls) scene.root->GetChildNode(scene.root->NumberOfChildren() - 1)->backCull = 0;
    };
    const Count n = Classify(Shares(s));
    EXPECT_EQ(n.dark > 0, c.shadow) << c.what;
  }
}

TEST(RaytracedShadows, ShadowAtmosphericDarkensTheLightByTheFog) {
  // Fog of colour F with half density: shaded as background it takes half of the light's F,
  // so the surface's light becomes (1 - F / 2) of what it was; the eye's own fog over the 50
  // units to the floor (a quarter of F over the surface's three quarters) is the same in both.
  const Color F(0.6f, 0.8f, 1.0f);
  FogAtmos fog;
  fog.color = F;
  fog.useCameraRanges = false;
  fog.nearRange = 0.0f;
  fog.farRange = 100.0f;
  fog.density = 0.5f;
  Frame frames[2];
  for (int on = 0; on <= 1; ++on) {
    ShadowScene s;
    s.job = [&](TestJob& job) {
      job.rp.atmos = &fog;
      job.renderer.rc.shadowAtmospheric = on;
    };
    frames[on] = Render(s);
  }
  const AColor& off = frames[0].at(W / 2, H / 2);
  const AColor& on = frames[1].at(W / 2, H / 2);
  // The eye's fog: the floor's middle is 50 units away (a quarter of the fog colour).
  const TestJob view(W, H);
  const Point3 d = test::PixelRay(view, W, H, W / 2 + 0.5f, H / 2 + 0.5f);
  const float eyeFog = 0.5f * (50.0f / -d.z) / 100.0f;
  for (int k = 0; k < 3; ++k) {
    const float fogPart = eyeFog * F[k];
    const float surfaceOff = (&off.r)[k] - fogPart;
    const float surfaceOn = (&on.r)[k] - fogPart;
    ASSERT_GT(surfaceOff, 0.05f) << "channel " << k;
    EXPECT_NEAR(surfaceOn / surfaceOff, 1.0f - 0.5f * F[k], 2e-3f) << "channel " << k;
  }
}

TEST(RaytracedShadows, ShadowAtmosphericFogsTheLightBetweenAGlassPaneAndThePoint) {
  // The red pane of the glass test in half-dense fog. With shadowAtmospheric on, the light
  // through the pane is also fogged between the pane and the shadowed point, shaded as
  // background (the fog of an endless segment: density x far fraction); the fog between the
  // point and the light lies on the floor with and without the pane alike.
  FogAtmos fog;
  fog.color = Color(0.6f, 0.8f, 1.0f);
  fog.useCameraRanges = false;
  fog.nearRange = 0.0f;
  fog.farRange = 100.0f;
  fog.density = 0.5f;
  const float throughFog = 1.0f - fog.density * fog.farFrac;
  auto render = [&](bool pane, int on) {
    ShadowScene s;
    s.job = [&](TestJob& job) {
      job.rp.atmos = &fog;
      job.renderer.rc.shadowAtmospheric = on;
    };
    if (pane)
      s.objects = [](TestScene& scene) {
        StdMtl* m = test::DiffuseMtl(Color(0, 0, 0));
        m->opacity = 0.5f;
        m->filter = Color(1, 0.2f, 0.2f);
        Square(scene, "Pane", Point3(-15, 0, 20), 6.0f, m);
      };
    return Render(s);
  };
  // What the eye's own fog adds at the floor's middle (50 units down the axis).
  const TestJob view(W, H);
  const Point3 d = test::PixelRay(view, W, H, W / 2 + 0.5f, H / 2 + 0.5f);
  const float eyeFog = fog.density * (50.0f / -d.z) / 100.0f;
  Color share[2];
  for (int on = 0; on <= 1; ++on) {
    const AColor a = render(false, on).at(W / 2, H / 2), b = render(true, on).at(W / 2, H / 2);
    for (int k = 0; k < 3; ++k) {
      const float open = (&a.r)[k] - eyeFog * fog.color[k],
                  tinted = (&b.r)[k] - eyeFog * fog.color[k];
      ASSERT_GT(open, 0.05f) << "channel " << k;
      share[on][k] = tinted / open;
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(share[0][k], k == 0 ? 1.0f : 0.2f, 2e-3f) << "channel " << k;
    EXPECT_NEAR(share[1][k], share[0][k] * throughFog, 2e-3f) << "channel " << k;
  }
}

}  // namespace
}  // namespace veltra
