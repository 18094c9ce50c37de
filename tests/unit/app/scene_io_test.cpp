#include "host/scene_io.h"

#include <gtest/gtest.h>

#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/paramblock.h"
#include "host/storage.h"
#include "support/scene_text.h"
#include "veltra_test/host_capture.h"

namespace {

using namespace veltra;

// A scene with an object of every kind the host stores, the raytrace material with maps in its
// slots, shared objects, a look-at target, keys and a visibility track.
const char* kScene = R"({
  "version": 1,
  "output": {"size": [32, 24], "frames": [2, 4], "gbuffer": ["z", "node"], "file": "out.exr", "renderType": "selection",
             "selected": ["Ball"], "fields": "even", "videoCheck": "pal", "superBlack": 7, "multiThread": false,
             "alpha": false},
  "environment": {"background": [0.1, 0.2, 0.3], "map": {"type": "bitmap", "file": "sky.png", "coords": "spherical"}},
  "fog": {"density": 0.25, "exponential": true},
  "maps": {"checks": {"type": "checker", "map1": {"type": "noise", "size": 3}}},
  "materials": {
    "glass": {"type": "veltra", "refractColor": [0.9, 0.9, 0.9], "indexOfRefraction": 1.5, "bumpMap": "checks",
              "raytraceReflectionMap": {"type": "bitmap", "file": "refl.png"}, "dimReflection": true},
    "paint": {"type": "standard", "diffuse": [1, 0, 0], "maps": {"diffuse": "checks"}},
    "mixed": {"type": "multi", "materials": ["glass", "paint", null]}
  },
  "nodes": [
    {"name": "Group", "group": true, "position": [1, 2, 3], "children": [
      {"name": "Ball", "object": {"type": "sphere", "radius": 4}, "material": "glass", "gbufferId": 2, "selected": true},
      {"name": "Box", "object": {"type": "box"}, "material": "mixed", "visibility": 0.5}
    ]},
    {"name": "Pot", "object": {"type": "teapot"}, "material": "paint", "motionBlur": "image",
     "animation": {"position": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 4, "value": [8, 0, 0], "interp": "smooth"}],
                   "rotation": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 4, "value": [0, 0, 45]}]}},
    {"name": "Tri", "objectOffset": {"position": [0, 0, 1]},
     "object": {"type": "mesh", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]], "uvs": [[0, 0], [1, 0], [0, 1]],
                "uvFaces": [[0, 1, 2]]}},
    {"name": "Hoop", "object": {"type": "circle", "renderable": true}},
    {"name": "Tube", "object": {"type": "cylinder"}},
    {"name": "Ring", "object": {"type": "torus"}},
    {"name": "Sheet", "object": {"type": "plane"}},
    {"name": "Spot", "position": [0, -50, 50], "target": "Pot",
     "object": {"type": "spot", "projector": "checks", "exclude": ["Box"], "shadows": {"type": "map"},
                "softShadow": {"size": 3}, "multiplierKeys": [{"frame": 0, "value": 1}, {"frame": 4, "value": 2}]}},
    {"name": "Cam", "position": [0, -100, 30], "target": [0, 0, 0], "object": {"type": "camera", "fov": 50}}
  ],
  "camera": "Cam"
})";

SavedSceneInfo Info() {
  SavedSceneInfo info;
  info.rendererClass = Class_ID(0x1234, 0x5678);
  info.rendererName = "Some Renderer";
  info.searchPaths = {"/textures", "/more textures"};
  return info;
}

class SavedScene : public veltra::test::HostCaptureTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(veltra::test::LoadRaytraceMaterial());
    loaded = veltra::test::LoadSceneText(kScene);
    Scene& s = *loaded.scene;
    ISave renderer;
    renderer.BeginChunk(0x0101);
    renderer.WriteValue(int32_t(1));
    renderer.EndChunk();
    s.rendererChunks = renderer.Bytes();
    s.rendererSettings = {{"samplesPerPixel", "4"}, {"shadows", "0"}};
    s.defaultView.fov = 0.5f;
    s.hasDefaultView = true;
    std::string error;
    ASSERT_TRUE(SaveScene(s, Info(), bytes, &error)) << error;
  }
  std::unique_ptr<Scene> Load(const std::vector<uint8_t>& b, std::string& error,
                              SavedSceneInfo* info = nullptr) {
    return LoadScene(b, "scene.vsb", info, &error);
  }
  app::LoadedScene loaded;
  std::vector<uint8_t> bytes;
};

