// Saving what `veltra edit` changed: a scene loaded, written back (native .vscene or saved .vsb)
// and loaded again has the same renderer settings and materials; edits made before the save are
// what the reloaded scene holds; every field the save does not own stays as the file had it.
#include "loaders/vscene_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "edit/edit_save.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/plugin_loader.h"
#include "host/storage.h"
#include "job.h"
#include "loaders/scene_build.h"
#include "loaders/scene_loader.h"
#include "support/scene_text.h"
#include "veltra_test/host_capture.h"

namespace fs = std::filesystem;

namespace {

using namespace veltra::app;
using nlohmann::ordered_json;

ClassDesc* RaytraceRendererClass() {
  static ClassDesc* cls = [] {
    veltra::test::LoadRaytraceMaterial();
    PluginLoadReport report;
    if (!LoadPluginLibrary(VELTRA_BINARY_DIR "/plugins/veltrarend.so", report))
      return (ClassDesc*)nullptr;
    return FirstPublicRenderer(report);
  }();
  return cls;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A scene as the editor holds it: loaded, with its renderer holding the scene's settings.
struct Loaded {
  LoadedScene s;
  RendererPtr renderer;
};

Loaded Load(const std::string& path) {
  Loaded l;
  l.s = LoadSceneFile(path, LoadOptions());
  std::string error;
  l.renderer = CreateRenderer(RaytraceRendererClass(), &error);
  EXPECT_TRUE(l.renderer) << error;
  EXPECT_TRUE(LoadRendererChunks(*l.renderer, l.s.scene->rendererChunks, path, &error)) << error;
  EXPECT_TRUE(ApplyRendererSettings(*l.renderer, l.s.rendererSettings, &error)) << error;
  return l;
}

std::vector<uint8_t> Saved(ReferenceTarget& o) {
  ISave save;
  o.Save(&save);
  return save.Bytes();
}

// Every material the nodes carry, by name, as its Save writes it (maps and sub-materials too).
void Describe(MtlBase* m, std::vector<uint8_t>& out, int depth = 0) {
  if (!m || depth > 50) return;
  const std::vector<uint8_t> b = Saved(*m);
  out.insert(out.end(), b.begin(), b.end());
  for (int i = 0; i < m->NumSubTexmaps(); ++i) Describe(m->GetSubTexmap(i), out, depth + 1);
  if (auto* mtl = dynamic_cast<Mtl*>(m))
    for (int i = 0; i < mtl->NumSubMtls(); ++i) Describe(mtl->GetSubMtl(i), out, depth + 1);
  out.push_back(0xff);
}
std::map<std::string, std::vector<uint8_t>> Materials(Scene& scene) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (INode* n : scene.AllNodes())
    if (Mtl* m = n->GetMtl()) Describe(m, out[m->GetName()]);
  return out;
}

Mtl* MaterialNamed(Scene& scene, const std::string& name) {
  for (INode* n : scene.AllNodes())
    if (n->GetMtl() && n->GetMtl()->GetName() == name) return n->GetMtl();
  return nullptr;
}

EditedScene Edited(Loaded& l) {
  EditedScene e;
  e.scene = l.s.scene.get();
  e.renderer = l.renderer.get();
  e.rendererClass = RaytraceRendererClass();
  e.file = l.s.file;
  const std::string ext = fs::path(l.s.file).extension().string();
  if (ext == ".vscene") e.originalText = ReadText(l.s.file);
  e.searchPaths = l.s.searchPaths;
  for (INode* n : l.s.scene->AllNodes())
    if (n->GetMtl()) e.loadedMaterials.push_back(n->GetMtl());
  return e;
}

class VsceneWriterTest : public veltra::test::HostCaptureTest {
 protected:
  void SetUp() override {
    if (!RaytraceRendererClass()) GTEST_SKIP() << "the renderer plug-in is not built";
    dir = veltra::test::TestDir();
  }
  fs::path dir;
};

// Writes the loaded scene as kind into dir/name, next to a copy of the scene's own directory's
// files it refers to (the examples use mesh and texture files beside them).
std::string SaveNextTo(Loaded& l, const fs::path& dir, const std::string& name, SaveKind kind) {
  EditedScene e = Edited(l);
  // The copy lives in dir: the save writes only into the scene's own directory.
  e.file = (dir / fs::path(l.s.file).filename()).string();
  const std::string path = (dir / name).string();
  std::string error;
  EXPECT_TRUE(SaveEditedScene(e, path, kind, &error)) << error;
  return path;
}

TEST_F(VsceneWriterTest, EveryExampleAndASavedSceneComesBackWithTheSameSettingsAndMaterials) {
  std::vector<std::string> scenes;
  for (const auto& entry : fs::directory_iterator(VELTRA_SOURCE_DIR "/examples"))
    if (entry.path().extension() == ".vscene") scenes.push_back(entry.path().string());
  std::sort(scenes.begin(), scenes.end());
  ASSERT_GE(scenes.size(), 5u);
  for (const std::string& scene : scenes) {
    SCOPED_TRACE(scene);
    Loaded a = Load(scene);
    // Native: written into the examples' own directory tree (a copy), so relative files resolve.
    const fs::path copyDir = dir / fs::path(scene).stem();
    fs::copy(fs::path(scene).parent_path(), copyDir, fs::copy_options::recursive);
    const std::string native = SaveNextTo(a, copyDir, "again.vscene", SaveKind::NativeScene);
    Loaded b = Load(native);
    EXPECT_EQ(Saved(*a.renderer), Saved(*b.renderer));
    EXPECT_EQ(Materials(*a.s.scene), Materials(*b.s.scene));
    // Saved scene: through the host's writer.
    const std::string vsb = SaveNextTo(a, copyDir, "again.vsb", SaveKind::SavedScene);
    Loaded c = Load(vsb);
    EXPECT_EQ(Saved(*a.renderer), Saved(*c.renderer));
    EXPECT_EQ(Materials(*a.s.scene), Materials(*c.s.scene));
    // And a saved scene written again from its own load.
    const std::string vsb2 = SaveNextTo(c, copyDir, "again2.vsb", SaveKind::SavedScene);
    Loaded d = Load(vsb2);
    EXPECT_EQ(Saved(*c.renderer), Saved(*d.renderer));
    EXPECT_EQ(Materials(*c.s.scene), Materials(*d.s.scene));
  }
}

const char* kEdited = R"({
  "version": 1,
  "description": "kept as written",
  "output": {"size": [16, 12]},
  "renderer": {"samplesPerPixel": 4, "reflectionTraceLevel": 3},
  "materials": {
    "paint": {"type": "standard", "diffuse": [0.8, 0.1, 0.1], "shininess": 0.6, "maps": {"diffuse": {"type": "checker"}}},
    "glass": {"type": "veltra", "refractColor": [0.9, 0.9, 0.9], "indexOfRefraction": 1.5},
    "spare": {"type": "standard", "diffuse": [0, 1, 0]}
  },
  "nodes": [
    {"name": "Ball", "object": {"type": "sphere", "radius": 4}, "material": "glass"},
    {"name": "Pot", "object": {"type": "teapot"}, "material": "paint", "position": [1, 2, 3]}
  ]
})";

