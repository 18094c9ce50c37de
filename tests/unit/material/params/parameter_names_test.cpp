/*
 * Drives a raytrace material through text names and values and compares the outcome with what the
 * material itself reports. Each test builds a material with NewMtl and gets its naming interface
 * through Names. The first walks the whole description list, the second sets valid text and reads
 * it back in normal form, and the third feeds text that must be refused and looks into the
 * message. The interface pointer is obtained from the material, so the MtlPtr has to outlive its
 * use.
 */
#include "params/parameter_names.h"

#include <gtest/gtest.h>

#include <set>

#include "params/raytrace_mtl.h"
#include "support/mtl_test_util.h"
#include "veltra_test/raytrace_shade_context.h"

namespace veltra::material::test {
namespace {

// The cast is unchecked and a missing interface comes back as null; the first test asserts on that
// before the pointer is used.
IParameterNames* Names(RaytraceMtl& m) {
  return static_cast<IParameterNames*>(m.GetInterface(I_PARAMETER_NAMES));
}

TEST(MtlParameterNames, DescribesEverySettingWithItsDefault) {
  MtlPtr m = NewMtl();
  IParameterNames* names = Names(*m);
  ASSERT_NE(names, nullptr);
  std::vector<ParameterDescription> all = names->DescribeParameters();
  std::set<std::string> seen;
  // Counts the map entries met so far and doubles as the expected slot number, so map descriptions
  // must come in slot order, starting at 0.
  int maps = 0;
  for (const ParameterDescription& d : all) {
    EXPECT_TRUE(seen.insert(d.name).second) << "duplicate " << d.name;
    std::string value;
    ASSERT_TRUE(names->GetParameter(d.name.c_str(), value)) << d.name;
    EXPECT_EQ(value, d.defaultValue) << d.name << ": a new material holds the default";
    // For maps the range text holds the slot number instead of limits. They skip the write-back of
    // the default below, which is meant for values that can be given as text.
    if (d.type == "map") {
      EXPECT_EQ(d.range, std::to_string(maps)) << d.name << ": the slot number";
      EXPECT_EQ(d.label, std::string(m->GetSubTexmapSlotName(maps))) << d.name;
      ++maps;
      continue;
    }
    std::string error;
    EXPECT_TRUE(names->SetParameter(d.name.c_str(), d.defaultValue.c_str(), error))
        << d.name << ": " << error;
  }
  EXPECT_EQ(maps, NUM_MAP_SLOTS);
  // This goes one way only: each block parameter must have a name, while extra names such as
  // "twoSided" or "shading", which are not block parameters, are allowed.
  for (int i = 0; i < NUM_PARAMS; ++i)
    EXPECT_TRUE(seen.count(GetParamInfo(i).key)) << "parameter " << i;
}

TEST(MtlParameterNames, SetsParametersOptionsAndSlots) {
  MtlPtr m = NewMtl();
  FakeTexmap map;
  // The map is a stack object; the flag marks it as held elsewhere, so losing its last reference
  // must not delete it.
  map.SetAFlag(A_HELD_BY_HOST);
  map.SetName("Rust");
  m->SetSubTexmap(SLOT_BUMP, &map);
  IParameterNames* names = Names(*m);
  // The cases run in order on one material, so later ones see earlier changes. The value is what a
  // user may type and readBack is its normal form: "0.25, 0.5 1" becomes "0.25 0.5 1", "on"
  // becomes "1", and the shading number "0" becomes "Constant".
  struct Case {
    const char* name;
    const char* value;
    const char* readBack;
    bool (*check)(RaytraceMtl&);
  } cases[] = {
      {"diffuse", "0.25, 0.5 1", "0.25 0.5 1",
       [](RaytraceMtl& mtl) { return mtl.GetColorParam(PB_DIFFUSE, 0) == Color(0.25f, 0.5f, 1); }},
      {"reflectColor", "[0.5 0.5 0.5]", "0.5 0.5 0.5",
       [](RaytraceMtl& mtl) { return mtl.cache.Col(PB_REFLECT_COLOR) == Color(0.5f, 0.5f, 0.5f); }},
      {"shininessStrength", " 0.75 ", "0.75",
       [](RaytraceMtl& mtl) { return mtl.GetFloatParam(PB_SHIN_STRENGTH, 0) == 0.75f; }},
      {"useCaustic", "on", "1",
       [](RaytraceMtl& mtl) { return mtl.GetBoolParam(PB_USE_CAUSTIC, 0) != 0; }},
      {"caustic", "0.1", "0.1",
       [](RaytraceMtl& mtl) { return mtl.GetFloatParam(PB_CAUSTIC, 0) == 0.1f; }},
      {"twoSided", "true", "1", [](RaytraceMtl& mtl) { return mtl.GetTwoSided() != 0; }},
      {"superSample", "1", "1",
       [](RaytraceMtl& mtl) { return (mtl.flags & MTL_SUPERSAMPLE) != 0; }},
      {"dimReflection", "yes", "1", [](RaytraceMtl& mtl) { return mtl.dimReflection != 0; }},
      {"reflectRefractMaterialId", "1", "1", [](RaytraceMtl& mtl) { return mtl.mtlIdFlags == 1u; }},
      {"shading", "metal", "Metal",
       [](RaytraceMtl& mtl) { return mtl.GetShading() == SHADE_METAL; }},
      {"shading", "0", "Constant",
       [](RaytraceMtl& mtl) { return mtl.GetShading() == SHADE_CONST; }},
      {"transparencyType", "Additive", "Additive",
       [](RaytraceMtl& mtl) { return mtl.GetTransparencyType() == TRANSP_ADDITIVE; }},
      {"bumpMapAmount", "-2.5", "-2.5",
       [](RaytraceMtl& mtl) { return mtl.GetTexmapAmt(SLOT_BUMP, 0) == -2.5f; }},
      {"bumpMapOn", "off", "0", [](RaytraceMtl& mtl) { return !mtl.MapEnabled(SLOT_BUMP); }},
      {"raytraceFilterMapAmount", "0.5", "0.5",
       [](RaytraceMtl& mtl) { return mtl.GetTexmapAmt(SLOT_RT_FILTER, 0) == 0.5f; }},
  };
  for (const Case& c : cases) {
    std::string error, value;
    EXPECT_TRUE(names->SetParameter(c.name, c.value, error)) << c.name << ": " << error;
    // Looks at the material directly, so a setter and getter that merely agree with each other
    // cannot pass.
    EXPECT_TRUE(c.check(*m)) << c.name << " = " << c.value;
    ASSERT_TRUE(names->GetParameter(c.name, value)) << c.name;
    EXPECT_EQ(value, c.readBack) << c.name;
  }
  std::string value, error;
  ASSERT_TRUE(names->GetParameter("bumpMap", value));
  // A map reads back as its name. The only text written to a slot here is "none", which empties
  // it.
  EXPECT_EQ(value, "Rust");
  EXPECT_TRUE(names->SetParameter("bumpMap", "none", error)) << error;
  EXPECT_EQ(m->GetSubTexmap(SLOT_BUMP), nullptr);
}

TEST(MtlParameterNames, RefusesBadInputWithAClearMessage) {
  MtlPtr m = NewMtl();
  IParameterNames* names = Names(*m);
  // The message is searched for a part only. "difuse" appears twice because one message has to
  // hold both the rejected name and the list of valid ones. Limits differ by parameter: an opacity
  // map amount of 2 is refused, while the test above accepts -2.5 for bump.
  struct Case {
    const char* name;
    const char* value;
    const char* messagePart;
  } cases[] = {
      {"difuse", "1 1 1", "unknown parameter \"difuse\""},
      {"difuse", "1 1 1", "valid names: ambient, diffuse"},
      {nullptr, "1", "unknown parameter"},
      {"diffuse", "1 1", "takes a colour"},
      {"diffuse", "1 1 1 1", "takes a colour"},
      {"diffuse", "1 2 1", "outside 0..1"},
      {"opacity", "abc", "takes a number, not \"abc\""},
      {"opacity", "1.5", "value 1.5 is outside 0..1"},
      {"opacity", "nan", "takes a number"},
      {"opacity", "", "takes a number"},
      {"caustic", "0", "outside 0.1..100"},
      {"useCaustic", "maybe", "takes a flag"},
      {"shading", "Gouraud", "one of Constant|Phong|Metal|Blinn"},
      {"transparencyType", "3", "one of Subtractive|Additive|Filter"},
      {"opacityMapAmount", "2", "outside 0..1"},
      {"bumpMap", "wood.png", "map slot 8"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(names->SetParameter(c.name, c.value, error)) << (c.name ? c.name : "null");
    EXPECT_NE(error.find(c.messagePart), std::string::npos)
        << (c.name ? c.name : "null") << " = " << c.value << ": " << error;
  }
  // Refused text must leave the parameter alone: after "abc", "1.5", "nan" and the empty string,
  // opacity still has its default.
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_OPACITY, 0), 1.0f);
  std::string value;
  EXPECT_FALSE(names->GetParameter("nothing", value));

  // A material created with the flag set has no parameters to write to yet, so even a valid name
  // and value must be refused with a message.
  MtlPtr loading = NewMtl(true);
  std::string error;
  EXPECT_FALSE(Names(*loading)->SetParameter("opacity", "0.5", error));
  EXPECT_NE(error.find("no parameters yet"), std::string::npos) << error;
}

}  // namespace
}  // namespace veltra::material::test