TEST_F(SavedScene, LoadingAndSavingAgainGivesTheSameBytes) {
  std::string error;
  SavedSceneInfo info;
  std::unique_ptr<Scene> back = Load(bytes, error, &info);
  ASSERT_TRUE(back) << error;
  std::vector<uint8_t> again;
  ASSERT_TRUE(SaveScene(*back, info, again, &error)) << error;
  // Every object's own chunks, every reference, the tree, the settings: byte for byte.
  EXPECT_EQ(again, bytes);
  EXPECT_TRUE(LooksLikeSavedScene(bytes));
  EXPECT_EQ(info.rendererClass, Class_ID(0x1234, 0x5678));
  EXPECT_EQ(info.rendererName, "Some Renderer");
  EXPECT_EQ(info.searchPaths, Info().searchPaths);
}

TEST_F(SavedScene, TheSceneComesBackWhole) {
  std::string error;
  std::unique_ptr<Scene> back = Load(bytes, error);
  ASSERT_TRUE(back) << error;
  Scene& s = *back;
  Scene& orig = *loaded.scene;
  // The node tree in order, with names, parents and transforms at a keyed time.
  std::vector<INode*> a = orig.AllNodes(), b = s.AllNodes();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_STREQ(a[i]->GetName(), b[i]->GetName()) << "node " << i;
    EXPECT_STREQ(a[i]->GetParentNode()->GetName(), b[i]->GetParentNode()->GetName())
        << "node " << i;
    EXPECT_EQ(a[i]->GetObjectTM(300), b[i]->GetObjectTM(300)) << a[i]->GetName();
    const int sa[] = {a[i]->hidden,   a[i]->groupHead,  a[i]->groupMember,
                      a[i]->selected, a[i]->motionBlur, a[i]->GetGBufID()};
    const int sb[] = {b[i]->hidden,   b[i]->groupHead,  b[i]->groupMember,
                      b[i]->selected, b[i]->motionBlur, b[i]->GetGBufID()};
    for (size_t k = 0; k < std::size(sa); ++k)
      EXPECT_EQ(sa[k], sb[k]) << a[i]->GetName() << " switch " << k;
  }
  // Shared objects stay shared; the look-at target, the view node, the scene's references.
  INode* ball = s.Root()->FindByName("Ball");
  INode* box = s.Root()->FindByName("Box");
  EXPECT_EQ(box->GetMtl()->GetSubMtl(0), ball->GetMtl());
  auto* spot = dynamic_cast<GenLight*>(s.Root()->FindByName("Spot")->GetObjectRef());
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->GetProjMap(), s.Root()->FindByName("Pot")->GetMtl()->GetSubTexmap(ID_DI));
  EXPECT_TRUE(spot->exclList.Contains("Box"));
  EXPECT_EQ(s.Root()->FindByName("Spot")->GetTMController()->lookAtTarget,
            s.Root()->FindByName("Pot"));
  EXPECT_EQ(s.viewNode, s.Root()->FindByName("Cam"));
  EXPECT_NE(s.EnvMap(), nullptr);
  EXPECT_NE(s.Atmos(), nullptr);
  EXPECT_FLOAT_EQ(box->GetVisibility(0), 0.5f);
  // The raytrace material answers as before, by name.
  auto* names = static_cast<IParameterNames*>(ball->GetMtl()->GetInterface(I_PARAMETER_NAMES));
  auto* origNames = static_cast<IParameterNames*>(
      orig.Root()->FindByName("Ball")->GetMtl()->GetInterface(I_PARAMETER_NAMES));
  ASSERT_TRUE(names && origNames);
  for (const ParameterDescription& d : origNames->DescribeParameters()) {
    std::string v1, v2;
    origNames->GetParameter(d.name.c_str(), v1);
    names->GetParameter(d.name.c_str(), v2);
    EXPECT_EQ(v1, v2) << d.name;
  }
  // Output settings, the default view, colours, renderer chunks and settings.
  const OutputSettings& o = s.output;
  EXPECT_EQ((std::vector<int>{o.width, o.height, o.frameStart, o.frameEnd, o.rend.rendType,
                              o.rend.fieldRender, o.rend.ntsc_pal, o.rend.superBlack,
                              o.rend.sbThresh, o.rend.multiThread, o.pngAlpha}),
            (std::vector<int>{32, 24, 2, 4, RENDTYPE_SELECT, 1, PAL, 1, 7, 0, 0}));
  EXPECT_EQ(o.gbufferChannels, BMM_CHAN_Z | BMM_CHAN_NODE_ID);
  EXPECT_EQ(o.outputName, orig.output.outputName);
  EXPECT_EQ(o.selectedNodes, std::vector<std::string>{"Ball"});
  EXPECT_TRUE(s.hasDefaultView);
  EXPECT_FLOAT_EQ(s.defaultView.fov, 0.5f);
  EXPECT_EQ(s.background, Color(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(s.rendererChunks, orig.rendererChunks);
  EXPECT_EQ(s.rendererSettings, orig.rendererSettings);
}

// The offset of the innermost chunk of the file's OBJECTS section that holds byte `at`.
size_t ObjectChunkHolding(const std::vector<uint8_t>& bytes, size_t at) {
  ILoad l(bytes);
  l.OpenChunk();  // the file
  while (l.OpenChunk() == IO_OK) {
    if (l.CurChunkID() == 0x0030) {
      size_t start = l.Offset();
      while (l.OpenChunk() == IO_OK) {
        l.CloseChunk();
        if (l.Offset() > at) return start;
        start = l.Offset();
      }
    }
    l.CloseChunk();
  }
  return 0;
}

TEST_F(SavedScene, DamagedOrTruncatedFilesAreRefusedAtTheirChunk) {
  std::string error;
  // A byte inside an object's data: that object's chunk is named.
  const size_t middle = bytes.size() / 2;
  std::vector<uint8_t> flipped = bytes;
  flipped[middle] ^= 0x5a;
  EXPECT_FALSE(Load(flipped, error));
  const size_t object = ObjectChunkHolding(bytes, middle);
  ASSERT_GT(object, 0u);
  EXPECT_EQ(error,
            "scene.vsb: damaged file: its contents do not match their checksum (chunk at offset " +
                std::to_string(object) + ")");

  struct Case {
    std::vector<uint8_t> file;
    std::string message;
  } cases[] = {
      {std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
       "scene.vsb: damaged or truncated file: chunk 22099 of " + std::to_string(bytes.size()) +
           " bytes runs past the end of its parent (" + std::to_string(bytes.size() - 1) +
           " left) at offset 0"},
      {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
       "scene.vsb: damaged or truncated file: truncated chunk header at offset 0"},
      {{}, "scene.vsb: not a saved scene (it does not start with the saved-scene chunk)"},
      {{'P', 'K', 3, 4, 0, 0, 0, 0},
       "scene.vsb: not a saved scene (it does not start with the saved-scene chunk)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(Load(cases[i].file, error)) << "case " << i;
    EXPECT_EQ(error, cases[i].message) << "case " << i;
  }
  // Every truncation is refused with an offset (and leaves nothing behind: the sanitizer build
  // checks for leaks).
  for (size_t cut = 2; cut < bytes.size(); cut += 97) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
    EXPECT_FALSE(Load(part, error)) << "cut at " << cut;
    EXPECT_NE(error.find("offset "), std::string::npos) << error;
  }
  // Every damaged byte too.
  for (size_t at = 2; at < bytes.size(); at += 41) {  // bytes 0 and 1 say what the file is
    std::vector<uint8_t> bad = bytes;
    bad[at] ^= 0xff;
    EXPECT_FALSE(Load(bad, error)) << "byte " << at;
    EXPECT_NE(error.find("offset "), std::string::npos) << error;
  }
}

// A class the test registers for a while.
class Gizmo : public HelperObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e57, 0x9); }
  void GetClassName(CStr& s) override { s = "Gizmo"; }
};
class GizmoDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new Gizmo()); }
  const char* ClassName() override { return "Gizmo"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x7e57, 0x9); }
  const char* Category() override { return ""; }
};