TEST_F(VsceneWriterTest, EditsAreWrittenInPlaceAndEverythingElseIsKept) {
  ASSERT_TRUE(veltra::test::LoadRaytraceMaterial());
  const std::string path = veltra::test::WriteFile(dir, "scene.vscene", kEdited);
  Loaded l = Load(path);
  auto* names = static_cast<IParameterNames*>(l.renderer->GetInterface(I_PARAMETER_NAMES));
  std::string error;
  ASSERT_TRUE(names->SetParameter("antiAliasing", "1", error)) << error;
  ASSERT_TRUE(names->SetParameter("reflectionTraceLevel", "5", error)) << error;
  auto* paint = dynamic_cast<StdMtl*>(MaterialNamed(*l.s.scene, "paint"));
  ASSERT_NE(paint, nullptr);
  paint->diffuse = Color(0.2f, 0.3f, 0.4f);
  paint->SetShading(SHADE_METAL);
  Mtl* glass = MaterialNamed(*l.s.scene, "glass");
  ASSERT_NE(glass, nullptr);
  auto* glassNames = static_cast<IParameterNames*>(glass->GetInterface(I_PARAMETER_NAMES));
  ASSERT_TRUE(glassNames->SetParameter("indexOfRefraction", "1.33", error)) << error;

  std::string text;
  ASSERT_TRUE(RewriteNativeScene(kEdited, path, *l.renderer, *l.s.scene, Edited(l).loadedMaterials,
                                 text, &error))
      << error;
  const ordered_json before = ordered_json::parse(kEdited);
  const ordered_json after = ordered_json::parse(text);
  // The renderer: edited values in place, the new one at the end, nothing else added.
  EXPECT_EQ(after["renderer"].dump(),
            R"({"samplesPerPixel":4,"reflectionTraceLevel":5,"antiAliasing":true})");
  // The standard material: the new colour in place, the shading added, the map kept.
  EXPECT_EQ(
      after["materials"]["paint"].dump(),
      R"({"type":"standard","diffuse":[0.2,0.3,0.4],"shininess":0.6,"maps":{"diffuse":{"type":"checker"}},"shading":"metal"})");
  EXPECT_EQ(after["materials"]["glass"]["indexOfRefraction"], 1.33);
  EXPECT_EQ(after["materials"]["glass"]["refractColor"],
            before["materials"]["glass"]["refractColor"]);
  // What the save does not own, and a material no node uses, as written and in order.
  EXPECT_EQ(after["materials"]["spare"], before["materials"]["spare"]);
  for (const char* key : {"version", "description", "output", "nodes"})
    EXPECT_EQ(after[key], before[key]) << key;
  std::vector<std::string> keys;
  for (auto it = after.begin(); it != after.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "description", "output", "renderer",
                                            "materials", "nodes"}));

  // Loaded again, the scene holds the edits.
  const std::string again = veltra::test::WriteFile(dir, "again.vscene", text);
  Loaded b = Load(again);
  EXPECT_EQ(Saved(*l.renderer), Saved(*b.renderer));
  EXPECT_EQ(Materials(*l.s.scene), Materials(*b.s.scene));
}

