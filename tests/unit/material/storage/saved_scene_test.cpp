// The raytrace material in the host's saved scene: every setting it takes by name, each away
// from its default, and a map in every slot come back from a save and a load exactly as they
// were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

// A saved scene with its checksum table made to match its bytes again (the fuzzer's files were
// read past their checksums).
std::vector<uint8_t> WithChecksumsRedone(std::vector<uint8_t> b) {
  auto u16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
  };
  auto crc32 = [&](size_t at, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = at; i < at + n; ++i) {
      c ^= b[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  // The file chunk (id, length with the container bit), then its sections; 0xF0 is the table of
  // (offset, length, CRC-32) records.
  for (size_t at = 6; at + 6 <= b.size();) {
    const size_t len = u32(at + 2) & 0x7fffffffu;
    if (len < 6 || at + len > b.size()) break;
    if (u16(at) == 0x00F0)
      for (size_t r = at + 6; r + 12 <= at + len; r += 12) {
        const uint32_t crc = crc32(u32(r), u32(r + 4));
        std::memcpy(&b[r + 8], &crc, 4);
      }
    at += len;
  }
  return b;
}

// Loads bytes, saves what loaded and loads that again: the second save must give the same bytes
// as the first (load and save agree on every value). Empty when all went well, else the error.
std::string LoadSaveLoad(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* saved = nullptr) {
  std::string error;
  SavedSceneInfo info;
  std::unique_ptr<Scene> first = LoadScene(bytes, "in.vsb", &info, &error);
  if (!first) return error;
  std::vector<uint8_t> again;
  if (!SaveScene(*first, info, again, &error)) return "saving what loaded: " + error;
  std::unique_ptr<Scene> second = LoadScene(again, "again.vsb", &info, &error);
  if (!second) return "loading what was saved: " + error;
  std::vector<uint8_t> third;
  if (!SaveScene(*second, info, third, &error)) return "saving again: " + error;
  if (third != again) return "the second save differs from the first";
  if (saved) *saved = again;
  return "";
}

// Files the fuzzer found that loaded but saved again as a scene that did not load: the raytrace
// material had no data chunk, so it never loaded and never checked the values of the parameter
// block it was given. An object without its data is damage (in these files another one lacks
// its data first).
TEST(SavedScene, AnObjectWithoutItsDataIsDamaged) {
  RegisterClasses();
  struct Found {
    const char* name;
    std::string error;
  } found[] = {
      {"resave-refused-diffuse.vsb",
       "in.vsb: damaged file: object 6 has no data (chunk at offset 1047)"},
      {"resave-refused-indexOfRefraction.vsb",
       "in.vsb: damaged file: object 26 has no data (chunk at offset 3785)"},
  };
  for (const Found& c : found) {
    SCOPED_TRACE(c.name);
    std::ifstream f(
        std::string(VELTRA_SOURCE_DIR) + "/tests/fuzz/reproducers/saved_scene/" + c.name,
        std::ios::binary);
    const std::vector<uint8_t> bytes =
        WithChecksumsRedone(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(LoadSaveLoad(bytes), c.error);
  }

  // The same made by hand: a material with a diffuse colour out of range, its data chunk
  // renamed (0x0033 to 0x0035, a chunk the reader skips).
  Scene scene;
  auto* mtl = static_cast<RaytraceMtl*>(static_cast<Mtl*>(GetLibClassDesc(0)->Create(0)));
  mtl->SetName("Ball");
  auto* node = new INode();
  node->SetName("Ball");
  scene.Root()->AttachChild(node);
  node->SetMtl(mtl);
  mtl->pblock->SetValue(PB_DIFFUSE, 0, Color(0.05f, -0.05f, 0.05f));
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(SaveScene(scene, SavedSceneInfo(), bytes, &error)) << error;
  EXPECT_EQ(LoadSaveLoad(bytes),
            "in.vsb: material \"Ball\": parameter \"diffuse\" value 0.05 -0.05 "
            "0.05 is outside 0..1");
  // The material's name chunk (0x4001, "Ball") opens its base chunk, which opens its data.
  const uint8_t name[] = {0x01, 0x40, 11, 0, 0, 0, 'B', 'a', 'l', 'l', 0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(name), std::end(name));
  ASSERT_NE(at, bytes.end());
  const size_t data = size_t(at - bytes.begin()) - 12;
  ASSERT_EQ(bytes[data], 0x33);
  bytes[data] = 0x35;
  const std::string refused = LoadSaveLoad(WithChecksumsRedone(bytes));
  EXPECT_EQ(refused.rfind("in.vsb: damaged file: object ", 0), 0u) << refused;
  EXPECT_NE(refused.find(" has no data (chunk at offset "), std::string::npos) << refused;
}

// Values at the ends of their ranges, set behind the by-name check's back: each scene loads,
// saves again as the same bytes, and that loads.
TEST(SavedScene, BoundaryValuesLoadAndSaveAlike) {
  RegisterClasses();
  struct Case {
    std::string what;
    std::function<void(RaytraceMtl&)> set;
  };
  std::vector<Case> cases;
  for (int i = 0; i < NUM_PARAMS; ++i) {
    const ParamInfo& p = GetParamInfo(i);
    if (!p.hasRange) continue;
    for (const float v : {p.lo, p.hi}) {
      cases.push_back({std::string(p.key) + " " + std::to_string(v), [i, v, p](RaytraceMtl& m) {
                         if (p.type == TYPE_RGBA)
                           m.pblock->SetValue(i, 0, Color(v, p.lo, p.hi));
                         else if (p.type == TYPE_BOOL)
                           m.pblock->SetValue(i, 0, int(v));
                         else
                           m.pblock->SetValue(i, 0, v);
                       }});
    }
  }
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    const SlotInfo& slot = GetSlotInfo(k);
    for (const float v : {slot.amountLo, slot.amountHi})
      cases.push_back(
          {std::string(slot.key) + "MapAmount " + std::to_string(v), [k, v](RaytraceMtl& m) {
             m.SetSubTexmap(k, new CheckerTex());
             m.SetTexmapAmt(k, v, 0);
           }});
  }
  cases.push_back({"a key of the reflect colour at 1", [](RaytraceMtl& m) {
                     m.pblock->Animate(PB_REFLECT_COLOR);
                     m.pblock->SetValue(PB_REFLECT_COLOR, 160, Color(0, 1, 1));
                   }});
  cases.push_back({"an opacity of 3 (clamped when the material updates)",
                   [](RaytraceMtl& m) { m.pblock->SetValue(PB_OPACITY, 0, 3.0f); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
    std::vector<uint8_t> again;
    EXPECT_EQ(LoadSaveLoad(bytes, &again), "");
    EXPECT_EQ(again, bytes);
  }
}

}  // namespace
}  // namespace veltra::material::test