TEST_F(SavedScene, ClassesThatAreNotLoadedAreNamed) {
  static GizmoDesc desc;
  Scene s;
  auto* n = new INode();
  n->SetName("G");
  n->SetObjectRef(new Gizmo());
  s.Root()->AttachChild(n);
  std::string error;
  std::vector<uint8_t> file;
  // Saving needs a descriptor for every class, so the file can be read again.
  EXPECT_FALSE(SaveScene(s, SavedSceneInfo(), file, &error));
  EXPECT_EQ(error,
            "object \"Gizmo\" (super class 0x0050, class id (0x00007E57, 0x00000009)) has no class "
            "descriptor, so it could not be loaded again");
  ClassDirectory::Instance().Register(&desc, "gizmo library");
  ASSERT_TRUE(SaveScene(s, SavedSceneInfo(), file, &error)) << error;
  ClassDirectory::Instance().Unregister("gizmo library");
  EXPECT_FALSE(Load(file, error));
  EXPECT_EQ(error.substr(0, error.find(" (chunk")),
            "scene.vsb: class \"Gizmo\" (super class 0x0050, class id (0x00007E57, 0x00000009)) is "
            "not known: is the plug-in that provides it loaded?");
}

}  // namespace

namespace {

// Maps that refer to each other round in a circle: rendering them would never end, and the
// objects of the circle would keep each other alive. Such a file is refused (and the sanitizer
// build sees nothing of it left behind).
TEST_F(SavedScene, ReferenceCyclesAreRefused) {
  // Objects 0 to 4 are the root node and its transform controllers; the maps follow.
  struct Case {
    int length;  // maps in the circle
    std::string message;
  } cases[] = {
      {2,
       "scene.vsb: damaged file: reference 0 of object 6 (\"Checker\") to object 5 (\"Checker\") "
       "closes a reference cycle"},
      {3,
       "scene.vsb: damaged file: reference 0 of object 7 (\"Checker\") to object 5 (\"Checker\") "
       "closes a reference cycle"},
  };
  for (const Case& c : cases) {
    Scene s;
    std::vector<CheckerTex*> maps;
    for (int i = 0; i < c.length; ++i) maps.push_back(new CheckerTex());
    for (int i = 0; i < c.length; ++i)
      maps[size_t(i)]->SetSubTexmap(0, maps[size_t((i + 1) % c.length)]);
    s.SetEnvMap(maps[0]);
    std::string error;
    std::vector<uint8_t> file;
    ASSERT_TRUE(SaveScene(s, SavedSceneInfo(), file, &error)) << error;
    maps[0]->SetSubTexmap(0, nullptr);  // lets the scene's own maps go at its end
    EXPECT_FALSE(Load(file, error)) << "cycle of " << c.length;
    EXPECT_EQ(error.substr(0, error.find(" (chunk")), c.message) << "cycle of " << c.length;
  }
}

}  // namespace

