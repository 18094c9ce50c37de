#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/scene.h"
#include "veltra_test/shade_context.h"

namespace {

using veltra::test::ExpectColorNear;
using veltra::test::TestShadeContext;
using veltra::test::UVWMap;

constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;

// Shadow generators that record what the light asks of them.
class FakeRaytraced : public RaytracedShadowGenerator {
 public:
  // The counter belongs to the render context that made the generator and must outlive it, since
  // the destructor still writes to it.
  explicit FakeRaytraced(int& live) : live_(live) { ++live_; }
  ~FakeRaytraced() override { --live_; }
  int Update(const LightState& ls, const Matrix3& tm, float, float) override {
    ++updates;
    return 1;
  }
  // Two results come back: the colour is multiplied in place by the occluder's filter, and the
  // return value says how much light arrives, from 0 for shadowed to 1 for lit.
  float Sample(ShadeContext& sc, const Point3& p, Color& c) override {
    ++samples;
    sampledAt = p;
    c *= filter;
    return answer;
  }
  void Reset() override {}
  int updates = 0, samples = 0;
  float answer = 1.0f;
  Color filter{1, 1, 1};
  Point3 sampledAt;

 private:
  int& live_;
};

class FakeShadowMap : public ShadowMapGenerator {
 public:
  explicit FakeShadowMap(int& live) : live_(live) { ++live_; }
  ~FakeShadowMap() override { --live_; }
  // Keeps the arguments of the latest update, so a test can compare them with the light's
  // settings.
  int Update(const LightState& ls, const RendContext&, const Matrix3& tm, int sz, float asp,
             float par, float b, float samp, int mode) override {
    ++updates;
    lightToWorld = tm;
    size = sz, aspect = asp, param = par, bias = b, sampSize = samp, biasMode = mode;
    return 1;
  }
  // The fraction counts the other way round from the raytraced answer: it is the part in shadow,
  // so 0 is fully lit and 0.25 leaves 0.75 of the light.
  float SampleWindow(float x, float y, float z, float, float) override {
    ++windows;
    return fraction;
  }
  int SampleTexel(int, int, float) override { return 0; }
  float SampleNeighbours(int, int, float, int) override { return 0; }
  float SampleLine(int, int, float, int, int, float) override { return 0; }
  // A map is let go through Release, not a delete from outside, so a fake must live on the heap.
  // Its destructor then lowers the live count.
  void Release() override { delete this; }
  // Accepts every point. With six maps around an omni light, the choice of the right one must then
  // come from the light and not from a map that refuses.
  bool ProjectToMap(const Point3& p, float& x, float& y, float& z) const override {
    ++projections;
    x = y = z = 1;
    return true;
  }
  int updates = 0, windows = 0;
  mutable int projections = 0;
  Matrix3 lightToWorld;
  // The bias mode starts at -1, which tells a map that was never updated from one that was given a
  // mode.
  int size = 0, biasMode = -1;
  float aspect = 0, param = 0, bias = 0, sampSize = 0, fraction = 0;