TEST_F(VsceneWriterTest, AMaterialThatTookAnothersPlaceBecomesANamedMaterialOfTheNode) {
  ASSERT_TRUE(veltra::test::LoadRaytraceMaterial());
  const std::string path = veltra::test::WriteFile(dir, "scene.vscene", kEdited);
  Loaded l = Load(path);
  EditedScene e = Edited(l);
  // The loaded materials stay alive while the session lasts (for undo), as in the editor.
  ObjectKeeper keep;
  for (Mtl* m : e.loadedMaterials) keep.Keep(m);
  INode* pot = nullptr;
  INode* ball = nullptr;
  for (INode* n : l.s.scene->AllNodes()) {
    if (std::string(n->GetName()) == "Pot") pot = n;
    if (std::string(n->GetName()) == "Ball") ball = n;
  }
  ASSERT_TRUE(pot && ball);
  // What a conversion does: the node carries a new material (here a raytrace one in place of
  // the standard "paint").
  ClassDesc* cd = ClassDirectory::Instance().FindByName(MATERIAL_CLASS_ID, "Veltra");
  ASSERT_NE(cd, nullptr);
  auto* made = static_cast<Mtl*>(static_cast<Animatable*>(cd->Create(0)));
  made->SetName("paint VT");
  auto* names = static_cast<IParameterNames*>(made->GetInterface(I_PARAMETER_NAMES));
  std::string error;
  ASSERT_TRUE(names->SetParameter("diffuse", "0 0 1", error)) << error;
  pot->SetMtl(made);
  const std::string native = (dir / "converted.vscene").string();
  ASSERT_TRUE(SaveEditedScene(e, native, SaveKind::NativeScene, &error)) << error;
  const ordered_json j = ordered_json::parse(ReadText(native));
  EXPECT_EQ(j["nodes"][1]["material"], "paint VT");
  EXPECT_EQ(j["materials"]["paint VT"]["type"], "veltra");
  EXPECT_EQ(j["materials"]["paint VT"]["diffuse"], ordered_json::parse("[0, 0, 1]"));
  EXPECT_TRUE(j["materials"].contains("paint"));  // as written, used by no node now
  Loaded b = Load(native);
  EXPECT_EQ(Materials(*l.s.scene), Materials(*b.s.scene));
  const std::string vsb = (dir / "converted.vsb").string();
  ASSERT_TRUE(SaveEditedScene(e, vsb, SaveKind::SavedScene, &error)) << error;
  EXPECT_EQ(Materials(*l.s.scene), Materials(*Load(vsb).s.scene));

  // One whose map the file's "maps" does not name cannot be written so: refused, nothing written.
  auto* other = new StdMtl();
  other->SetName("checked");
  other->SetSubTexmap(ID_DI, new CheckerTex());
  ball->SetMtl(other);
  const std::string refused = (dir / "refused.vscene").string();
  EXPECT_FALSE(SaveEditedScene(e, refused, SaveKind::NativeScene, &error));
  EXPECT_NE(error.find("node \"Ball\" carries material \"checked\" (its maps)"), std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(refused));
}

