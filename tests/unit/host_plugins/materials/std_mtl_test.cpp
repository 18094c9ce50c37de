/*
 * Checks the standard and multi/sub-object materials against colours worked out by hand. The
 * shading tests for the standard material go through one fixture, which holds a material and a
 * context, lights the point with a single light and returns the output. The surface normal is +z,
 * so the z of a normalised light direction is N.L and a light from -z leaves only the unlit terms.
 * Settings on the material and context last from one call to the next, and several tests rely on
 * that to change one thing at a time. Requirement flags and the accessors are checked without
 * shading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "veltra_test/shade_context.h"

namespace {

using veltra::test::ConstantMap;
using veltra::test::DirectionLight;
using veltra::test::ExpectColorNear;
using veltra::test::TestShadeContext;
using veltra::test::ViewDirectionMap;

// A material whose only light is a white light from `towardsLight`, seen straight on.
struct Shading {
  // Ambient starts black so that only the light and what a test adds can reach the result; a test
  // of the ambient has to set both the material's colour and the context's ambientLight.
  Shading() {
    m = std::make_unique<StdMtl>();
    m->ambient = Color(0, 0, 0);
  }
  // Shades once under a single light and returns a copy of the output. The light lives only for
  // this call, so the list is emptied and refilled each time; shade through this method rather
  // than calling the material directly afterwards. The output is reset too, while view, mode,
  // backFace and the other context settings stay as the test left them.
  ShadeOutput Shade(Point3 towardsLight = Point3(0, 0, 1), Color lc = Color(1, 1, 1)) {
    DirectionLight light(towardsLight, lc);
    sc.lights.clear();
    sc.AddLight(&light);
    sc.ResetOutput();
    m->Shade(sc);
    return sc.out;
  }
  std::unique_ptr<StdMtl> m;
  TestShadeContext sc;
};

TEST(StdMtl, LitDiffusePointInEveryShadingModel) {
  // Without highlight, every model gives diffuse x N.L (plus ambient x ambient light).
  const Point3 L = Normalize(Point3(0, 1, 1));
  for (int shading : {SHADE_CONST, SHADE_PHONG, SHADE_METAL, SHADE_BLINN}) {
    Shading s;
    s.m->shading = shading;
    s.m->diffuse = Color(0.6f, 0.4f, 0.2f);
    s.m->ambient = Color(1, 0, 0);
    s.m->shinStr = 0;
    s.sc.ambientLight = Color(0.1f, 0.1f, 0.1f);
    ShadeOutput out = s.Shade(L, Color(1, 1, 1));
    float k = std::sqrt(0.5f);
    // N.L is cos 45 degrees, 0.7071, so red is 0.6 x 0.7071 + 0.1 = 0.524. The ambient is pure
    // red, which is why green and blue have no such term.
    ExpectColorNear(out.c, Color(0.6f * k + 0.1f, 0.4f * k, 0.2f * k), 1e-5f,
                    "shading " + std::to_string(shading));
    ExpectColorNear(out.t, Color(0, 0, 0), 0, "opaque");
    // A point facing away from the light only has the ambient.
    out = s.Shade(Point3(0, 0, -1));
    // N.L is -1 here and has to count as 0, or the diffuse part would be subtracted from the
    // ambient.
    ExpectColorNear(out.c, Color(0.1f, 0, 0), 1e-6f, "unlit, shading " + std::to_string(shading));
  }
}

TEST(StdMtl, HighlightPeaksAtTheMirrorDirection) {
  // The view comes in at 45 degrees; the mirror direction of the light is back along the view.
  const Point3 view = Normalize(Point3(0, 1, -1));
  const Point3 mirror = Normalize(Point3(0, 1, 1));
  struct Case {
    int shading;
    float exponentScale;  // Blinn uses four times Phong's exponent on N.H
  } cases[] = {{SHADE_PHONG, 1}, {SHADE_BLINN, 4}};
  for (const Case& c : cases) {
    Shading s;
    s.m->shading = c.shading;
    s.m->diffuse = Color(0, 0, 0);
    s.m->specular = Color(1, 0.5f, 0.25f);
    s.m->shinStr = 0.8f;
    s.m->shininess = 0.3f;
    s.sc.view = view;
    ShadeOutput peak = s.Shade(mirror);
    // At the mirror direction the cosine is 1, so the exponent drops out and strength times
    // specular colour remains. N.L is 0.71 here, yet the expected red is the full 0.8: the
    // highlight is not scaled by N.L.
    ExpectColorNear(peak.c, Color(0.8f, 0.4f, 0.2f), 1e-4f,
                    "peak, shading " + std::to_string(c.shading));
    // Ten degrees off: Phong's cosine between L and R, Blinn's between N and H.
    float a = 10.0f * 3.14159265f / 180.0f;
    Point3 off(0, std::sin(3.14159265f / 4 + a), std::cos(3.14159265f / 4 + a));
    ShadeOutput side = s.Shade(off);
    // Shininess 0.3 gives 2^3 = 8 for Phong and 32 for Blinn. Turning the light by ten degrees
    // turns the half vector by only five, and the fourfold exponent makes up for it: 0.8 x
    // cos(10)^8 and 0.8 x cos(5)^32 both come to about 0.708.
    float expo = std::exp2(10.0f * 0.3f) * c.exponentScale;
    float cosine = c.shading == SHADE_PHONG ? std::cos(a) : std::cos(a / 2);
    EXPECT_NEAR(side.c.r, 0.8f * std::pow(cosine, expo), 1e-4f) << "shading " << c.shading;
    // The exponent follows the shininess, whether or not Update has seen it.
    for (bool update : {true, false}) {
      // The order matters: the first pass lets Update see 0.3, the second changes the value to 0.5
      // without telling it. An exponent kept from Update would still give 0.708, where 2^5 = 32
      // for Phong, or 128 for Blinn, gives about 0.49.
      s.m->shininess = update ? 0.3f : 0.5f;
      if (update) {
        Interval valid = FOREVER;
        s.m->Update(0, valid);
      }
      float e = std::exp2(10.0f * s.m->shininess) * c.exponentScale;
      EXPECT_NEAR(s.Shade(off).c.r, 0.8f * std::pow(cosine, e), 1e-4f)
          << "shading " << c.shading << (update ? ", updated" : ", changed after Update");
    }
    // Strength 0 turns the highlight off.
    s.m->shinStr = 0;
    EXPECT_EQ(s.Shade(mirror).c, Color(0, 0, 0)) << "shading " << c.shading;
  }
}

TEST(StdMtl, MetalHighlightTakesTheDiffuseColour) {
  Shading s;
  s.m->shading = SHADE_METAL;
  s.m->diffuse = Color(0.9f, 0.3f, 0.1f);
  s.m->specular = Color(0, 0, 1);  // Metal does not use the specular colour
  s.m->shinStr = 1.0f;
  s.m->shininess = 0.6f;
  s.sc.view = Normalize(Point3(0, 1, -1));
  ShadeOutput peak = s.Shade(Normalize(Point3(0, 1, 1)));
  // This light is nearer the normal, with N.L 0.98 against the peak's 0.71, so its diffuse part is
  // the larger one. The peak can only come out brighter through its highlight.
  ShadeOutput side = s.Shade(Normalize(Point3(0, 0.2f, 1)));
  EXPECT_GT(peak.c.r, side.c.r);
  EXPECT_GT(peak.c.r, peak.c.g);
  // Red over green over blue is the order of the diffuse colour; the pure blue specular colour
  // would have raised blue instead.
  EXPECT_GT(peak.c.g, peak.c.b);
  EXPECT_GT(peak.c.r, 0.9f * std::sqrt(0.5f)) << "more than the diffuse part alone";
}

TEST(StdMtl, SelfIlluminationAndSoften) {
  Shading s;
  s.m->diffuse = Color(0.2f, 0.4f, 0.6f);
  s.m->shinStr = 0;
  s.m->selfIllum = 1.0f;
  // The light is behind the surface and the ambient is black, so what is left is diffuse times
  // selfIllum.
  ExpectColorNear(s.Shade(Point3(0, 0, -1)).c, Color(0.2f, 0.4f, 0.6f), 1e-6f,
                  "full self-illumination");
  s.m->selfIllum = 0.5f;
  ExpectColorNear(s.Shade(Point3(0, 0, -1)).c, Color(0.1f, 0.2f, 0.3f), 1e-6f, "half, unlit");
  // Soften dims a highlight where the light grazes the surface.
  Shading h;
  h.m->shading = SHADE_PHONG;
  h.m->diffuse = Color(0, 0, 0);
  h.m->shinStr = 1;
  // Shininess 0 means an exponent of 2^0 = 1, a very broad highlight. With the light in the mirror
  // direction it stays strong although N.L is only about 0.1, which leaves soften something to
  // dim.
  h.m->shininess = 0;
  h.sc.view = Normalize(Point3(0, -0.995f, -0.1f));
  Point3 grazing = Normalize(Point3(0, -0.995f, 0.1f));  // the view's mirror direction
  float hard = h.Shade(grazing).c.r;
  ASSERT_GT(hard, 0.5f);
  h.m->soften = 1;
  h.m->softenLevel = 0.5f;
  EXPECT_LT(h.Shade(grazing).c.r, 0.5f * hard);
}

TEST(StdMtl, TransparencyTypes) {
  const Color D(0.2f, 0.4f, 0.8f), F(0.5f, 0.25f, 1.0f);
  struct Case {
    int type;
    float opacity;
    // Subtractive gives 0.75 x (0.8, 0.6, 0.2) = (0.6, 0.45, 0.15). The last two filter rows shift
    // every channel equally and clamp, rather than blend: at 0.25, half of the 0.75 that lifts the
    // lowest channel to white is added, so 1.375 clamps to 1; at 0.75, half of the highest channel
    // is subtracted, so -0.25 clamps to 0. A blend would give red 0.75 and 0.25.
    Color expected;
  } cases[] = {
      {TRANSP_SUBTRACTIVE, 0.25f, (Color(1, 1, 1) - D) * 0.75f},
      {TRANSP_ADDITIVE, 0.25f, Color(0.75f, 0.75f, 0.75f)},
      {TRANSP_FILTER, 0.5f, F},                             // the filter colour itself
      {TRANSP_FILTER, 0.25f, Color(0.875f, 0.625f, 1.0f)},  // towards white
      {TRANSP_FILTER, 0.75f, Color(0.0f, 0.0f, 0.5f)},      // towards black
  };
  for (const Case& c : cases) {
    Shading s;
    s.m->transparencyType = c.type;
    s.m->opacity = c.opacity;
    s.m->diffuse = D;
    s.m->filter = F;
    s.m->shinStr = 0;
    ShadeOutput out = s.Shade();
    ExpectColorNear(out.t, c.expected, 1e-5f,
                    "type " + std::to_string(c.type) + " opacity " + std::to_string(c.opacity));
    ExpectColorNear(out.c, D * c.opacity, 1e-5f, "lit part scaled by the opacity");
    // A shadow ray sees the same transparency.
    s.sc.mode = SCMODE_SHADOW;
    ExpectColorNear(s.Shade().t, c.expected, 1e-5f, "shadow, type " + std::to_string(c.type));
    EXPECT_TRUE(s.m->Requirements(0) & MTLREQ_TRANSP);
    // The additive flag has to be set for that type alone, while the general transparency flag is
    // set for every case.
    EXPECT_EQ((s.m->Requirements(0) & MTLREQ_ADDITIVE_TRANSP) != 0, c.type == TRANSP_ADDITIVE);
  }
  Shading opaque;
  opaque.sc.mode = SCMODE_SHADOW;
  // A default material lets nothing through to a shadow ray.
  EXPECT_EQ(opaque.Shade().t, Color(0, 0, 0));
}

TEST(StdMtl, OpacityFalloffInAndOut) {
  // Seen straight on (|N.V| = 1) and at the edge (|N.V| = 0).
  struct Case {
    BOOL out;
    Point3 view;
    float transparency;
  } cases[] = {
      {0, {0, 0, -1}, 1.0f}, {0, {0, 1, 0}, 0.0f}, {1, {0, 0, -1}, 0.0f}, {1, {0, 1, 0}, 1.0f}};
  // With falloffOut 0 the surface is clearest where it faces the viewer, with 1 at its silhouette.
  // The additive type gives a grey transparency, so looking at red is enough.
  for (const Case& c : cases) {
    Shading s;
    s.m->transparencyType = TRANSP_ADDITIVE;
    s.m->opacFalloff = 1.0f;
    s.m->falloffOut = c.out;
    s.m->shinStr = 0;
    s.sc.view = c.view;
    EXPECT_NEAR(s.Shade().t.r, c.transparency, 1e-5f) << "out " << c.out << " view z " << c.view.z;
  }
}

TEST(StdMtl, MapsReplaceTheirValuesByAmount) {
  auto grey = [](float v, float a = 1) { return AColor(v, v, v, a); };
  // Each row starts from the default material, whose diffuse is 0.5 grey, lit head on. In the
  // first row half of a map value 0 and half of opacity 1 make 0.5. In the self-illumination row
  // the result stays 0.3 although the point is also fully lit, so self-illumination takes the
  // place of the lighting and does not add to it.
  struct Case {
    const char* what;
    int slot;
    AColor mapColor;
    float amount;
    std::function<void(StdMtl&)> set;
    std::function<void(const ShadeOutput&)> check;
  } cases[] = {
      {"opacity map 0 at half amount", ID_OP, grey(0), 0.5f,
       [](StdMtl& m) { m.transparencyType = TRANSP_ADDITIVE; },
       [](const ShadeOutput& o) { EXPECT_NEAR(o.t.r, 0.5f, 1e-6f); }},
      {"diffuse map over the colour", ID_DI, AColor(0, 1, 0, 1), 1.0f, [](StdMtl&) {},
       [](const ShadeOutput& o) { ExpectColorNear(o.c, Color(0, 1, 0), 1e-6f, "diffuse"); }},
      {"diffuse map with alpha 0 keeps the colour", ID_DI, AColor(0, 0, 0, 0), 1.0f, [](StdMtl&) {},
       [](const ShadeOutput& o) {
         ExpectColorNear(o.c, Color(0.5f, 0.5f, 0.5f), 1e-6f, "diffuse");
       }},
      {"self-illumination map", ID_SI, grey(1), 1.0f,
       [](StdMtl& m) { m.diffuse = Color(0.3f, 0.3f, 0.3f); },
       [](const ShadeOutput& o) { EXPECT_NEAR(o.c.r, 0.3f, 1e-6f); }},
      {"maps switched off", ID_DI, AColor(0, 1, 0, 1), 1.0f,
       [](StdMtl& m) { m.EnableMap(ID_DI, 0); },
       [](const ShadeOutput& o) {
         ExpectColorNear(o.c, Color(0.5f, 0.5f, 0.5f), 1e-6f, "diffuse");
       }},
  };
  for (const Case& c : cases) {
    Shading s;
    s.m->shinStr = 0;
    s.m->SetSubTexmap(c.slot, new ConstantMap(c.mapColor));
    s.m->SetTexmapAmt(c.slot, c.amount, 0);
    // The row's own settings come after the map and its amount, so that a row can switch off a map
    // already in its slot.
    c.set(*s.m);
    // The checks sit in shared lambdas, so a failure needs this trace to say which row it belongs
    // to.
    SCOPED_TRACE(c.what);
    c.check(s.Shade());
  }
  // The ambient follows the diffuse map while the two are locked.
  Shading s;
  s.m->shinStr = 0;
  s.m->ambient = Color(1, 1, 1);
  s.sc.ambientLight = Color(1, 1, 1);
  s.m->SetSubTexmap(ID_DI, new ConstantMap(AColor(0.25f, 0, 0, 1)));
  // The light is behind, so only the ambient term shows: the map's colour times an ambient light
  // of 1.
  ExpectColorNear(s.Shade(Point3(0, 0, -1)).c, Color(0.25f, 0, 0), 1e-6f, "locked ambient");
  s.m->ambDiffTexLock = 0;
  ExpectColorNear(s.Shade(Point3(0, 0, -1)).c, Color(1, 1, 1), 1e-6f, "unlocked ambient");
  s.sc.doMaps = 0;
  // Without maps the ambient gives 1 and the default diffuse 0.5 more. The sum 1.5 also shows that
  // the output is not clamped to 1.
  ExpectColorNear(s.Shade(Point3(0, 0, 1)).c, Color(1.5f, 1.5f, 1.5f), 1e-6f,
                  "the context turns maps off");
}

TEST(StdMtl, BumpTiltsTheNormalForTheLightsAndRestoresIt) {
  Shading s;
  s.m->shinStr = 0;
  s.m->diffuse = Color(1, 1, 1);
  s.m->SetSubTexmap(ID_BU, new ConstantMap(AColor(), Point3(1, 0, 0)));
  s.m->SetTexmapAmt(ID_BU, 1.0f, 0);
  // The bumped normal is (1, 0, 1) normalised: a light along it is fully on the surface.
  float lit = s.Shade(Normalize(Point3(1, 0, 1))).c.r;
  // Against the unbumped normal the same light would give only 0.707.
  EXPECT_NEAR(lit, 1.0f, 1e-5f);
  // The next call shades with the same context, so a tilt left behind would add to the new one.
  EXPECT_EQ(s.sc.normal, Point3(0, 0, 1)) << "the context's normal is restored";
  s.sc.backFace = 1;  // on a back face the bump goes the other way
  EXPECT_NEAR(s.Shade(Normalize(Point3(-1, 0, 1))).c.r, 1.0f, 1e-5f);
}

TEST(StdMtl, ReflectionAndRefractionMapsLookAlongTheBentView) {
  Shading s;
  s.m->diffuse = Color(0, 0, 0);
  s.m->shinStr = 0;
  s.m->specular = Color(1, 1, 1);
  s.sc.view = Normalize(Point3(0, 0.6f, -0.8f));
  s.m->SetSubTexmap(ID_RL, new ViewDirectionMap());
  // The reflected direction times the amount 0.5 gives (0, 0.3, 0.4); the black diffuse and the
  // light behind add nothing.
  s.m->SetTexmapAmt(ID_RL, 0.5f, 0);
  // Reflected about N = +z: (0, 0.6, 0.8); tinted by the specular colour and scaled by the amount.
  ExpectColorNear(s.Shade(Point3(0, 0, -1)).c, Color(0, 0.3f, 0.4f), 1e-5f, "reflection");
  EXPECT_EQ(s.sc.view, Normalize(Point3(0, 0.6f, -0.8f))) << "the view is restored";
  // Refraction with index 1 looks straight through, and the surface is then opaque.
  s.m->SetSubTexmap(ID_RL, nullptr);
  // The reflection slot is emptied first, so the colour can only come from the refraction map.
  // Blue is expected to be 0.8 although the view's z is -0.8: the check sees the size of a
  // component, not its sign.
  s.m->SetSubTexmap(ID_RR, new ViewDirectionMap());
  s.m->ior = 1.0f;
  s.m->transparencyType = TRANSP_ADDITIVE;
  ShadeOutput out = s.Shade(Point3(0, 0, -1));
  ExpectColorNear(out.c, Color(0, 0.6f, 0.8f), 1e-5f, "refraction");
  EXPECT_EQ(out.t, Color(0, 0, 0));
  EXPECT_EQ(s.sc.iorSet, 1.0f);
}

TEST(StdMtl, RequirementsFollowSettingsAndMaps) {
  auto uvMap = [] {
    auto* b = new BitmapTex();
    b->fileName = "x.png";
    return b;
  };
  struct Case {
    const char* what;
    std::function<void(StdMtl&)> set;
    // Compared for equality, so a flag too many fails as well as one too few. The bump row needs
    // BUMPUV on top of UV, and the constant model does not ask for PHONG.
    ULONG expected;
  } cases[] = {
      {"default", [](StdMtl&) {}, MTLREQ_PHONG},
      {"constant", [](StdMtl& m) { m.shading = SHADE_CONST; }, MTLREQ_DONTMERGE_FRAGMENTS},
      {"two-sided wire in units, face map",
       [](StdMtl& m) { m.twoSided = m.wire = m.wireUnits = m.faceMap = 1; },
       MTLREQ_PHONG | MTLREQ_2SIDE | MTLREQ_WIRE | MTLREQ_WIRE_ABS | MTLREQ_FACEMAP},
      {"falloff", [](StdMtl& m) { m.opacFalloff = 0.2f; }, MTLREQ_PHONG | MTLREQ_TRANSP},
      {"opacity map", [](StdMtl& m) { m.SetSubTexmap(ID_OP, new ConstantMap(AColor())); },
       MTLREQ_PHONG | MTLREQ_TRANSP},
      {"diffuse bitmap", [&](StdMtl& m) { m.SetSubTexmap(ID_DI, uvMap()); },
       MTLREQ_PHONG | MTLREQ_UV},
      {"bump bitmap", [&](StdMtl& m) { m.SetSubTexmap(ID_BU, uvMap()); },
       MTLREQ_PHONG | MTLREQ_UV | MTLREQ_BUMPUV},
      {"switched-off map",
       [&](StdMtl& m) {
         m.SetSubTexmap(ID_DI, uvMap());
         // The map stays in its slot, but while switched off it must not ask for texture
         // coordinates.
         m.EnableMap(ID_DI, 0);
       },
       MTLREQ_PHONG},
      {"spherical reflection",
       [](StdMtl& m) {
         auto* b = new BitmapTex();
         // Spherical coordinates do not come from the mesh's UVs, so the expected flags have no
         // MTLREQ_UV.
         b->uv.coords = MapCoords::Spherical;
         m.SetSubTexmap(ID_RL, b);
       },
       MTLREQ_PHONG},
      {"displacement", [](StdMtl& m) { m.SetSubTexmap(ID_DP, new ConstantMap(AColor())); },
       MTLREQ_PHONG | MTLREQ_DISPLACEMAP},
  };
  for (const Case& c : cases) {
    StdMtl m;
    c.set(m);
    EXPECT_EQ(m.Requirements(0), c.expected) << c.what;
  }
}

TEST(StdMtl, StandardInterfaceReadsBackWhatItSets) {
  StdMtl m;
  // Setting and reading go through the base interface, as for a caller that does not know the
  // concrete class. The numeric values differ from each other, so two properties sharing storage
  // would show up.
  StdMat& s = m;
  s.SetShading(SHADE_METAL);
  s.SetSoften(1), s.SetFaceMap(1), s.SetTwoSided(1), s.SetWire(1), s.SetWireUnits(1),
      s.SetFalloffOut(1);
  s.SetTransparencyType(TRANSP_ADDITIVE);
  s.SetAmbient(Color(0.1f, 0.2f, 0.3f), 0), s.SetDiffuse(Color(0.4f, 0.5f, 0.6f), 0);
  s.SetSpecular(Color(0.7f, 0.8f, 0.9f), 0), s.SetFilter(Color(0.3f, 0.2f, 0.1f), 0);
  s.SetShininess(0.11f, 0), s.SetShinStr(0.22f, 0), s.SetSelfIllum(0.33f, 0),
      s.SetOpacity(0.44f, 0);
  s.SetOpacFalloff(0.55f, 0), s.SetWireSize(6.6f, 0), s.SetIOR(1.77f, 0), s.LockAmbDiffTex(0);
  s.SetTexmapAmt(ID_SP, 0.25f, 0), s.EnableMap(ID_SP, 1);
  s.SetDynamicsProperty(0, 0, 1, 0.5f), s.SetDynamicsProperty(0, 0, 2, 0.6f),
      s.SetDynamicsProperty(0, 0, 3, 0.7f);
  EXPECT_EQ(s.GetShading(), SHADE_METAL);
  EXPECT_TRUE(s.GetSoften() && s.GetFaceMap() && s.GetTwoSided() && s.GetWire() &&
              s.GetWireUnits() && s.GetFalloffOut());
  EXPECT_EQ(s.GetTransparencyType(), TRANSP_ADDITIVE);
  // The accessors by time, picked by their type: a TimeValue alone also matches Mtl's
  // GetAmbient(mtlNum, backFace = 0) and its kin.
  const auto colorAt0 = [&s](Color (StdMat::*get)(TimeValue)) { return (s.*get)(0); };
  const auto floatAt0 = [&s](float (StdMat::*get)(TimeValue)) { return (s.*get)(0); };
  EXPECT_EQ(colorAt0(&StdMat::GetAmbient), Color(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(colorAt0(&StdMat::GetDiffuse), Color(0.4f, 0.5f, 0.6f));
  EXPECT_EQ(colorAt0(&StdMat::GetSpecular), Color(0.7f, 0.8f, 0.9f));
  EXPECT_EQ(s.GetFilter(0), Color(0.3f, 0.2f, 0.1f));
  EXPECT_EQ(floatAt0(&StdMat::GetShininess), 0.11f);
  EXPECT_EQ(floatAt0(&StdMat::GetShinStr), 0.22f);
  EXPECT_EQ(floatAt0(&StdMat::GetSelfIllum), 0.33f);
  EXPECT_EQ(s.GetOpacity(0), 0.44f);
  EXPECT_EQ(s.GetOpacFalloff(0), 0.55f);
  EXPECT_EQ(s.GetWireSize(0), 6.6f);
  EXPECT_EQ(s.GetIOR(0), 1.77f);
  EXPECT_FALSE(s.GetAmbDiffTexLock());
  EXPECT_EQ(s.GetTexmapAmt(ID_SP, 0), 0.25f);
  EXPECT_TRUE(s.MapEnabled(ID_SP));
  EXPECT_FALSE(s.SubTexmapOn(ID_SP)) << "switched on, but no map";
  EXPECT_EQ(s.GetDynamicsProperty(0, 0, 1), 0.5f);
  EXPECT_EQ(s.GetDynamicsProperty(0, 0, 2), 0.6f);
  EXPECT_EQ(s.GetDynamicsProperty(0, 0, 3), 0.7f);
  EXPECT_EQ(s.GetXParency(), 1.0f - 0.44f);
  s.SetOpacity(0.95f, 0);
  // Plain 1 - 0.95 would be 0.05; with a falloff set the result is held at 0.1 or more.
  EXPECT_EQ(s.GetXParency(), 0.1f) << "nearly opaque with falloff";
  EXPECT_EQ(s.NumSubTexmaps(), STD_NUM_MAPS);
  EXPECT_EQ(std::string(s.GetSubTexmapSlotName(ID_BU)), "Bump");
  m.Reset();
  EXPECT_EQ(m.GetShading(), SHADE_BLINN);
  EXPECT_FLOAT_EQ(m.GetTexmapAmt(ID_BU, 0), 0.3f);
}

TEST(MultiMtl, PicksTheSubMaterialByFaceIdModuloItsCount) {
  MultiMtl multi;
  multi.SetNumSubMtls(3);
  for (int i = 0; i < 3; ++i) {
    auto* sub = new StdMtl();
    // Full self-illumination needs no light, so the red output is simply the sub-material's index.
    sub->selfIllum = 1;
    sub->diffuse = Color(float(i), 0, 0);
    multi.SetSubMtl(i, sub);
  }
  for (int id : {0, 1, 2, 3, 4, 5, 7}) {
    TestShadeContext sc;
    sc.mtlNum = id;
    multi.Shade(sc);
    EXPECT_EQ(sc.out.c.r, float(id % 3)) << "id " << id;
  }
  // Requirements: one sub-material's, or all of them together.
  static_cast<StdMtl*>(multi.GetSubMtl(1))->twoSided = 1;
  // Only sub-material 1 is two-sided: id 0 misses it, id 4 reaches it as 4 % 3 = 1, and -1 asks
  // for the flags of all slots combined.
  EXPECT_EQ(multi.Requirements(0) & MTLREQ_2SIDE, 0u);
  EXPECT_NE(multi.Requirements(4) & MTLREQ_2SIDE, 0u);
  EXPECT_NE(multi.Requirements(-1) & MTLREQ_2SIDE, 0u);
  // An empty slot shades opaque black; shrinking releases the slots' materials.
  multi.SetSubMtl(2, nullptr);
  TestShadeContext sc;
  sc.mtlNum = 2;
  // The output starts white so that black proves the empty slot was written, not skipped.
  sc.out.c = Color(1, 1, 1);
  multi.Shade(sc);
  EXPECT_EQ(sc.out.c, Color(0, 0, 0));
  multi.SetNumSubMtls(1);
  EXPECT_EQ(multi.NumRefs(), 1);
}

}  // namespace
