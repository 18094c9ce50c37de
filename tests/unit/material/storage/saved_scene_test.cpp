// The raytrace material in the host's saved scene: every setting it takes by name, each away
// from its default, and a map in every slot come back from a save and a load exactly as they
// were written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/builtin/maps.h"
#include "host/render.h"
#include "host/scene_io.h"
#include "params/raytrace_mtl.h"
#include "plugin/class_descs.h"

namespace veltra::material::test {
namespace {

// The host's classes and the library's, as a host that loaded the plug-in has them.
void RegisterClasses() {
  static const bool done = [] {
    RegisterHostClasses();
    for (int i = 0; i < LIB_NUM_CLASSES; ++i) {
      ClassDesc* d = GetLibClassDesc(i);
      if (!ClassDirectory::Instance().Find(d->SuperClassID(), d->ClassID()))
        ClassDirectory::Instance().Register(d, "veltramtl");
    }
    return true;
  }();
  (void)done;
}

// A value of the setting other than its default, inside its range.
std::string OtherValue(const ParameterDescription& d) {
  if (d.type == "flag") return d.defaultValue == "1" ? "0" : "1";
  if (d.type == "color") return d.defaultValue == "0.2 0.4 0.6" ? "0.6 0.4 0.2" : "0.2 0.4 0.6";
  if (d.type == "string") {
    // The choice after the default one ("Constant|Phong|Metal|Blinn").
    std::vector<std::string> choices;
    for (size_t a = 0, b; a <= d.range.size(); a = b + 1) {
      b = d.range.find('|', a);
      if (b == std::string::npos) b = d.range.size();
      choices.push_back(d.range.substr(a, b - a));
    }
    for (size_t i = 0; i < choices.size(); ++i)
      if (choices[i] == d.defaultValue) return choices[(i + 1) % choices.size()];
    return choices.front();
  }
  // A float: 37 % into its range, or 0.37 without one.
  float lo = 0.0f, hi = 1.0f;
  if (const size_t dots = d.range.find(".."); dots != std::string::npos) {
    lo = std::strtof(d.range.substr(0, dots).c_str(), nullptr);
    hi = std::strtof(d.range.substr(dots + 2).c_str(), nullptr);
  }
  return std::to_string(lo + 0.37f * (hi - lo));
}

TEST(SavedScene, KeepsEveryRaytraceMaterialSettingAndEverySlotsMap) {
  RegisterClasses();
  ClassDesc* desc = GetLibClassDesc(0);
  Scene scene;
  auto* mtl = static_cast<Mtl*>(desc->Create(0));
  auto* node = new INode();
  node->SetName("Ball");
  scene.Root()->AttachChild(node);
  node->SetMtl(mtl);
  auto* names = static_cast<IParameterNames*>(mtl->GetInterface(I_PARAMETER_NAMES));
  ASSERT_NE(names, nullptr);
  const std::vector<ParameterDescription> described = names->DescribeParameters();

  // Every setting away from its default; a map of its own in every slot.
  for (const ParameterDescription& d : described) {
    if (d.type == "map") {
      auto* map = new CheckerTex();
      map->SetName((d.name + " checker").c_str());
      mtl->SetSubTexmap(std::atoi(d.range.c_str()), map);
      continue;
    }
    std::string error;
    EXPECT_TRUE(names->SetParameter(d.name.c_str(), OtherValue(d).c_str(), error))
        << d.name << ": " << error;
  }
  std::vector<std::pair<std::string, std::string>> written;
  for (const ParameterDescription& d : described) {
    std::string v;
    ASSERT_TRUE(names->GetParameter(d.name.c_str(), v)) << d.name;
    if (d.type != "map") {
      EXPECT_NE(v, d.defaultValue) << d.name << " kept its default";
    }
    written.emplace_back(d.name, v);
  }

  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(SaveScene(scene, SavedSceneInfo(), bytes, &error)) << error;
  std::unique_ptr<Scene> back = LoadScene(bytes, "scene.vsb", nullptr, &error);
  ASSERT_NE(back, nullptr) << error;
  INode* ball = back->Root()->FindByName("Ball");
  ASSERT_NE(ball, nullptr);
  Mtl* loaded = ball->GetMtl();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ClassID(), desc->ClassID());
  auto* loadedNames = static_cast<IParameterNames*>(loaded->GetInterface(I_PARAMETER_NAMES));
  ASSERT_NE(loadedNames, nullptr);
  for (const auto& [name, value] : written) {
    std::string v;
    ASSERT_TRUE(loadedNames->GetParameter(name.c_str(), v)) << name;
    EXPECT_EQ(v, value) << name;
  }
  for (int k = 0; k < loaded->NumSubTexmaps(); ++k) {
    Texmap* map = loaded->GetSubTexmap(k);
    ASSERT_NE(map, nullptr) << "slot " << k;
    EXPECT_EQ(map->ClassID(), CHECKER_CLASS_ID) << "slot " << k;
  }
}

TEST(SavedScene, RefusesParameterValuesOutsideTheirRanges) {
  // Values that setting by name refuses, written into a material behind that check's back: the
  // saved scene will not load and names the material, the parameter and the value. The values
  // the material clamps itself when it updates (opacity and the like) are taken.
  RegisterClasses();
  struct Case {
    const char* what;
    std::function<void(RaytraceMtl&)> set;
    const char* error;  // null: the scene loads
  };
  const Case cases[] = {
      {"an index of refraction of 50", [](RaytraceMtl& m) { m.pblock->SetValue(PB_IOR, 0, 50.0f); },
       "scene.vsb: material \"Ball\": parameter \"indexOfRefraction\" value 50 is outside 0..10"},
      {"a key of the reflect colour above 1",
       [](RaytraceMtl& m) {
         m.pblock->Animate(PB_REFLECT_COLOR);
         m.pblock->SetValue(PB_REFLECT_COLOR, 160, Color(0.5f, 2.0f, 0.5f));
       },
       "scene.vsb: material \"Ball\": parameter \"reflectColor\" at time 160 value 0.5 2 0.5 is "
       "outside 0..1"},
      {"a key of the bump amount far out",
       [](RaytraceMtl& m) {
         m.SetSubTexmap(SLOT_BUMP, new CheckerTex());
         auto* amount = dynamic_cast<FloatControl*>(m.maps->slots[SLOT_BUMP].amountCtrl);
         ASSERT_NE(amount, nullptr);
         amount->AddKey(0, 0.3f);
         amount->AddKey(320, 500.0f);  // the amount chunk holds the value at time 0
       },
       "scene.vsb: material \"Ball\": parameter \"bumpMapAmount\" at time 320 value 500 is outside "
       "-9.99..9.99"},
      {"a switch of 2", [](RaytraceMtl& m) { m.pblock->SetValue(PB_BLURRY, 0, 2); },
       "scene.vsb: material \"Ball\": parameter \"blurry\" value 2 is not a flag (0 or 1)"},
      {"an opacity of 3 (clamped when the material updates)",
       [](RaytraceMtl& m) { m.pblock->SetValue(PB_OPACITY, 0, 3.0f); }, nullptr},
  };
  for (const Case& c : cases) {
    Scene scene;
    auto* mtl = static_cast<RaytraceMtl*>(static_cast<Mtl*>(GetLibClassDesc(0)->Create(0)));
    mtl->SetName("Ball");
    auto* node = new INode();
    node->SetName("Ball");
    scene.Root()->AttachChild(node);
    node->SetMtl(mtl);
    c.set(*mtl);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(SaveScene(scene, SavedSceneInfo(), bytes, &error)) << error;
    std::unique_ptr<Scene> back = LoadScene(bytes, "scene.vsb", nullptr, &error);
    if (c.error) {
      EXPECT_EQ(back, nullptr) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
    } else {
      EXPECT_NE(back, nullptr) << c.what << ": " << error;
    }
  }
}

}  // namespace
}  // namespace veltra::material::test
