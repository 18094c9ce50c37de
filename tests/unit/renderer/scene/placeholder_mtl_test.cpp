// The placeholder material's identity and shading.
#include "scene/placeholder_mtl.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/render_test_support.h"
#include "veltra_test/shade_context.h"

namespace veltra {
namespace {

using test::TestLight;

TEST(PlaceholderMtl, AnswersAsAMinimalMaterial) {
  PlaceholderMtl m(Color(0.2f, 0.4f, 0.6f));
  CStr name;
  m.GetClassName(name);
  EXPECT_EQ(name, "Mtl");
  EXPECT_EQ(m.ClassID(), Class_ID(0x10707f49, 0x040f5940));
  EXPECT_EQ(m.SuperClassID(), 0xC00u);
  EXPECT_EQ(m.GetAmbient(3, 1), Color(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(m.GetSpecular(), Color(0.5f, 0.5f, 0.5f));
  // The power is taken in double and then narrowed to float, so exact equality holds only if the
  // material rounds the same way; the value is about 5.657.
  EXPECT_EQ(m.exponent, float(std::pow(2.0, 2.5)));
  EXPECT_EQ(m.WireSize(), 1.0f);
  // White differs from the constructor's colour, so the next check shows that the setter leaves
  // the diffuse colour alone.
  m.SetDiffuse(Color(1, 1, 1), 0);
  EXPECT_EQ(m.GetDiffuse(), Color(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(m.NumSubMtls(), 0);
  EXPECT_TRUE(m.Validity(0) == FOREVER);
}

TEST(PlaceholderMtl, ShadesDiffuseAndHighlightFromTheLightsThatReachThePoint) {
  const Color diffuse(0.5f, 0.25f, 1.0f), white(1, 1, 1);
  const float e = float(std::pow(2.0, 2.5));
  const float b = 0.8f, nl = 0.6f;
  const Point3 towards(0, 0.6f, 0.8f);  // L . R = 0.8 with R = (0, 0, 1)
  struct Case {
    const char* what;
    std::vector<TestLight> lights;
    Color expected;
  };
  // With b = 0.8 and e about 5.657 the power is about 0.283, so h is about 0.283 * 0.6 * 0.5 =
  // 0.085.
  const float h = float(std::pow(double(b), double(e))) * nl * 0.5f;  // specular 0.5 times c b^e nl
  // Ambient light 0.5 times the factor 0.3 gives the 0.15 in each row. The diffuse term scales
  // with 0.7 and the highlight with nl = 0.6, so mixing the two up would show. In the last two
  // rows L . R is 0 and -1, which must add no highlight.
  const Case cases[] = {
      {"no light", {}, diffuse * 0.3f * 0.5f},
      {"diffuse only", {TestLight(white, towards, nl, 0.7f, 1, 1, 0)}, diffuse * (0.15f + 0.7f)},
      {"specular only",
       {TestLight(white, towards, nl, 0.7f, 1, 0, 1)},
       diffuse * 0.15f + Color(h, h, h)},
      {"light does not reach", {TestLight(white, towards, nl, 0.7f, 0)}, diffuse * 0.15f},
      {"at 90 degrees", {TestLight(white, Point3(0, 1, 0), nl, 0.0f, 1, 0, 1)}, diffuse * 0.15f},
      {"behind", {TestLight(white, Point3(0, 0, -1), nl, 0.0f, 1, 0, 1)}, diffuse * 0.15f},
  };
  PlaceholderMtl m(diffuse);
  for (const Case& c : cases) {
    test::TestShadeContext sc;
    sc.ambientLight = Color(0.5f, 0.5f, 0.5f);
    // The table is const, while the context takes pointers to mutable lights. The copy is complete
    // before addresses are taken, so no reallocation can invalidate them.
    std::vector<TestLight> lights = c.lights;
    std::vector<LightDesc*> ptrs;
    for (TestLight& l : lights) ptrs.push_back(&l);
    sc.SetLights(ptrs);
    // Starting from white makes the final black check prove that Shade writes the transparency
    // itself.
    sc.out.t = Color(1, 1, 1);
    m.Shade(sc);
    EXPECT_NEAR(sc.out.c.r, c.expected.r, 1e-6f) << c.what;
    EXPECT_NEAR(sc.out.c.g, c.expected.g, 1e-6f) << c.what;
    EXPECT_NEAR(sc.out.c.b, c.expected.b, 1e-6f) << c.what;
    EXPECT_EQ(sc.out.t, Color(0, 0, 0)) << c.what;
  }
}

}  // namespace
}  // namespace veltra