namespace {

// A map of a plug-in class whose one reference holds an amount controller only, as the raytrace
// material's map slots do: it keeps nothing else (while `strict`).
class Picky : public Texmap {
 public:
  static inline bool strict = false;
  ~Picky() override { DeleteAllRefs(); }
  Class_ID ClassID() override { return Class_ID(0x7e57, 0xa); }
  void GetClassName(CStr& s) override { s = "Picky"; }
  AColor EvalColor(ShadeContext&) override { return AColor(0, 0, 0, 1); }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int i) override { return i == 0 ? ref_ : nullptr; }
  void SetReference(int i, ReferenceTarget* r) override {
    if (i == 0) ref_ = strict ? dynamic_cast<Control*>(r) : r;
  }

 private:
  ReferenceTarget* ref_ = nullptr;
};
class PickyDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new Picky()); }
  const char* ClassName() override { return "Picky"; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x7e57, 0xa); }
  const char* Category() override { return ""; }
};

// A reference the object does not take (a map where it keeps a controller) is refused: it is
// not silently dropped, and the object offered does not stay behind held by nobody.
TEST_F(SavedScene, ReferencesAnObjectDoesNotTakeAreRefused) {
  static PickyDesc desc;
  ClassDirectory::Instance().Register(&desc, "picky library");
  std::vector<uint8_t> file;
  std::string error;
  {
    Scene s;
    auto* picky = new Picky();
    picky->ReplaceReference(0, new CheckerTex());
    s.SetEnvMap(picky);
    ASSERT_TRUE(SaveScene(s, SavedSceneInfo(), file, &error)) << error;
  }
  Picky::strict = true;
  const bool loaded = Load(file, error) != nullptr;
  Picky::strict = false;
  ClassDirectory::Instance().Unregister("picky library");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(error.substr(0, error.find(" (chunk")),
            "scene.vsb: damaged file: reference 0 of object 5 (\"Picky\") cannot refer to object 6 "
            "(\"Checker\")");
}