TEST_F(VsceneWriterTest, ASaveIsRefusedOutsideTheScenesDirectoryAndForOtherFileTypes) {
  const std::string path = veltra::test::WriteFile(dir, "scene.vscene", kEdited);
  Loaded l = Load(path);
  EditedScene e = Edited(l);
  const fs::path d = fs::absolute(dir).lexically_normal();
  struct Case {
    std::string requested;
    bool ok;
    std::string pathOrReason;
  } cases[] = {
      {"", true, (d / "scene.vscene").string()},
      {"copy.vsb", true, (d / "copy.vsb").string()},
      {(d / "copy.vscene").string(), true, (d / "copy.vscene").string()},
      {"sub/../copy.json", true, (d / "copy.json").string()},
      {"../copy.vscene", false, "only in its own directory"},
      {"/tmp/copy.vsb", false, "only in its own directory"},
      {"sub/copy.vsb", false, "only in its own directory"},
      {"copy.png", false, "expected a .vsb or .vscene file"},
      {"copy", false, "expected a .vsb or .vscene file"},
      {".", false, "only in its own directory"},
      {std::string("x\0.vsb", 6), false, "NUL"},
  };
  for (const Case& c : cases) {
    std::string out, why;
    SaveKind kind;
    const bool ok = ResolveSavePath(e, c.requested, out, kind, why);
    EXPECT_EQ(ok, c.ok) << c.requested << ": " << why;
    if (c.ok)
      EXPECT_EQ(out, c.pathOrReason) << c.requested;
    else
      EXPECT_NE(why.find(c.pathOrReason), std::string::npos) << c.requested << ": " << why;
  }
  // A scene that is not a native scene is not written back as one.
  e.originalText.clear();
  std::string out, why;
  SaveKind kind;
  EXPECT_FALSE(ResolveSavePath(e, "copy.vscene", out, kind, why));
  EXPECT_NE(why.find("save it as .vsb"), std::string::npos) << why;
  e.file.clear();
  EXPECT_FALSE(ResolveSavePath(e, "", out, kind, why));
  EXPECT_NE(why.find("demo scene"), std::string::npos) << why;
}

}  // namespace
