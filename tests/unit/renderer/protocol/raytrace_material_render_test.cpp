// The renderer-material protocol through real renders: the raytrace material plug-in (loaded
// from the build like the host loads it) in frames of the raytrace renderer. It traces only
// while our renderer is the host's current renderer and between the frame's render-begin and
// the job's close; its query answer becomes the instance's raytrace flags (also from the
// sub-materials of a multi-material), and those pick the octree's leaf limit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/builtin/materials.h"
#include "host/core.h"
#include "host/object.h"
#include "host/plugin_loader.h"
#include "octree/object_octree.h"
#include "octree/scene_octree.h"
#include "scene/instance.h"
#include "support/frame_capture.h"
#include "veltra/protocol.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

constexpr int SIZE = 9;
constexpr int CENTRE = SIZE / 2;
const Color kBackground(0.2f, 0.4f, 0.6f);
const Color kBackdrop(0.2f, 0.6f, 0.3f);

// The raytrace material's class, from the built plug-in (loaded once).
ClassDesc* RaytraceMaterialClass() {
  static ClassDesc* desc = [] {
    PluginLoadReport report;
    LoadPluginLibrary(std::string(VELTRA_BINARY_DIR) + "/plugins/veltramtl.so", report);
    return ClassDirectory::Instance().FindByName(MATERIAL_CLASS_ID, "Veltra");
  }();
  return desc;
}

// A new raytrace material with settings by name (the material's own names).
Mtl* Veltra(const std::vector<std::pair<const char*, const char*>>& settings) {
  auto* m = static_cast<Mtl*>(RaytraceMaterialClass()->Create(0));
  auto* names = static_cast<IParameterNames*>(m->GetInterface(I_PARAMETER_NAMES));
  for (const auto& [name, value] : settings) {
    std::string error;
    EXPECT_TRUE(names && names->SetParameter(name, value, error)) << name << ": " << error;
  }
  return m;
}

// Black and without highlight, so that only what it traces shows.
Mtl* Mirror() {
  return Veltra({{"ambient", "0 0 0"},
                 {"diffuse", "0 0 0"},
                 {"shininessStrength", "0"},
                 {"reflectColor", "0.5 0.5 0.5"}});
}
Mtl* Glass() {
  return Veltra({{"ambient", "0 0 0"},
                 {"diffuse", "0 0 0"},
                 {"shininessStrength", "0"},
                 {"refractColor", "1 1 1"},
                 {"indexOfRefraction", "1.5"}});
}

// Another renderer, current for the life of the object.
class OtherRenderer : public Renderer {
 public:
  OtherRenderer() { GetCoreInterface()->SetCurrentRenderer(this); }
  ~OtherRenderer() override { GetCoreInterface()->SetCurrentRenderer(nullptr); }
  void GetClassName(CStr& s) override { s = "Default Scanline Renderer"; }
  int Open(INode*, INode*, ViewParams*, RendParams&, HWND, DefaultLight*, int) override {
    return 1;
  }
  int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*,
             ViewParams*) override {
    return 1;
  }
  void Close(HWND) override {}
  RendParamDlg* CreateParamDialog(IRendParams*, BOOL) override { return nullptr; }
  void ResetParams() override {}
};

