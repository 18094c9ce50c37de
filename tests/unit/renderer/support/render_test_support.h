// Test support of the renderer's lifecycle, frame and scene tests: small host scenes built in
// code, materials, maps and objects that record what the renderer tells them, a line renderer
// that drives the threaded dispatch without rasterising, a progress callback with scripted
// answers, and a shade context for material shading.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "host/builtin/lights.h"
#include "host/node.h"
#include "host/render.h"
#include "sampling/line_renderer.h"

namespace veltra::test {

// --- Meshes (object space).
// A square of side `size` in the xy plane (4 vertices, 2 faces), or a cube of side `size`.
Mesh MakeSquare(float size = 2.0f);
Mesh MakeCube(float size = 2.0f);
// One face whose three corners use only two distinct vertices.
Mesh MakeTwoVertexMesh();

// A triangle-mesh object that counts its render notifications.
class CountingTriObject : public TriObject {
 public:
  explicit CountingTriObject(const Mesh& m) { mesh = m; }
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;
  int begins = 0, ends = 0;
};

// A material with scripted answers that records what it is asked.
class TestMtl : public Mtl {
 public:
  explicit TestMtl(std::string cls = "TestMtl", ULONG req = 0)
      : className(std::move(cls)), requirements(req) {}
  ~TestMtl() override;
  void GetClassName(CStr& s) override { s = className; }
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;
  Color GetAmbient(int, BOOL) override { return Color(0, 0, 0); }
  Color GetDiffuse(int, BOOL) override { return Color(0.5f, 0.5f, 0.5f); }
  Color GetSpecular(int, BOOL) override { return Color(0, 0, 0); }
  float GetShininess(int, BOOL) override { return 0; }
  float GetShinStr(int, BOOL) override { return 0; }
  float GetXParency(int, BOOL) override { return 0; }
  float WireSize(int, BOOL) override { return wireSize; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}
  void Shade(ShadeContext& sc) override { sc.out.c = Color(0.5f, 0.5f, 0.5f); }
  // Sub-materials and one sub-map are references (deleted with the material).
  int NumSubMtls() override { return int(subs.size()); }
  Mtl* GetSubMtl(int i) override { return i >= 0 && i < NumSubMtls() ? subs[size_t(i)] : nullptr; }
  void AddSubMtl(Mtl* m);
  int NumSubTexmaps() override { return map ? 1 : 0; }
  Texmap* GetSubTexmap(int i) override { return i == 0 ? map : nullptr; }
  void SetMap(Texmap* m);
  int NumRefs() override { return int(subs.size()) + 1; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;

  std::string className;
  ULONG requirements;
  ULONG raytraceAnswer = 0;  // answer to the raytrace query
  float wireSize = 1.0f;
  std::vector<Mtl*> subs;
  Texmap* map = nullptr;
  std::vector<ULONG> beginFlags;  // flags of every RenderBegin
  int ends = 0;
  std::vector<int> queries;  // every Requirements argument
};

// A texture map that reports a missing file and counts loads and notifications.
class TestMap : public Texmap {
 public:
  explicit TestMap(std::string missing = "", ULONG req = 0)
      : missingFile(std::move(missing)), requirements(req) {}
  void GetClassName(CStr& s) override { s = "TestMap"; }
  AColor EvalColor(ShadeContext& sc) override { return AColor(1, 0, 0, 1); }
  ULONG Requirements(int) override { return requirements; }
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  void EnumAuxFiles(NameEnumCallback& nameEnum, DWORD flags) override {
    if (!missingFile.empty()) nameEnum.RecordName(missingFile.c_str());
  }
  int LoadMapFiles(TimeValue t) override { return ++loads, 1; }
  int RenderBegin(TimeValue t, ULONG flags) override { return ++begins, 1; }
  int RenderEnd(TimeValue t) override { return ++ends, 1; }
  std::string missingFile;
  ULONG requirements;
  int loads = 0, begins = 0, ends = 0;
};

// A scene root that owns every node below it.
class TestScene {
 public:
  TestScene();
  ~TestScene();
  TestScene(const TestScene&) = delete;
  TestScene& operator=(const TestScene&) = delete;
  INode* root;
  // A node with an object (references it), at a position, under parent (the root by default).
  INode* AddNode(const char* name, Object* obj, Point3 pos = Point3(0, 0, 0),
                 INode* parent = nullptr);
  INode* AddMesh(const char* name, const Mesh& m, Point3 pos = Point3(0, 0, 0),
                 INode* parent = nullptr);
  INode* AddLight(const char* name, int type = OMNI_LGT, Point3 pos = Point3(0, 0, 50),
                  INode* parent = nullptr);
};

// The host's two viewport default lights.
std::vector<DefaultLight> TwoDefaultLights();

// What a FakeLineRenderer saw; shared with the test so it survives the renderer's Close.
struct LineLog {
  std::mutex mutex;
  std::vector<std::pair<int, int>> lines;  // (thread, line) of every line rendered, in order
  int starts = 0, ends = 0, bands = 0;
  std::vector<std::pair<int, int>> Sorted();
};

// A line renderer whose bands are bandLines lines from the pass's first line and whose lines are
// coloured by their number (red = line / 255), so the bitmap shows which lines were rendered.
class FakeLineRenderer : public LineRenderer {
 public:
  FakeLineRenderer(RaytraceRenderer* r, int linesPerBand, std::shared_ptr<LineLog> log);
  int init(int shadowMode, int width, int height, int K, int wholeFrame,
           CameraProjection* camera) override {
    return 1;
  }
  int renderLine(int thread, int line, int start, int end) override;
  int nextBand() override;
  int firstBand() override;
  int bandLineCount() override { return linesPerBand; }
  void bandRange(int& first, int& last) override;
  int linesPerBand;
  std::shared_ptr<LineLog> log;
  // Called for each ordinary line before it is coloured; its answer is renderLine's.
  std::function<int(int thread, int line)> onLine;
};

// A progress callback with a scripted answer.
class TestProgress : public RendProgressCallback {
 public:
  void SetTitle(const char* title) override { titles.emplace_back(title ? title : ""); }
  int Progress(int done, int total) override {
    ++calls;
    return answer ? answer(done, total) : RENDPROG_CONTINUE;
  }
  void SetCurField(int which) override { fields.push_back(which); }
  void SetSceneStats(int nlights, int nrayTraced, int nshadowed, int nobj, int nfaces) override {
    stats = {nlights, nrayTraced, nshadowed, nobj, nfaces};
  }
  std::vector<std::string> titles;
  std::vector<int> fields;
  std::vector<int> stats;
  std::function<int(int, int)> answer;
  int calls = 0;
};

// A render job over a test scene: the renderer, its bitmap and the host's records.
struct TestJob {
  explicit TestJob(int width = 8, int height = 6);
  ~TestJob();
  // Opens the renderer on the scene (default lights given).
  int Open(TestScene& scene, INode* viewNode = nullptr);
  // Renders frame t into the bitmap.
  int Render(TimeValue t = 0);
  // Installs a fake line renderer (after Open) and returns its log.
  std::shared_ptr<LineLog> UseFakeLines(int linesPerBand);
  RaytraceRenderer renderer;
  RendParams rp;
  FrameRendParams frp;
  ViewParams view;
  std::vector<DefaultLight> defaults = TwoDefaultLights();
  std::unique_ptr<Bitmap> bitmap;
  TestProgress progress;
  FakeLineRenderer* fake = nullptr;  // owned by the renderer once installed
};

// The red channel of pixel (0, y) of a bitmap (identifies a FakeLineRenderer line, 0: none).
int LineMark(const Bitmap& bm, int y);

// A light with a scripted illumination.
class TestLight : public LightDesc {
 public:
  TestLight(Color c, Point3 d, float nl, float k, BOOL lit, BOOL diffuse = 1, BOOL specular = 1)
      : colour(c), dir(d), dotNl(nl), coef(k), lights(lit) {
    affectDiffuse = diffuse;
    affectSpecular = specular;
  }
  BOOL Illuminate(ShadeContext&, Point3&, Color& c, Point3& d, float& nl, float& k) override {
    c = colour;
    d = dir;
    nl = dotNl;
    k = coef;
    return lights;
  }
  Color colour;
  Point3 dir;
  float dotNl, coef;
  BOOL lights;
};

}  // namespace veltra::test