 private:
  int& live_;
};

class FakeRendContext : public RendContext {
 public:
  // The caller receives the generator and has to let it go; the vectors keep plain pointers for
  // inspection only. They are mutable because the render context's interface makes these methods
  // const.
  ShadowMapGenerator* NewShadowMapGenerator() const override {
    maps.push_back(new FakeShadowMap(live));
    return maps.back();
  }
  RaytracedShadowGenerator* NewRaytracedShadowGenerator() const override {
    rays.push_back(new FakeRaytraced(live));
    return rays.back();
  }
  Color GlobalLightLevel() const override { return level; }
  Color level{1, 1, 1};
  mutable std::vector<FakeShadowMap*> maps;  // alive while `live` counts them
  mutable std::vector<FakeRaytraced*> rays;
  mutable int live = 0;
};

// A light 100 units above the origin looking down (-Z), camera space = world space.
struct LightRig {
  // The node has a position but no rotation, which is why the light looks along the world's -Z.
  explicit LightRig(int type) {
    light = new GenLight(type);
    node = new INode();
    node->SetName("light");
    node->SetObjectRef(light);
    scene.Root()->AttachChild(node);
    Point3 pos(0, 0, 100);
    node->GetTMController()->Position()->SetValue(0, &pos);
  }
  ~LightRig() {
    // Done in the destructor body, before any member goes: deleting the descriptor deletes its
    // generators, and these still write to the live counter in rc. Node and light are not deleted
    // here but left to the scene.
    if (desc) desc->DeleteThis();
  }
  // The descriptor is made once and kept, as over a whole render, so that later frames can show
  // whether generators are reused. Update has to come first, then the view-dependent part, with
  // the identity as the camera's matrix.
  void Frame(BOOL shadows = 1, TimeValue t = 0) {
    if (!desc) desc = light->CreateLightDesc(node);
    desc->Update(t, rc, nullptr, shadows, 0);
    desc->UpdateViewDepParams(Matrix3());
  }
  // Illuminates the point p with normal n; answers whether it is lit and fills the results.
  BOOL At(Point3 p, Point3 n = Point3(0, 0, 1)) {
    sc.p = p;
    return desc->Illuminate(sc, n, color, dir, dot, diff);
  }
  Scene scene;
  INode* node;
  GenLight* light;
  ObjLightDesc* desc = nullptr;
  FakeRendContext rc;
  TestShadeContext sc;
  Color color;
  Point3 dir;
  float dot = 0, diff = 0;
};

// x on the ground plane seen at the given angle from straight below the light.
float AtAngle(float degrees) { return 100.0f * std::tan(degrees * kDeg); }

// The colour works out as 1 * 2 * 0.5 = 1 for red, and likewise 0.5 and 0.25. The normal is tilted
// by 45 degrees from the direction to the light, so the cosine is the square root of 0.5.
TEST(GenLight, ColourTimesMultiplierAndGlobalLevelTowardsTheLight) {
  LightRig r(OMNI_LGT);
  r.light->color = Color(1, 0.5f, 0.25f);
  r.light->multiplier = 2;
  r.rc.level = Color(0.5f, 0.5f, 0.5f);
  r.Frame();
  ASSERT_TRUE(r.At(Point3(0, 0, 0), Normalize(Point3(0, 1, 1))));
  ExpectColorNear(r.color, Color(1, 0.5f, 0.25f), 1e-6f, "colour");
  EXPECT_NEAR(r.dir.z, 1.0f, 1e-6f);
  EXPECT_NEAR(r.dot, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(r.diff, r.dot, 1e-6f);
  EXPECT_FALSE(r.At(Point3(0, 0, 0), Point3(0, 0, -1))) << "a surface facing away";
  r.light->on = 0;
  r.Frame();
  EXPECT_FALSE(r.At(Point3(0, 0, 0)));
  // An animated multiplier.
  r.light->on = 1;
  // Half way between the keys the track gives 1 + (3 - 1) * 0.5 = 2. Red and the global level are
  // both 1 here, so the colour shows the multiplier itself.
  auto* track = new FloatControl();
  track->AddKey(0, 1.0f);
  track->AddKey(100, 3.0f);
  r.light->SetMultiplierTrack(track);
  r.rc.level = Color(1, 1, 1);
  r.Frame(1, 50);
  ASSERT_TRUE(r.At(Point3(0, 0, 0)));
  EXPECT_NEAR(r.color.r, 2.0f, 1e-5f);
}

// Far attenuation falls from 50 to 150, which makes (150 - 100) / 100 = 0.5 at distance 100; near
// attenuation rises from 20 to 60 and is also 0.5 at 40. Decay compares with its start: 25 / 100 =
// 0.25, or 0.0625 when squared, and stays at 1 closer than the start. In the last case the range 1
// to 2 would leave nothing at 100, but attenuation is not switched on.
TEST(GenLight, AttenuationNearFarAndDecay) {
  struct Case {
    const char* what;
    std::function<void(GenLight&)> set;
    float dist, factor;
  } cases[] = {
      {"far inside", [](GenLight& l) { l.useAtten = 1, l.attenStart = 50, l.attenEnd = 150; }, 40,
       1.0f},
      {"far midway", [](GenLight& l) { l.useAtten = 1, l.attenStart = 50, l.attenEnd = 150; }, 100,
       0.5f},
      {"far beyond", [](GenLight& l) { l.useAtten = 1, l.attenStart = 50, l.attenEnd = 150; }, 160,
       0.0f},
      {"near before",
       [](GenLight& l) { l.useNearAtten = 1, l.nearAttenStart = 20, l.nearAttenEnd = 60; }, 10,
       0.0f},
      {"near midway",
       [](GenLight& l) { l.useNearAtten = 1, l.nearAttenStart = 20, l.nearAttenEnd = 60; }, 40,
       0.5f},
      {"near past",
       [](GenLight& l) { l.useNearAtten = 1, l.nearAttenStart = 20, l.nearAttenEnd = 60; }, 80,
       1.0f},
      {"inverse", [](GenLight& l) { l.decay = DECAY_INV, l.decayStart = 25; }, 100, 0.25f},
      {"inverse square", [](GenLight& l) { l.decay = DECAY_INVSQ, l.decayStart = 25; }, 100,
       0.0625f},
      {"decay before its start", [](GenLight& l) { l.decay = DECAY_INVSQ, l.decayStart = 25; }, 20,
       1.0f},
      {"off", [](GenLight& l) { l.attenStart = 1, l.attenEnd = 2; }, 100, 1.0f},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps one case's attenuation from acting in the next.
    LightRig r(OMNI_LGT);
    c.set(*r.light);
    r.Frame();
    // The light is at height 100, so the distance is measured straight down; 160 puts the point at
    // -60, below the ground plane.
    BOOL lit = r.At(Point3(0, 0, 100 - c.dist));
    // No light left must also be reported as not lit, not just as a black colour.
    EXPECT_EQ(lit != 0, c.factor > 0) << c.what;
    EXPECT_NEAR(r.color.g, c.factor, 1e-5f) << c.what;
  }
}

TEST(GenLight, SpotConeBetweenHotspotAndFalloff) {
  struct Case {
    int shape;
    float hot, fall, aspect;
    Point3 p;
    float factor;
  } cases[] = {
      {CIRCLE_LIGHT, 30, 60, 1, {AtAngle(10), 0, 0}, 1.0f},
      {CIRCLE_LIGHT, 30, 60, 1, {0, AtAngle(22.5f), 0}, 0.5f},  // half way: the smooth step's
                                                                // middle
      {CIRCLE_LIGHT, 30, 60, 1, {AtAngle(40), 0, 0}, 0.0f},
      {CIRCLE_LIGHT, 60, 60, 1, {80, 0, 0}, 0.0f},  // 38.7 degrees off the axis
      // A rectangle of aspect 4 is twice as wide and half as high as the cone.
      {RECT_LIGHT, 60, 60, 4, {80, 0, 0}, 1.0f},
      {RECT_LIGHT, 60, 60, 4, {0, 20, 0}, 1.0f},
      {RECT_LIGHT, 60, 60, 4, {0, 50, 0}, 0.0f},
      {RECT_LIGHT, 60, 60, 4, {120, 0, 0}, 0.0f},
  };
  int i = 0;
  for (const Case& c : cases) {
    LightRig r(SPOT_LGT);
    r.light->shape = c.shape, r.light->hotspot = c.hot, r.light->falloff = c.fall,
    r.light->aspect = c.aspect;
    r.Frame();
    // The answer is ignored here because some points are meant to be dark; the colour carries the
    // expectation.
    r.At(c.p);
    EXPECT_NEAR(r.color.r, c.factor, 1e-4f) << "case " << i;
    // Overshoot lights outside the cone too.
    r.light->overshoot = 1;
    r.Frame();
    EXPECT_TRUE(r.At(c.p)) << "case " << i;
    EXPECT_NEAR(r.color.r, 1.0f, 1e-6f) << "case " << i;
    ++i;
  }
  // The point is 50 units above the light and its normal faces the light, so only the cone can
  // keep it dark.
  LightRig r(SPOT_LGT);
  r.Frame();
  EXPECT_FALSE(r.At(Point3(0, 0, 150), Point3(0, 0, -1))) << "behind the spot";
}

// For a parallel beam, hotspot and falloff are distances from the axis, not angles. At y = 15 the
// beam is half way between 10 and 20, and the ground is half way through the attenuation, which
// gives 0.5 * 0.5 = 0.25.
TEST(GenLight, DirectionalBeamIsParallelWithItsWidth) {
  LightRig r(DIRECT_LGT);
  r.light->hotspot = 10, r.light->falloff = 20;
  r.light->useAtten = 1, r.light->attenStart = 50, r.light->attenEnd = 150;
  r.Frame();
  struct Case {
    Point3 p;
    float factor;
  } cases[] = {{{5, 0, 0}, 0.5f}, {{0, 15, 0}, 0.25f}, {{25, 0, 0}, 0.0f}, {{0, 0, 60}, 1.0f}};
  for (const Case& c : cases) {
    r.At(c.p);
    // Far attenuation along the beam: half way at the ground, none 60 units up.
    EXPECT_NEAR(r.color.r, c.factor, 1e-4f) << c.p.x << "," << c.p.y << "," << c.p.z;
    // The direction is compared only for points that get light.
    if (c.factor > 0) {
      EXPECT_NEAR(r.dir.z, 1.0f, 1e-6f) << "the same direction everywhere";
    }
  }
}

// The image spans the falloff cone, whose edge is 57.7 units from the centre on the ground. The
// centre reads (0.5, 0.5), and half way to the right edge u becomes 0.75.
TEST(GenLight, ProjectorMapColoursTheLight) {
  LightRig r(SPOT_LGT);
  r.light->hotspot = r.light->falloff = 60;
  r.light->SetProjMap(new UVWMap());
  r.Frame();
  ASSERT_TRUE(r.At(Point3(0, 0, 0)));
  ExpectColorNear(r.color, Color(0.5f, 0.5f, 0), 1e-5f, "the cone's centre");
  ASSERT_TRUE(r.At(Point3(0.5f * AtAngle(30), 0, 0)));
  ExpectColorNear(r.color, Color(0.75f, 0.5f, 0), 1e-4f, "half way to the right edge");
  // The context's flag acts at the next lookup, with no new frame, and the light falls back to its
  // plain colour.
  r.sc.doMaps = 0;
  ASSERT_TRUE(r.At(Point3(0, 0, 0)));
  ExpectColorNear(r.color, Color(1, 1, 1), 1e-6f, "maps off");
  // A texture map projects its squares: (0.25, 0.25) of the image lies down and left.
  auto* checker = new CheckerTex();
  checker->color1 = Color(1, 0, 0), checker->color2 = Color(0, 0, 1);
  r.light->SetProjMap(checker);
  r.sc.doMaps = 1;
  r.Frame();
  // This is 28.9 units, half the radius, so -q and q land on 0.25 and 0.75 in the image, each in
  // the middle of a square.
  const float q = 0.5f * AtAngle(30);
  ASSERT_TRUE(r.At(Point3(-q, -q, 0)));
  ExpectColorNear(r.color, Color(1, 0, 0), 1e-6f, "lower left square");
  ASSERT_TRUE(r.At(Point3(q, -q, 0)));
  ExpectColorNear(r.color, Color(0, 0, 1), 1e-6f, "lower right square");
}

TEST(GenLight, OmniProjectorMapWrapsAroundTheLight) {
  // u turns with the direction about the light's Y axis, v rises with its elevation.
  LightRig r(OMNI_LGT);
  r.light->SetProjMap(new UVWMap());
  r.Frame();
  const struct {
    Point3 p;
    Color expected;
  } cases[] = {{Point3(0, 0, 0), Color(0.5f, 0.5f, 0)},
               {Point3(100, 0, 0), Color(0.625f, 0.5f, 0)},
               {Point3(0, 100, 0), Color(0.5f, 0.75f, 0)}};
  // Straight down is the image's centre. The point (100, 0, 0) is 45 degrees round from there, 45
  // / 360 = 0.125 more in u, and (0, 100, 0) is 45 degrees higher, 45 / 180 = 0.25 more in v.
  for (const auto& c : cases) {
    ASSERT_TRUE(r.At(c.p));
    ExpectColorNear(r.color, c.expected, 1e-4f, "omni projector");
  }
}

TEST(GenLight, RaytracedShadowsComeFromTheRenderAndAreKept) {
  LightRig r(SPOT_LGT);
  r.light->castShadows = 1;
  r.light->shadowType = SHADOW_RAYTRACED;
  r.Frame(0);
  EXPECT_TRUE(r.rc.rays.empty()) << "a render without shadows asks for no generator";
  r.Frame();
  r.Frame(1, 160);
  ASSERT_EQ(r.rc.rays.size(), 1u) << "one generator for the whole job";
  FakeRaytraced* g = r.rc.rays[0];
  // One update for each of the two frames with shadows; the first frame, without them, made no
  // generator at all.
  EXPECT_EQ(g->updates, 2);
  // Lit, filtered, shadowed, and not asked when the context wants no shadows.
  g->filter = Color(1, 0, 0);
  ASSERT_TRUE(r.At(Point3(1, 2, 0)));
  EXPECT_EQ(g->sampledAt, Point3(1, 2, 0));
  ExpectColorNear(r.color, Color(1, 0, 0), 1e-6f, "filtered by the occluder");
  g->answer = 0.0f;
  EXPECT_FALSE(r.At(Point3(1, 2, 0)));
  r.sc.shadow = 0;
  int before = g->samples;
  EXPECT_TRUE(r.At(Point3(1, 2, 0)));
  EXPECT_EQ(g->samples, before);
  r.desc->DeleteThis();
  // Cleared by hand so that the rig's destructor does not delete the descriptor a second time.
  // Deleting it early lets the live count be read while the render context still exists.
  r.desc = nullptr;
  EXPECT_EQ(r.rc.live, 0) << "the descriptor deletes its generator";
}

TEST(GenLight, ShadowMapsAreUpdatedAndSampledThroughTheWindow) {
  LightRig r(SPOT_LGT);
  r.light->castShadows = 1;
  r.light->shadowType = SHADOW_MAP;
  r.light->mapSize = 256, r.light->mapBias = 2.5f, r.light->mapRange = 3, r.light->absMapBias = 1;
  r.light->falloff = 50, r.light->hotspot = 40;
  r.Frame();
  r.Frame();
  // Two frames but one map: the generator is kept and updated again, which the count of 2
  // confirms.
  ASSERT_EQ(r.rc.maps.size(), 1u);
  FakeShadowMap* g = r.rc.maps[0];
  EXPECT_EQ(g->updates, 2);
  EXPECT_EQ(g->size, 256);
  EXPECT_FLOAT_EQ(g->bias, 2.5f);
  EXPECT_FLOAT_EQ(g->sampSize, 3.0f);
  EXPECT_EQ(g->biasMode, 1);
  EXPECT_NEAR(g->param, 50 * kDeg, 1e-6f) << "the falloff cone in radians";
  EXPECT_EQ(g->lightToWorld.GetTrans(), Point3(0, 0, 100));
  // A quarter in shadow leaves 1 - 0.25 = 0.75 of the white light. At a fraction of 1 nothing is
  // left, and the point counts as not lit.
  g->fraction = 0.25f;
  ASSERT_TRUE(r.At(Point3(0, 0, 0)));
  EXPECT_NEAR(r.color.r, 0.75f, 1e-6f);
  EXPECT_EQ(g->windows, 1);
  g->fraction = 1.0f;
  EXPECT_FALSE(r.At(Point3(0, 0, 0)));
  // Switching to raytraced shadows releases the map.
  r.light->shadowType = SHADOW_RAYTRACED;
  // The fake map deletes itself during this frame, so g must not be used after it. The one
  // generator still alive is the raytraced one.
  r.Frame();
  EXPECT_EQ(r.rc.live, 1);
  EXPECT_EQ(r.rc.rays.size(), 1u);
}

TEST(GenLight, OmniShadowMapsCoverTheSixDirections) {
  // The sample points lie below, above, to the +x side and to the -y side of the light, and each
  // normal faces back to it so that the surface angle does not reject the point.
  LightRig r(OMNI_LGT);
  r.light->castShadows = 1;
  r.light->shadowType = SHADOW_MAP;
  r.Frame();
  ASSERT_EQ(r.rc.maps.size(), 6u);
  // Each direction from the light is sampled in the map that looks that way.
  struct Case {
    Point3 p, normal;
  } cases[] = {{{0, 0, 0}, {0, 0, 1}},
               {{0, 0, 200}, {0, 0, -1}},
               {{100, 0, 100}, {-1, 0, 0}},
               {{0, -100, 100}, {0, 1, 0}}};
  for (const Case& c : cases) {
    // The counts add up over the whole test, so they are cleared before each point to show which
    // map was asked for this one.
    for (FakeShadowMap* g : r.rc.maps) g->projections = 0;
    ASSERT_TRUE(r.At(c.p, c.normal));
    Point3 towards = Normalize(c.p - Point3(0, 0, 100));
    int asked = 0;
    for (FakeShadowMap* g : r.rc.maps) {
      if (!g->projections) continue;
      ++asked;
      // A map looks along its own -Z, so the negated third row of its matrix is the viewing
      // direction in the world. The dot product is 1 only if that direction matches the one to the
      // point.
      EXPECT_NEAR(-Normalize(g->lightToWorld.GetRow(2)) % towards, 1.0f, 1e-5f)
          << "looks towards the point";
      EXPECT_EQ(g->aspect, 1.0f);
    }
    EXPECT_EQ(asked, 1);
  }
}

TEST(GenLight, ExclusionListAndReportedSettings) {
  LightRig r(OMNI_LGT);
  r.light->shadowBiasSetting = 7;
  r.Frame();
  EXPECT_EQ(r.desc->GetExclList(), nullptr) << "an empty list is no list";
  r.light->exclList.names.AddName("box");
  r.light->exclList.SetFlag(NT_INCLUDE, true);
  // No frame is run after the names are added: the descriptor hands out the light's own list, so
  // changes show at once.
  ASSERT_EQ(r.desc->GetExclList(), &r.light->exclList);
  EXPECT_TRUE(r.desc->GetExclList()->TestFlag(NT_INCLUDE));
  EXPECT_EQ(r.light->GetShadowBiasSetting(), 7);
  r.light->affectSpecular = 0;
  r.Frame();
  EXPECT_TRUE(r.desc->affectDiffuse);
  EXPECT_FALSE(r.desc->affectSpecular);
  EXPECT_EQ(r.light->ClassID(), OMNI_LIGHT_CLASS_ID);
  EXPECT_EQ(GenLight(SPOT_LGT).ClassID(), SPOT_LIGHT_CLASS_ID);
  EXPECT_EQ(GenLight(DIRECT_LGT).ClassID(), DIR_LIGHT_CLASS_ID);
}

// The default lights are made from the world-to-camera matrix, hence the inverse. Turning by 90
// degrees about x takes the camera's -Z to the world's +y.
TEST(DefaultLights, TheKeyLightShinesOnWhatTheCameraSees) {
  // A camera at (0, -100, 0) looking along +y (world z up).
  Matrix3 camToWorld = RotateXMatrix(std::numbers::pi_v<float> / 2);
  camToWorld.SetTrans(Point3(0, -100, 0));
  std::vector<DefaultLight> lights = Scene::MakeDefaultLights(Inverse(camToWorld));
  ASSERT_EQ(lights.size(), 2u);
  // The side of a sphere at the origin that faces the camera.
  Point3 p(0, -10, 0), n(0, -1, 0);
  Point3 key = Normalize(lights[0].tm.GetTrans() - p);
  // A cosine above 0.3 means that the key light stands less than about 73 degrees off the normal,
  // so it clearly reaches the side the camera sees.
  EXPECT_GT(key % n, 0.3f);
  EXPECT_GT(lights[0].ls.intens, lights[1].ls.intens) << "the second is a dimmer fill light";
  for (const DefaultLight& d : lights) EXPECT_EQ(d.ls.shadow, 0);
}

}  // namespace