// A shade context of the renderer's kind that only counts the extension's calls, for asking a
// material directly whether it traces.
class CountingContext : public RaytraceShadeContext {
 public:
  CountingContext() { ResetOutput(); }
  BOOL InMtlEditor() override { return 0; }
  LightDesc* Light(int) override { return nullptr; }
  TimeValue CurTime() override { return 0; }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return Point3(0, 0, 1); }
  Point3 GNormal() override { return Point3(0, 0, 1); }
  Point3 V() override { return Point3(0, 0, -1); }
  void SetView(Point3) override {}
  Point3 ReflectVector() override { return Point3(0, 0, 1); }
  Point3 RefractVector(float) override { return Point3(0, 0, -1); }
  Point3 CamPos() override { return Point3(0, 0, 0); }
  Point3 P() override { return Point3(0, 0, -10); }
  Point3 DP() override { return Point3(0, 0, 0); }
  Point3 PObj() override { return P(); }
  Point3 DPObj() override { return Point3(0, 0, 0); }
  Box3 ObjectBox() override { return Box3(); }
  Point3 PObjRelBox() override { return P(); }
  Point3 DPObjRelBox() override { return Point3(0, 0, 0); }
  void ScreenUV(Point2& uv, Point2& duv) override { uv = duv = Point2(0, 0); }
  Point2 ScreenCoord() override { return Point2(0, 0); }
  Point3 UVW(int) override { return Point3(0, 0, 0); }
  Point3 DUVW(int) override { return Point3(0, 0, 0); }
  void DPdUVW(Point3 dP[3], int) override { dP[0] = dP[1] = dP[2] = Point3(0, 0, 0); }
  void GetBGColor(Color& bg, Color& t, BOOL) override { bg = t = Color(0, 0, 0); }
  Point3 PointTo(const Point3& p, int) override { return p; }
  Point3 PointFrom(const Point3& p, int) override { return p; }
  Point3 VectorTo(const Point3& p, int) override { return p; }
  Point3 VectorFrom(const Point3& p, int) override { return p; }
  int TraceRefraction(TraceRecord&, Color& c, float, float, float, int*) override {
    c = Color(0, 0, 0);
    return ++calls, 0;
  }
  int TraceReflection(TraceRecord&, Color& c, float, int, float, int*) override {
    c = Color(0, 0, 0);
    return ++calls, 0;
  }
  int SampleIndex() override { return ++calls, 0; }
  int SamplesPerAxis() override { return ++calls, 1; }
  float RayDistance() override { return ++calls, 1.0f; }
  int calls = 0;
};

// Whether the material would use the renderer's extension if it shaded now.
bool Traces(Mtl* m) {
  CountingContext sc;
  m->Shade(sc);
  return sc.calls > 0;
}

// A square facing the camera in the plane z = at, 2 h wide.
Mesh Square(float at, float h = 20.0f) {
  return test::MakeQuad(Point3(-h, -h, at), Point3(h, -h, at), Point3(h, h, at), Point3(-h, h, at));
}

TEST(RaytraceMaterialRender, TracesOnlyWhileOurRendererIsCurrentAndTheJobIsOpen) {
  enum class Current { Ours, Other, None };
  struct Case {
    const char* what;
    bool glass;  // else a mirror
    Current current;
  };
  const Case cases[] = {
      {"mirror, our renderer", false, Current::Ours},
      {"glass, our renderer", true, Current::Ours},
      {"mirror, another renderer", false, Current::Other},
      {"glass, another renderer", true, Current::Other},
      {"mirror, no current renderer", false, Current::None},
  };
  ASSERT_NE(RaytraceMaterialClass(), nullptr) << "the raytrace material plug-in is not built";
  for (const Case& c : cases) {
    // A mirror sends the camera's rays straight back to the background; through the glass the
    // rays meet a flat backdrop.
    TestScene scene;
    Mtl* m = c.glass ? Glass() : Mirror();
    scene.AddMesh("Surface", Square(0.0f))->SetMtl(m);
    if (c.glass)
      scene.AddMesh("Backdrop", Square(-20.0f, 200.0f))->SetMtl(test::FlatMtl(kBackdrop));
    TestJob job(SIZE, SIZE);
    job.frp.background = kBackground;
    std::unique_ptr<OtherRenderer> other;
    if (c.current == Current::Other) other = std::make_unique<OtherRenderer>();
    if (c.current == Current::Ours) GetCoreInterface()->SetCurrentRenderer(&job.renderer);

    ASSERT_EQ(job.Open(scene), 1) << c.what;
    // Open's render-begin (flags 0) tells the material nothing.
    EXPECT_FALSE(Traces(m)) << c.what << ": after Open";
    ASSERT_EQ(job.Render(), 1) << c.what;
    const bool ours = c.current == Current::Ours;
    EXPECT_EQ(Traces(m), ours) << c.what << ": after Render";
    const AColor px = test::CaptureFrame(*job.bitmap).at(CENTRE, CENTRE);
    // Traced: the mirror shows half the background, the glass the backdrop; otherwise both shade
    // like a black standard material.
    const Color expected = !ours ? Color(0, 0, 0) : c.glass ? kBackdrop : kBackground * 0.5f;
    EXPECT_NEAR(px.r, expected.r, 2e-4f) << c.what;
    EXPECT_NEAR(px.g, expected.g, 2e-4f) << c.what;
    EXPECT_NEAR(px.b, expected.b, 2e-4f) << c.what;
    EXPECT_EQ(px.a, 1.0f) << c.what;
    // Close's render-end clears the switch for every material of the library.
    job.renderer.Close(nullptr);
    EXPECT_FALSE(Traces(m)) << c.what << ": after Close";
    GetCoreInterface()->SetCurrentRenderer(nullptr);
  }
}