// A parameter's controller must answer values of the parameter's type: a rotation track (which
// answers a quaternion) on a float parameter would write past the float it is asked for.
TEST_F(SavedScene, ParameterControllersOfAnotherKindAreRefused) {
  static PickyDesc desc;
  ClassDirectory::Instance().Register(&desc, "picky library");
  static const ParamBlockDescID layout[] = {{TYPE_FLOAT, nullptr, 1, 0},
                                            {TYPE_RGBA, nullptr, 1, 1}};
  struct Case {
    int param;
    Control* (*make)();
    std::string message;  // "" when the file loads
  } cases[] = {
      {0, [] { return static_cast<Control*>(new FloatControl()); }, ""},
      {1, [] { return static_cast<Control*>(new Point3Control()); }, ""},
      {0, [] { return static_cast<Control*>(new RotationControl()); },
       "scene.vsb: damaged file: reference 0 of object 6 (\"Parameters\") cannot refer to object 7 "
       "(\"Rotation Track\")"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file;
    std::string error;
    {
      Scene s;
      auto* picky = new Picky();
      auto* block = new IParamBlock(layout, 2, 1);
      block->ReplaceReference(c.param, c.make());
      picky->ReplaceReference(0, block);
      s.SetEnvMap(picky);
      ASSERT_TRUE(SaveScene(s, SavedSceneInfo(), file, &error)) << error;
    }
    const bool loaded = Load(file, error) != nullptr;
    EXPECT_EQ(loaded, c.message.empty()) << error;
    if (!c.message.empty()) {
      EXPECT_EQ(error.substr(0, error.find(" (chunk")), c.message);
    }
  }
  ClassDirectory::Instance().Unregister("picky library");
}

}  // namespace

namespace {

// What follows the node tree and the references of a loaded scene recurses, so a file may not
// make either deeper than the reader's limits (far beyond what the scene loaders make); at the
// limits it loads.
TEST_F(SavedScene, NodeTreesAndReferenceChainsPastTheLimitsAreRefused) {
  struct Case {
    bool nodes;  // a chain of nodes, else a chain of maps
    int length;
    std::string message;  // "" when the file loads
  } cases[] = {
      {true, 2000, ""},
      {true, 2001,
       "scene.vsb: damaged file: node \"n2000\" lies more than 2000 levels below the scene's root"},
      {false, 1000, ""},
      {false, 1001,
       "scene.vsb: damaged file: the references from object 5 (\"Checker\") go more than 1000 "
       "levels deep"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file;
    std::string error;
    {
      Scene s;
      if (c.nodes) {
        INode* parent = s.Root();
        for (int i = 0; i < c.length; ++i) {
          auto* n = new INode();
          char name[16];
          std::snprintf(name, sizeof name, "n%d", i);
          n->SetName(name);
          parent->AttachChild(n);
          parent = n;
        }
      } else {
        std::vector<CheckerTex*> maps;
        for (int i = 0; i < c.length; ++i) maps.push_back(new CheckerTex());
        for (int i = 0; i + 1 < c.length; ++i)
          maps[size_t(i)]->SetSubTexmap(0, maps[size_t(i) + 1]);
        s.SetEnvMap(maps[0]);
      }
      ASSERT_TRUE(SaveScene(s, SavedSceneInfo(), file, &error)) << error;
    }
    const bool loaded = Load(file, error) != nullptr;
    EXPECT_EQ(loaded, c.message.empty())
        << c.length << (c.nodes ? " nodes" : " maps") << ": " << error;
    if (!c.message.empty()) {
      EXPECT_EQ(error.substr(0, error.find(" (chunk")), c.message);
    }
  }
}

}  // namespace
