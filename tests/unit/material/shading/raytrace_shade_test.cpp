/*
 * Shades single points through a FakeShadeContext and compares the colour, transparency, normals
 * and traced rays it records with values worked out by hand. A typical test builds a material,
 * sets parameters, gives the context lights or ray answers, calls Shade and reads sc.out.
 * RaytraceScope switches the library-wide raytracer flag for tests that need the traced path. Maps
 * live on the stack, so they are flagged as held by the host before use and taken out of their
 * slots afterwards. The last group checks the blurry jitter table alone, then through Shade, and
 * finally with four threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "params/raytrace_mtl.h"
#include "shading/shader.h"
#include "support/mtl_test_util.h"
#include "veltra_test/raytrace_shade_context.h"

namespace veltra::material::test {
namespace {

// An absolute tolerance. The values compared are mostly around 1, where neighbouring floats are
// about 1e-7 apart, so it absorbs the rounding of a chain of operations without hiding a wrong
// factor.
constexpr float kEps = 1e-5f;

// The channels are checked separately and without stopping the test, so a failure shows which
// channels are off and the remaining cases still run.
void ExpectColor(const Color& got, const Color& want, const std::string& what, float eps = kEps) {
  EXPECT_NEAR(got.r, want.r, eps) << what;
  EXPECT_NEAR(got.g, want.g, eps) << what;
  EXPECT_NEAR(got.b, want.b, eps) << what;
}

Color Grey(float v) { return Color(v, v, v); }

// A material that shows only what a test sets up: black ambient, no specular unless asked.
MtlPtr PlainMtl() {
  MtlPtr m = NewMtl();
  m->SetAmbient(Grey(0), 0);
  m->SetShinStr(0.0f, 0);
  // Fixing the type lets the tests predict the transparency as (1 - opacity) x (1 - diffuse):
  // opacity 0.5 with diffuse 0.2 gives 0.5 x 0.8 = 0.4.
  m->SetTransparencyType(TRANSP_SUBTRACTIVE);
  return m;
}

// ---------------------------------------------------------------------------------------------
// Shadow mode

TEST(RaytraceShadeShadow, RaytracePathTransmitsTheRefractColour) {
  // The first row is 0.5 + 0.5 x 0.2 = 0.6, and multiplier 2 makes it 0.5 + 0.5 x 0.4 = 0.7. The
  // attenuated rows divide by 1 + (distance x ray distance)^power: 1 / (1 + (0.5 x 6)^2) = 0.1.
  // Power 0 has to be treated as off, since the same formula would give 1 / (1 + 1) = 0.5 instead
  // of 1. A refract colour of 0.001 must give 0, a difference well above the tolerance, so it
  // counts as black and not merely as small.
  struct Case {
    const char* what;
    Color refract;
    float diffuse, diffuseMult;
    bool caustic;
    float power, distance, rayDistance;
    Color expected;
  } cases[] = {
      {"refract 0.5, diffuse 0.2", Grey(0.5f), 0.2f, 1, false, 0, 0, 1, Grey(0.6f)},
      {"black refract colour", Grey(0.001f), 0.2f, 1, false, 0, 0, 1, Grey(0)},
      {"diffuse multiplier", Grey(0.5f), 0.2f, 2, false, 0, 0, 1, Grey(0.7f)},
      {"attenuated by distance", Grey(1.0f), 0.0f, 1, false, 1, 1, 1, Grey(0.5f)},
      {"attenuation power 2", Grey(1.0f), 0.0f, 1, false, 2, 0.5f, 6, Grey(0.1f)},
      {"no attenuation without power", Grey(1.0f), 0.0f, 1, false, 0, 1, 3, Grey(1.0f)},
      // caustic with c = 1 and exponent 50: k = min(1.9, 1.1) = 1.1
      {"caustic limit", Grey(1.0f), 0.0f, 1, true, 0, 0, 1, Grey(1.1f)},
      {"caustic limit with negative multiplier", Grey(1.0f), 0.5f, -1, true, 0, 0, 1, Grey(1.1f)},
      {"caustic half", Grey(0.5f), 0.0f, 1, true, 0, 0, 1, Grey(0.55f)},
  };
  for (const Case& c : cases) {
    RaytraceScope raytrace;
    MtlPtr m = PlainMtl();
    m->SetColorParam(PB_REFRACT_COLOR, c.refract, 0);
    m->SetDiffuse(Grey(c.diffuse), 0);
    m->SetFloatParam(PB_DIFFUSE_MULT, c.diffuseMult, 0);
    m->SetBoolParam(PB_USE_CAUSTIC, c.caustic, 0);
    m->SetFloatParam(PB_SHADOW_POWER, c.power, 0);
    m->SetFloatParam(PB_SHADOW_DISTANCE, c.distance, 0);
    FakeShadeContext sc;
    sc.mode = SCMODE_SHADOW;
    sc.rayDistance = c.rayDistance;
    // A marker value that shadow mode has to leave alone, because there only the transparency is
    // the result.
    sc.out.c = Grey(0.77f);
    m->Shade(sc);
    ExpectColor(sc.out.t, c.expected, c.what);
    ExpectColor(sc.out.c, Grey(0.77f), std::string(c.what) + ": colour untouched");
  }
}

TEST(RaytraceShadeShadow, StandardPathUsesOpacityFalloffAndType) {
  // The refract colour matters only when the surface is fully opaque: with opacity 0.5 the
  // raytrace row still gives 0.5 x 0.8 = 0.4, although its refract colour is white. Additive
  // ignores the diffuse colour, so opacity 0.25 leaves 0.75. Seen head on, falloff in halves the
  // opacity while falloff out leaves it at 1, which lets nothing through.
  struct Case {
    const char* what;
    bool raytrace;
    float opacity, falloff;
    int type;
    bool falloffOut;
    Color refract;
    Color expected;
  } cases[] = {
      {"opaque", false, 1, 0, TRANSP_SUBTRACTIVE, false, Grey(0.5f), Grey(0)},
      {"opaque, raytrace, black refract", true, 1, 0, TRANSP_SUBTRACTIVE, false, Grey(0), Grey(0)},
      {"subtractive half", false, 0.5f, 0, TRANSP_SUBTRACTIVE, false, Grey(0.5f), Grey(0.4f)},
      {"raytrace takes the standard path when transparent", true, 0.5f, 0, TRANSP_SUBTRACTIVE,
       false, Grey(1.0f), Grey(0.4f)},
      {"additive", false, 0.25f, 0, TRANSP_ADDITIVE, false, Grey(0), Grey(0.75f)},
      // view along -z onto normal +z: |N.V| = 1, falloff in: o = 1 x (1 - 0.5)
      {"falloff in", false, 1, 0.5f, TRANSP_ADDITIVE, false, Grey(0), Grey(0.5f)},
      {"falloff out", false, 1, 0.5f, TRANSP_ADDITIVE, true, Grey(0), Grey(0.0f)},
  };
  for (const Case& c : cases) {
    RaytraceScope raytrace(c.raytrace);
    MtlPtr m = PlainMtl();
    m->SetDiffuse(Grey(0.2f), 0);
    m->SetOpacity(c.opacity, 0);
    m->SetOpacFalloff(c.falloff, 0);
    m->SetTransparencyType(c.type);
    m->SetFalloffOut(c.falloffOut);
    m->SetColorParam(PB_REFRACT_COLOR, c.refract, 0);
    FakeShadeContext sc;
    sc.mode = SCMODE_SHADOW;
    m->Shade(sc);
    ExpectColor(sc.out.t, c.expected, c.what);
  }
}

TEST(RaytraceShadeShadow, OpacityMapMixesWithItsAmount) {
  MtlPtr m = PlainMtl();
  // With black diffuse the subtractive factor 1 - diffuse is 1, so the transparency shows the
  // opacity alone.
  m->SetDiffuse(Grey(0), 0);
  FakeTexmap map(AColor(0, 0, 0, 1));
  // The map is a stack object that must never be deleted through the material's reference, so the
  // flag is set before the map is attached.
  map.SetAFlag(A_HELD_BY_HOST);
  m->SetSubTexmap(SLOT_OPACITY, &map);
  m->SetTexmapAmt(SLOT_OPACITY, 0.5f, 0);
  FakeShadeContext sc;
  sc.mode = SCMODE_SHADOW;
  m->Shade(sc);
  ExpectColor(sc.out.t, Grey(0.5f), "o = 0.5 x 1 + 0.5 x 0");
  // Locals are destroyed in reverse order, so the map goes before the material; emptying the slot
  // first keeps the material from pointing at a dead map.
  m->SetSubTexmap(SLOT_OPACITY, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Normal mode: the illumination models

TEST(RaytraceShade, SelfIlluminationOneGivesWhiteDiffuseLight) {
  // At self-illumination 1 the diffuse light is replaced by white, not added to: the coloured
  // light would otherwise tint or brighten the result. The output is therefore the diffuse colour
  // itself in all four models.
  for (int shading = 0; shading < 4; ++shading) {
    MtlPtr m = PlainMtl();
    m->SetShading(shading);
    m->SetDiffuse(Color(0.5f, 0.25f, 0.125f), 0);
    m->SetSelfIllum(1.0f, 0);
    FakeShadeContext sc;
    sc.AddLight(Color(0.2f, 0.9f, 0.1f), Point3(0, 1, 1));
    m->Shade(sc);
    ExpectColor(sc.out.c, Color(0.5f, 0.25f, 0.125f), "shading " + std::to_string(shading));
  }
}

TEST(RaytraceShade, StrengthZeroDisablesSpecularInEveryModel) {
  for (int shading = 0; shading < 4; ++shading) {
    // Each call builds a new material and context, so the two strengths share nothing but the
    // set-up. Black diffuse leaves the highlight as the only source of colour.
    auto shade = [&](float strength) {
      MtlPtr m = PlainMtl();
      m->SetShading(shading);
      m->SetDiffuse(Grey(0), 0);
      m->SetShinStr(strength, 0);
      m->SetShininess(0.1f, 0);
      FakeShadeContext sc;
      // The light sits along the mirror direction of the view: the strongest highlight.
      sc.view = Normalize(Point3(0, -1, -1));
      // Mirroring the view (0, -1, -1) at the normal +z gives (0, -1, 1), which is the direction
      // of this light.
      sc.AddLight(Grey(1), Point3(0, -1, 1));
      m->Shade(sc);
      return sc.out.c;
    };
    std::string what = "shading " + std::to_string(shading);
    ExpectColor(shade(0.0f), Grey(0), what);
    EXPECT_GT(shade(1.0f).r, 0.001f) << what << ": the same set-up with strength shows a highlight";
  }
}

TEST(RaytraceShade, PhongAndBlinnHighlights) {
  // N = +z, V = -z (looking straight down), light at 60 degrees in the y-z plane.
  const float s60 = std::sqrt(3.0f) / 2.0f;
  const Point3 L(0, s60, 0.5f);
  const float exp = 2.0f;  // shininess 0.1
  // Blinn measures from the half vector, 30 degrees off the normal here, and uses four times the
  // exponent: 0.866^8 = 0.316. Phong and the flat model take the 60 degrees to the mirrored view,
  // 0.5^2 = 0.25.
  struct Case {
    int shading;
    float highlight;  // the cosine the model raises to its exponent
    float exponent;
  } cases[] = {
      {SHADE_PHONG, 0.5f, exp},  // L.R with R = +z
      {SHADE_CONST, 0.5f, exp},
      {SHADE_BLINN, DotProd(Point3(0, 0, 1), Normalize(L + Point3(0, 0, 1))), 4 * exp},
  };
  for (const Case& c : cases) {
    MtlPtr m = PlainMtl();
    m->SetShading(c.shading);
    m->SetDiffuse(Grey(0.5f), 0);
    m->SetSpecular(Color(1, 0.5f, 0.25f), 0);
    m->SetShininess(0.1f, 0);
    m->SetShinStr(0.8f, 0);
    // Softening would scale the highlight of grazing light, so it is switched off to compare the
    // bare power function.
    m->SetFloatParam(PB_SOFTEN, 0.0f, 0);
    FakeShadeContext sc;
    sc.AddLight(Grey(1), L);
    m->Shade(sc);
    // For Phong this is 0.25 x 0.8 = 0.2. In red, the diffuse part 0.5 x 0.5 = 0.25 is added to
    // it, giving 0.45. The unequal specular channels show that only the highlight takes the
    // specular colour.
    float highlightTerm = std::pow(c.highlight, c.exponent) * 0.8f;
    Color expected = Grey(0.5f * 0.5f) + Color(1, 0.5f, 0.25f) * highlightTerm;
    ExpectColor(sc.out.c, expected, "shading " + std::to_string(c.shading));
  }
}

TEST(RaytraceShade, SoftenFadesHighlightsOfGrazingLight) {
  auto highlight = [](float soften) {
    MtlPtr m = PlainMtl();
    m->SetShading(SHADE_PHONG);
    m->SetDiffuse(Grey(0), 0);
    m->SetShininess(0.0f, 0);
    m->SetShinStr(1.0f, 0);
    m->SetFloatParam(PB_SOFTEN, soften, 0);
    FakeShadeContext sc;
    FakeLight& l = sc.AddLight(Grey(1), Point3(0, 1, 1));
    // The coefficient is set directly instead of following from the light's direction, so the fade
    // can be tested while the highlight's own geometry stays the same.
    l.diffuseCoef = 0.25f;
    m->Shade(sc);
    return sc.out.c.r;
  };
  // The unsoftened highlight serves as the reference, so the checks below depend only on the ratio
  // and not on the height of the curve.
  float plain = highlight(0.0f);
  // dc / soften = 0.5: the highlight is scaled by 0.5 x (2 - 0.5) = 0.75 (exponent 1).
  EXPECT_NEAR(highlight(0.5f), 0.75f * plain, kEps);
  EXPECT_NEAR(highlight(0.2f), plain, kEps);  // dc above soften: unchanged
}

TEST(RaytraceShade, MetalHighlightAtNormalIncidence) {
  // Light and view along the normal: H = N, NH = LH = 1, G = 1, the Fresnel term equals F0 so
  // the tint is the diffuse colour, and D = km x 0.15915494 with km = 1 / (1 - shininess)^2.
  const Color diffuse(0.8f, 0.4f, 0.2f);
  for (float strength : {0.0f, 0.25f, 0.5f}) {
    MtlPtr m = PlainMtl();
    m->SetShading(SHADE_METAL);
    m->SetDiffuse(diffuse, 0);
    m->SetShinStr(strength, 0);
    m->SetShininess(0.5f, 0);
    m->SetSpecular(Color(0, 1, 0), 0);  // not used by Metal
    FakeShadeContext sc;
    sc.AddLight(Grey(1), Point3(0, 0, 1));
    m->Shade(sc);
    // Shininess 0.5 gives km = 4. At strength 0.5, q = 4 x 0.159 x 0.5 / 1.05 = 0.303, and the
    // diffuse part is cut to one half, so red becomes 0.8 x (0.5 + 0.303) = 0.643. At strength 0
    // only the plain diffuse colour is left.
    float q = 4.0f * 0.15915494f * strength / (1.0f + 0.05f);
    Color expected = diffuse * (1.0f - strength) + diffuse * q;
    ExpectColor(sc.out.c, expected, "strength " + std::to_string(strength));
  }
}

TEST(RaytraceShade, HighlightCurveValues) {
  const Shader* phong = GetShader(SHADE_PHONG);
  const Shader* metal = GetShader(SHADE_METAL);
  EXPECT_NEAR(phong->HiliteValue(0.1f, 0.5f, 0.0f), 0.5f, kEps);
  EXPECT_NEAR(phong->HiliteValue(0.1f, 1.0f, 0.25f), 0.5f, kEps);  // cos(pi/4)^2
  // Metal at the centre: E = 1, km = 4 for shininess 0.5: 4 x 0.15915494 x strength.
  EXPECT_NEAR(metal->HiliteValue(0.5f, 1.0f, 0.0f), 4.0f * 0.15915494f, kEps);
  // Flat shading shares the Phong shader object; what sets it apart is the normal, which the bump
  // and flat test below covers.
  EXPECT_EQ(GetShader(SHADE_CONST), phong);
  EXPECT_NE(GetShader(SHADE_BLINN), phong);
}

// ---------------------------------------------------------------------------------------------
// Normal mode: transparency, maps, reflection

TEST(RaytraceShade, TransparencyColours) {
  // Worked for opacity 0.75: 0.9 x 0.25 x 2 = 0.45 is taken from each filter channel, and green
  // would fall to -0.15, so it stops at 0. For opacity 0.25, (1 - 0.3) x 0.5 = 0.35 is added, and
  // red stops at 1. Both branches give the filter colour itself at 0.5, so there is no jump
  // between them. The black filter in the first two rows shows that the other types ignore it.
  struct Case {
    const char* what;
    int type;
    float opacity;
    Color filter;
    Color expected;
  } cases[] = {
      {"subtractive", TRANSP_SUBTRACTIVE, 0.25f, Grey(0), Grey(0.75f * 0.8f)},
      {"additive", TRANSP_ADDITIVE, 0.25f, Grey(0), Grey(0.75f)},
      // o > 0.5: F - max(F) x (o - 0.5) x 2, limited below at 0
      {"filter, mostly opaque", TRANSP_FILTER, 0.75f, Color(0.9f, 0.3f, 0.5f),
       Color(0.45f, 0.0f, 0.05f)},
      {"filter, just above half", TRANSP_FILTER, 0.6f, Color(0.9f, 0.3f, 0.5f),
       Color(0.72f, 0.12f, 0.32f)},
      // o <= 0.5: F + (1 - min(F)) x (1 - 2o), limited above at 1
      {"filter, mostly clear", TRANSP_FILTER, 0.25f, Color(0.9f, 0.3f, 0.5f),
       Color(1.0f, 0.65f, 0.85f)},
  };
  for (const Case& c : cases) {
    MtlPtr m = PlainMtl();
    m->SetDiffuse(Grey(0.2f), 0);
    m->SetTransparencyType(c.type);
    m->SetOpacity(c.opacity, 0);
    m->SetFilter(c.filter, 0);
    FakeShadeContext sc;
    m->Shade(sc);
    ExpectColor(sc.out.t, c.expected, c.what);
  }
}

TEST(RaytraceShade, DiffuseAmbientAndLockedMaps) {
  FakeTexmap map(AColor(1, 0, 0, 0.5f));
  map.SetAFlag(A_HELD_BY_HOST);
  for (bool locked : {false, true}) {
    MtlPtr m = PlainMtl();
    m->SetDiffuse(Grey(0.4f), 0);
    m->SetAmbient(Grey(0.2f), 0);
    m->SetSubTexmap(SLOT_DIFFUSE, &map);
    m->SetTexmapAmt(SLOT_DIFFUSE, 0.5f, 0);
    m->LockAmbDiffTex(locked);
    // The multiplier reaches the diffuse part but not the ambient one, even when both use the map.
    // Nothing is cut at 1: when locked, red is (0.3 + 0.5) x 2 + 0.15 + 0.5 = 2.25.
    m->SetFloatParam(PB_DIFFUSE_MULT, 2.0f, 0);
    FakeShadeContext sc;
    sc.ambientLight = Grey(1);
    sc.AddLight(Grey(1), Point3(0, 0, 1));
    m->Shade(sc);
    // m = 0.5 x (1, 0, 0, 0.5): diffuse = 0.4 x 0.75 + (0.5, 0, 0), times 2
    Color diffuse = (Grey(0.4f * 0.75f) + Color(0.5f, 0, 0)) * 2.0f;
    Color ambient = locked ? Grey(0.2f * 0.75f) + Color(0.5f, 0, 0) : Grey(0.2f);
    ExpectColor(sc.out.c, diffuse + ambient, locked ? "locked" : "not locked");
    m->SetSubTexmap(SLOT_DIFFUSE, nullptr);
  }
}

// A map that fails while it is evaluated (a broken file, memory running out).
class ThrowingTexmap : public FakeTexmap {
 public:
  AColor EvalColor(ShadeContext&) override { throw std::bad_alloc(); }
};

TEST(RaytraceShade, AMapThatThrowsGivesABlackOpaqueSurfaceAndOneLogLine) {
  // The recorded log is shared between tests, so it is emptied before the test and again at the
  // end.
  ClearRecordedLogLines();
  ThrowingTexmap map;
  map.SetAFlag(A_HELD_BY_HOST);
  MtlPtr m = PlainMtl();
  m->SetDiffuse(Grey(0.5f), 0);
  m->SetSubTexmap(SLOT_DIFFUSE, &map);
  for (int pixel = 0; pixel < 3; ++pixel) {
    FakeShadeContext sc;
    sc.AddLight(Grey(1), Point3(0, 0, 1));
    // Non-black start values prove that Shade writes black after the exception, rather than
    // leaving the output as it was.
    sc.out.c = sc.out.t = Grey(0.7f);
    m->Shade(sc);  // the exception stays in the material
    ExpectColor(sc.out.c, Grey(0), "colour");
    ExpectColor(sc.out.t, Grey(0), "transparency");
  }
  // A failing material fails on every pixel: the log says so once.
  EXPECT_EQ(RecordedLogLines(),
            std::vector<std::string>{"Render Error!:  veltramtl Shade: out of memory\n"});
  m->SetSubTexmap(SLOT_DIFFUSE, nullptr);
  ClearRecordedLogLines();
}

TEST(RaytraceShade, MapsApplyOnlyWhenTheContextAsksForThem) {
  FakeTexmap map(AColor(1, 1, 1, 1));
  map.SetAFlag(A_HELD_BY_HOST);
  MtlPtr m = PlainMtl();
  m->SetDiffuse(Grey(0), 0);
  m->SetSubTexmap(SLOT_DIFFUSE, &map);
  FakeShadeContext sc;
  sc.AddLight(Grey(1), Point3(0, 0, 1));
  sc.doMaps = 0;
  m->Shade(sc);
  ExpectColor(sc.out.c, Grey(0), "maps off");
  // The map must not even be evaluated when maps are off; ignoring its result would not be enough.
  EXPECT_EQ(map.evals, 0);
  sc.doMaps = 1;
  m->Shade(sc);
  ExpectColor(sc.out.c, Grey(1), "maps on");
  m->SetSubTexmap(SLOT_DIFFUSE, nullptr);
}

TEST(RaytraceShade, BumpAndFlatShadingSetTheNormalAndRestoreIt) {
  FakeTexmap bump;
  bump.SetAFlag(A_HELD_BY_HOST);
  bump.perturb = Point3(1, 0, 0);
  // The bump adds (1, 0, 0) to the normal +z, giving (0.707, 0, 0.707). On a back face the offset
  // changes sign, so the light along +x ends up behind the surface and the colour is 0. The flat
  // row takes the face normal +y, which is at a right angle to the light and also gives 0.
  struct Case {
    const char* what;
    int shading;
    bool withBump;
    bool backFace;
    Point3 shadingNormal;  // what the light saw
  } cases[] = {
      {"bump", SHADE_BLINN, true, false, Normalize(Point3(1, 0, 1))},
      {"bump on a back face", SHADE_BLINN, true, true, Normalize(Point3(-1, 0, 1))},
      {"flat", SHADE_CONST, false, false, Point3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    MtlPtr m = PlainMtl();
    m->SetShading(c.shading);
    if (c.withBump) {
      m->SetSubTexmap(SLOT_BUMP, &bump);
      m->SetTexmapAmt(SLOT_BUMP, 1.0f, 0);
    }
    m->SetDiffuse(Grey(1), 0);
    FakeShadeContext sc;
    sc.faceNormal = Point3(0, 1, 0);
    sc.backFace = c.backFace;
    sc.AddLight(Grey(1), Point3(1, 0, 0));
    m->Shade(sc);
    // This check has to stop the test, because calling front() on an empty vector is undefined.
    ASSERT_FALSE(sc.normalsSet.empty()) << c.what;
    // The first normal recorded is the one the lights were evaluated with; the original is put
    // back later, as the check on sc.normal shows.
    Point3 used = sc.normalsSet.front();
    EXPECT_NEAR(used.x, c.shadingNormal.x, kEps) << c.what;
    EXPECT_NEAR(used.y, c.shadingNormal.y, kEps) << c.what;
    EXPECT_NEAR(used.z, c.shadingNormal.z, kEps) << c.what;
    EXPECT_EQ(sc.normal, Point3(0, 0, 1)) << c.what << ": restored";
    ExpectColor(sc.out.c, Grey(std::max(c.shadingNormal.x, 0.0f)), c.what);
    m->SetSubTexmap(SLOT_BUMP, nullptr);
  }
}

TEST(RaytraceShade, ReflectionMapWithDimming) {
  FakeTexmap env(AColor(0.5f, 0.5f, 0.5f, 0.5f));
  env.SetAFlag(A_HELD_BY_HOST);
  // The result is the map colour times r: 0.5 x 0.5 = 0.25, and with dimming 0.5 x (0.5 x 0.4) =
  // 0.1.
  struct Case {
    const char* what;
    bool ownView;
    bool dim;
    float expected;  // added to the black surface
  } cases[] = {
      // specular (1,1,1) tints nothing; r = amount 1 x alpha 0.5
      {"environment lookup", false, false, 0.25f},
      {"own view lookup", true, false, 0.25f},
      // no lights: Dl0 = 0, so r = 0.5 x dim level 0.4
      {"dimmed in the dark", false, true, 0.1f},
  };
  for (const Case& c : cases) {
    MtlPtr m = PlainMtl();
    m->SetDiffuse(Grey(0), 0);
    m->SetSpecular(Grey(1), 0);
    m->SetSubTexmap(SLOT_REFLECTION, &env);
    env.ownView = c.ownView;
    m->SetDimReflection(c.dim);
    m->SetFloatParam(PB_DIM_LEVEL, 0.4f, 0);
    FakeShadeContext sc;
    m->Shade(sc);
    ExpectColor(sc.out.c, Grey(c.expected), c.what);
    // A map that looks up with its own view needs the context's cache tossed exactly once; an
    // environment lookup must not touch it.
    EXPECT_EQ(sc.tossCacheCalls, c.ownView ? 1 : 0) << c.what;
    m->SetSubTexmap(SLOT_REFLECTION, nullptr);
  }
}

TEST(RaytraceShade, RefractionMapSeesThroughTheSurface) {
  FakeTexmap env(AColor(0.5f, 1.0f, 0.0f, 1));
  env.SetAFlag(A_HELD_BY_HOST);
  MtlPtr m = PlainMtl();
  m->SetDiffuse(Grey(0), 0);
  m->SetFloatParam(PB_IOR, 1.33f, 0);
  m->SetSubTexmap(SLOT_REFRACTION, &env);
  m->SetTexmapAmt(SLOT_REFRACTION, 0.5f, 0);
  FakeShadeContext sc;
  m->Shade(sc);
  // o = 0.5: subtractive transparency colour 0.5 x (1 - 0) times the map colour.
  ExpectColor(sc.out.c, Color(0.25f, 0.5f, 0.0f), "refraction map");
  ExpectColor(sc.out.t, Grey(0), "no transparency left");
  // The index of refraction has to reach the context, since the lookup through the surface is done
  // there and not by the material.
  EXPECT_FLOAT_EQ(sc.iorSet, 1.33f);
  m->SetSubTexmap(SLOT_REFRACTION, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The raytrace stage

TEST(RaytraceShade, TracesRefractionAndReflectionThroughTheExtension) {
  RaytraceScope raytrace;
  MtlPtr m = PlainMtl();
  m->SetDiffuse(Grey(0.5f), 0);
  m->SetColorParam(PB_REFRACT_COLOR, Color(0.3f, 0.6f, 0.9f), 0);
  m->SetColorParam(PB_REFLECT_COLOR, Color(0.1f, 0.2f, 0.3f), 0);
  m->SetFloatParam(PB_IOR, 1.5f, 0);
  m->SetFloatParam(PB_FILTER_REFRACTION, 0.5f, 0);
  m->SetBoolParam(PB_INTERNAL_REFLECTION, 1, 0);
  m->SetMtlIdFlags(MTLID_REFLECT_REFRACT);
  // This map is read through its single value and scales the index: 1.5 x 0.8 = 1.2.
  FakeTexmap iorMap;
  iorMap.SetAFlag(A_HELD_BY_HOST);
  iorMap.mono = 0.8f;
  m->SetSubTexmap(SLOT_IOR, &iorMap);

  FakeShadeContext sc;
  sc.AddLight(Grey(1), Point3(0, 0, 1));
  sc.refractionSees = Grey(1);
  sc.reflectionSees = Color(0, 1, 0);
  sc.refractionHitId = 4;
  sc.reflectionHitId = 9;
  m->Shade(sc);

  // Refraction is traced before reflection, and the indices below rely on that order; a wrong
  // count stops the test before they are used.
  ASSERT_EQ(sc.traces.size(), 2u);
  const auto& refr = sc.traces[0];
  const auto& refl = sc.traces[1];
  EXPECT_FALSE(refr.reflection);
  // The weight is the average of the ray's colour, (0.3 + 0.6 + 0.9) / 3 = 0.6, not its largest
  // channel. The factor of each ray equals the average of the other ray's colour: 0.2 here and 0.6
  // for the reflection.
  EXPECT_NEAR(refr.weight, 0.6f, kEps);
  EXPECT_NEAR(refr.iorOrFlag, 1.2f, kEps);  // after the IOR map
  EXPECT_NEAR(refr.factor, 0.2f, kEps);
  EXPECT_EQ(refr.normal, Point3(0, 0, 1));
  EXPECT_TRUE(refl.reflection);
  EXPECT_NEAR(refl.weight, 0.2f, kEps);
  EXPECT_EQ(refl.iorOrFlag, 1.0f);
  EXPECT_NEAR(refl.factor, 0.6f, kEps);
  // Both rays report a hit, 4 and then 9, and the later one, the reflection, decides the ID that
  // is kept.
  EXPECT_EQ(sc.out.gbufId, 9);
  // Lc = 0.5; refraction adds (0.5 x Lc + 1) x Rr, reflection (0 + (0,1,0)) x Rl.
  Color expected = Grey(0.5f) + Color(0.3f, 0.6f, 0.9f) * 1.25f + Color(0, 0.2f, 0);
  // In numbers this is (0.875, 1.45, 1.625): the refraction adds 1.25 times its colour, and the
  // reflection adds 0.2 to green only.
  ExpectColor(sc.out.c, expected, "traced colour");
  m->SetSubTexmap(SLOT_IOR, nullptr);
}

TEST(RaytraceShade, RaytraceColourMapsBlendIntoTheWeights) {
  RaytraceScope raytrace;
  MtlPtr m = PlainMtl();
  FakeTexmap map(AColor(0.4f, 0.4f, 0.4f, 1.0f));
  map.SetAFlag(A_HELD_BY_HOST);
  m->SetColorParam(PB_REFLECT_COLOR, Grey(1), 0);
  m->SetSubTexmap(SLOT_RT_REFLECTION, &map);
  m->SetTexmapAmt(SLOT_RT_REFLECTION, 0.5f, 0);
  FakeShadeContext sc;
  m->Shade(sc);
  // A single ray is expected, because only the reflect colour was raised from black.
  ASSERT_EQ(sc.traces.size(), 1u);
  // Rl = 1 x (1 - 0.5) + 0.2
  EXPECT_NEAR(sc.traces[0].weight, 0.7f, kEps);
  m->SetSubTexmap(SLOT_RT_REFLECTION, nullptr);
}

TEST(RaytraceShade, WithoutTheRaytracerTheExtensionIsNeverUsed) {
  FakeTexmap map(AColor(0.5f, 0.5f, 0.5f, 1));
  map.SetAFlag(A_HELD_BY_HOST);
  // Both variants get the same blurry, shadow and caustic settings, so the raytrace colours and
  // their maps are the only difference between them.
  auto configure = [&](RaytraceMtl& m, bool raytraceColours) {
    m.SetDiffuse(Grey(0.4f), 0);
    m.SetBoolParam(PB_BLURRY, 1, 0);
    m.SetFloatParam(PB_BLURRY_ANGLE, 20.0f, 0);
    m.SetFloatParam(PB_SHADOW_POWER, 1.0f, 0);
    m.SetFloatParam(PB_SHADOW_DISTANCE, 1.0f, 0);
    m.SetBoolParam(PB_USE_CAUSTIC, 1, 0);
    if (raytraceColours) {
      m.SetColorParam(PB_REFLECT_COLOR, Grey(0.8f), 0);
      m.SetColorParam(PB_REFRACT_COLOR, Grey(0.8f), 0);
      m.SetSubTexmap(SLOT_RT_REFLECTION, &map);
      m.SetSubTexmap(SLOT_RT_REFRACTION, &map);
    }
  };
  for (int mode : {SCMODE_NORMAL, SCMODE_SHADOW}) {
    for (int shading = 0; shading < 4; ++shading) {
      Color out[2], transp[2];
      for (int withColours = 0; withColours < 2; ++withColours) {
        // The material keeps its default ambient and specular here, so those terms take part in
        // the comparison too.
        MtlPtr m = NewMtl();
        m->SetShading(shading);
        configure(*m, withColours != 0);
        FakeShadeContext sc;
        sc.mode = mode;
        sc.AddLight(Grey(1), Point3(0, 1, 1));
        m->Shade(sc);
        EXPECT_EQ(sc.extensionCalls, 0) << "mode " << mode << " shading " << shading;
        out[withColours] = sc.out.c;
        transp[withColours] = sc.out.t;
        m->SetSubTexmap(SLOT_RT_REFLECTION, nullptr);
        m->SetSubTexmap(SLOT_RT_REFRACTION, nullptr);
      }
      // Exact equality is intended: without the raytracer, the colours must not enter the
      // calculation at all, not even as a rounding difference.
      EXPECT_EQ(out[0], out[1]) << "mode " << mode << " shading " << shading;
      EXPECT_EQ(transp[0], transp[1]) << "mode " << mode << " shading " << shading;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Blurry jitter

TEST(BlurryJitter, TableCellsCoverTheAngle) {
  JitterTable t;
  // At 45 degrees the table covers -1 to 1 on both axes. Two cells of width 1 have their centres
  // at -0.5 and 0.5, and x changes fastest.
  BuildJitterTable(t, 2, 45.0f);
  EXPECT_EQ(t.side, 2);
  EXPECT_EQ(t.cells, 4);
  EXPECT_NEAR(t.tanAngle, 1.0f, kEps);
  EXPECT_NEAR(t.step, 0.5f, kEps);
  EXPECT_NEAR(t.halfWidth, 0.5f, kEps);
  const Point2 expected[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int e = 0; e < 4; ++e) {
    EXPECT_NEAR(t.offset[e].x, expected[e].x, kEps) << "entry " << e;
    EXPECT_NEAR(t.offset[e].y, expected[e].y, kEps) << "entry " << e;
  }
  EXPECT_EQ(&JitterEntry(t, 4), &t.offset[0]);  // outside the grid
  EXPECT_EQ(&JitterEntry(t, -1), &t.offset[0]);

  // A 10 x 10 grid wraps: entry 0 holds cell 64 (row 7, column 5), entry 35 cell 99.
  BuildJitterTable(t, 10, 45.0f);
  // There are 64 entries for 100 cells, so cells 64 to 99 overwrite entries 0 to 35, and index 70
  // leads to entry 6. The cell width is 2 / 10 = 0.2, which puts entry 0 at x = 1.0 - 0.1 - 1 =
  // -0.1 and y = 1.4 - 0.1 - 1 = 0.3.
  EXPECT_EQ(t.cells, 100);
  const float c = 0.2f;
  EXPECT_NEAR(t.offset[0].x, c * 5 - c / 2 - 1, kEps);
  EXPECT_NEAR(t.offset[0].y, c * 7 - c / 2 - 1, kEps);
  EXPECT_NEAR(t.offset[35].x, c * 10 - c / 2 - 1, kEps);
  EXPECT_NEAR(t.offset[35].y, c * 10 - c / 2 - 1, kEps);
  EXPECT_EQ(&JitterEntry(t, 70), &t.offset[6]);
  BuildJitterTable(t, 20, 10.0f);
  // The side is limited to 15, however many samples are asked for.
  EXPECT_EQ(t.side, 15);
}

TEST(BlurryJitter, TheNormalIsTurnedInThePlanePerpendicularToIt) {
  // N' = (x + w u, y - x y u / w + z v / w, z - x z u / w - y v / w), w = sqrt(y^2 + z^2),
  // normalised; values worked out by hand. Without w (N along x) only x moves: N stays.
  struct Case {
    Point3 n;
    float u, v;
    Point3 expected;
  };
  // The second row is the easiest to follow: w = 1, so the turned vector is (0.25, 0.5, 1) with
  // length 1.1456, and dividing gives (0.218, 0.436, 0.873). The last row has w = 0, where the
  // formula would divide by zero.
  const Case cases[] = {
      {{0.3f, 0.4f, 0.8660254f}, 0.1f, -0.2f, {0.38586496f, 0.20089130f, 0.90041708f}},
      {{0, 0, 1}, 0.25f, 0.5f, {0.21821789f, 0.43643578f, 0.87287156f}},
      {{-0.6f, 0, 0.8f}, -0.3f, 0.1f, {-0.80090857f, 0.09534626f, 0.59114681f}},
      {{1, 0, 0}, 0.5f, 0.5f, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Point3 got = JitterNormal(c.n, c.u, c.v);
    EXPECT_NEAR(got.x, c.expected.x, 1e-6f) << c.u << " " << c.v;
    EXPECT_NEAR(got.y, c.expected.y, 1e-6f) << c.u << " " << c.v;
    EXPECT_NEAR(got.z, c.expected.z, 1e-6f) << c.u << " " << c.v;
  }
}

TEST(BlurryJitter, TiltsTheNormalWithinTheBlurryAngle) {
  RaytraceScope raytrace;
  // The tilted normal cannot be read from the material, so a white reflect colour forces a ray and
  // the normal it was traced with is returned.
  auto tracedNormal = [](float angle, int sampleIndex, Point3 normal) {
    MtlPtr m = PlainMtl();
    m->SetColorParam(PB_REFLECT_COLOR, Grey(1), 0);
    m->SetBoolParam(PB_BLURRY, 1, 0);
    m->SetFloatParam(PB_BLURRY_ANGLE, angle, 0);
    FakeShadeContext sc;
    sc.normal = normal;
    sc.samplesPerAxis = 4;
    sc.sampleIndex = sampleIndex;
    m->Shade(sc);
    // A fatal assertion cannot be used in a lambda that returns a value, so the next line guards
    // against an empty list itself.
    EXPECT_EQ(sc.traces.size(), 1u);
    return sc.traces.empty() ? Point3() : sc.traces[0].normal;
  };
  // Angle 0 leaves the normal (normalised).
  for (Point3 n : {Point3(0, 0, 1), Point3(0, 0, 2), Point3(1, 0, 0), Normalize(Point3(1, 2, 3))}) {
    Point3 got = tracedNormal(0.0f, 5, n);
    Point3 want = Normalize(n);
    EXPECT_NEAR(got.x, want.x, kEps);
    EXPECT_NEAR(got.y, want.y, kEps);
    EXPECT_NEAR(got.z, want.z, kEps);
  }
  // A blurry angle tilts it, by no more than the angle plus a cell, and the same sample of the
  // same point always gets the same tilt.
  Point3 a = tracedNormal(10.0f, 5, Point3(0, 0, 1));
  Point3 b = tracedNormal(10.0f, 5, Point3(0, 0, 1));
  Point3 other = tracedNormal(10.0f, 6, Point3(0, 0, 1));
  // The two results come from separate materials and contexts, so exact equality means the tilt
  // depends on the sample and not on state left by earlier calls.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_NEAR(a.Length(), 1.0f, kEps);
  EXPECT_LT(a.z, 1.0f);
  // The bound is cos(20 degrees), about 0.94, which leaves a generous margin beyond the 10 degrees
  // asked for.
  EXPECT_GT(a.z, std::cos(2.0f * 10.0f * 0.017453292f));
}

TEST(BlurryJitter, CacheFollowsAngleAndSamplesPerAxis) {
  BlurryJitter jitter;
  const JitterTable& a = jitter.Table(2, 45.0f);
  EXPECT_EQ(a.side, 2);
  EXPECT_EQ(&jitter.Table(2, 10.0f), &a);  // fresh: the angle is only read on a rebuild
  // Another number of samples per axis forces a rebuild without the cache being marked stale.
  const JitterTable& b = jitter.Table(4, 45.0f);
  EXPECT_EQ(b.side, 4);
  jitter.MarkStale();
  const JitterTable& c = jitter.Table(4, 30.0f);
  EXPECT_NEAR(c.tanAngle, std::tan(30.0f * 0.017453292f), kEps);
  // Treat a and b as dead from here on: both belong to replaced tables. The current table c must
  // survive the release.
  jitter.ReleaseRetired();
  EXPECT_EQ(&jitter.Table(4, 30.0f), &c);

  // Setting the angle or the switch makes the material's cache stale.
  MtlPtr m = NewMtl();
  // Using the table makes the cache fresh, so the staleness checked next can only come from the
  // setter. The same is done again before the second setter.
  m->jitter.Table(1, 0.0f);
  m->SetFloatParam(PB_BLURRY_ANGLE, 5.0f, 0);
  EXPECT_TRUE(m->jitter.IsStale());
  m->jitter.Table(1, 0.0f);
  m->SetBoolParam(PB_BLURRY, 1, 0);
  EXPECT_TRUE(m->jitter.IsStale());
}

TEST(BlurryJitter, ConcurrentShadingAgreesWithSerialShading) {
  RaytraceScope raytrace;
  MtlPtr m = PlainMtl();
  m->SetColorParam(PB_REFLECT_COLOR, Grey(1), 0);
  m->SetBoolParam(PB_BLURRY, 1, 0);
  m->SetFloatParam(PB_BLURRY_ANGLE, 15.0f, 0);
  Interval valid = FOREVER;
  m->Update(0, valid);
  constexpr int kSamples = 64;
  // The material is shared, while each call has its own context, as with threads that render
  // different pixels. The raster position varies as well, so the samples do not differ by index
  // alone.
  auto shadeSample = [&](int i) {
    FakeShadeContext sc;
    sc.samplesPerAxis = 8;
    sc.sampleIndex = i;
    sc.raster = Point2(float(i % 7), float(i / 7));
    m->Shade(sc);
    return sc.traces.empty() ? Point3() : sc.traces[0].normal;
  };
  std::vector<Point3> serial(kSamples);
  for (int i = 0; i < kSamples; ++i) serial[size_t(i)] = shadeSample(i);
  m->jitter.MarkStale();  // the threads race to rebuild it
  std::vector<Point3> parallel(kSamples);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread starts at its own number and steps by 4, so no two threads write the same
      // element and the results need no lock. The number is captured by value because the loop
      // variable changes while the threads run.
      for (int i = t; i < kSamples; i += 4) parallel[size_t(i)] = shadeSample(i);
    });
  // The threads must be joined before the results are read, and also because destroying a joinable
  // std::thread ends the program.
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < kSamples; ++i)
    EXPECT_EQ(parallel[size_t(i)], serial[size_t(i)]) << "sample " << i;
}

}  // namespace
}  // namespace veltra::material::test