TEST(RaytraceMaterialRender, TheQueryAnswerSetsTheInstanceFlagsAndTheLeafLimit) {
  ASSERT_NE(RaytraceMaterialClass(), nullptr) << "the raytrace material plug-in is not built";
  auto multi = [](Mtl* first, Mtl* second) {
    auto* mm = new MultiMtl();
    mm->SetNumSubMtls(2);
    mm->SetSubMtl(0, first);
    mm->SetSubMtl(1, second);
    return mm;
  };
  struct Case {
    const char* what;
    std::function<Mtl*()> make;
    int flags;             // RT_REFLECTS, RT_REFRACTS
    int raytraceMaterial;  // a raytrace material somewhere in the tree
  };
  const Case cases[] = {
      {"mirror", Mirror, RT_REFLECTS, 1},
      {"glass", Glass, RT_REFRACTS, 1},
      {"both",
       [] {
         return Veltra({{"reflectColor", "0.1 0 0"}, {"refractColor", "0 0 0.9"}});
       },
       RT_REFLECTS | RT_REFRACTS, 1},
      // 0.001 rounds to 0 on the 8-bit scale.
      {"almost black",
       [] {
         return Veltra({{"reflectColor", "0.001 0.001 0.001"}});
       },
       0, 1},
      {"plain raytrace material", [] { return Veltra({}); }, 0, 1},
      {"standard", [] { return test::DiffuseMtl(Color(0.5f, 0.5f, 0.5f)); }, 0, 0},
      {"multi, the mirror second",
       [&] { return multi(test::DiffuseMtl(Color(0.5f, 0.5f, 0.5f)), Mirror()); }, RT_REFLECTS, 1},
      {"multi, glass and mirror", [&] { return multi(Glass(), Mirror()); },
       RT_REFLECTS | RT_REFRACTS, 1},
  };
  for (const Case& c : cases) {
    TestScene scene;
    scene.AddMesh("Surface", Square(0.0f))->SetMtl(c.make());
    TestJob job(SIZE, SIZE);
    job.renderer.rc.trianglesPerVoxel = 20;
    job.renderer.rc.transparentTrianglesPerVoxel = 3;
    GetCoreInterface()->SetCurrentRenderer(&job.renderer);
    ASSERT_EQ(job.Open(scene), 1) << c.what;
    ASSERT_EQ(job.Render(), 1) << c.what;
    ASSERT_EQ(job.renderer.instanceTable.Count(), 1) << c.what;
    const Instance* inst = job.renderer.instanceTable[0];
    EXPECT_EQ(int(inst->raytraceFlags), c.flags) << c.what;
    EXPECT_EQ(inst->raytraceMaterial, c.raytraceMaterial) << c.what;
    // A reflecting or refracting instance gets the smaller leaves of transparent objects.
    ASSERT_NE(job.renderer.octree, nullptr) << c.what;
    ASSERT_EQ(job.renderer.octree->objects.size(), 1u) << c.what;
    EXPECT_EQ(job.renderer.octree->objects[0]->ObjectOctreeLimit, c.flags ? 3 : 20) << c.what;
    job.renderer.Close(nullptr);
    GetCoreInterface()->SetCurrentRenderer(nullptr);
  }
}

}  // namespace
}  // namespace veltra
