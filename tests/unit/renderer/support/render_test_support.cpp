/*
 * Builds small scenes and drives a RaytraceRenderer over them while recording what it calls. A
 * TestJob passes the scene root, view and default lights to Open, then its bitmap and progress
 * callback to Render. UseFakeLines replaces the line renderer with one that logs each line and
 * writes a red mark, which LineMark reads back from the bitmap. Worker threads share the LineLog,
 * so its line records are guarded by its mutex.
 */
#include "support/render_test_support.h"

#include <algorithm>

#include "host/scene.h"
#include "sampling/first_hit_pass.h"
#include "state/thread_record.h"

namespace veltra::test {

Mesh MakeSquare(float size) {
  Mesh m;
  const float h = size * 0.5f;
  m.verts = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  m.setNumFaces(2);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[1].setVerts(0, 2, 3);
  for (Face& f : m.faces) f.smGroup = 1;
  return m;
}

Mesh MakeCube(float size) {
  Mesh m;
  const float h = size * 0.5f;
  // The index bits pick the signs of x, y and z: corner 5 (binary 101) is (h, -h, h). The quads
  // below are wound so that their normals point outwards.
  for (int i = 0; i < 8; ++i)
    m.verts.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    Face a, b;
    a.setVerts(q[0], q[1], q[2]);
    b.setVerts(q[0], q[2], q[3]);
    m.faces.push_back(a);
    m.faces.push_back(b);
  }
  return m;
}

Mesh MakeTwoVertexMesh() {
  Mesh m;
  m.verts = {{0, 0, 0}, {1, 0, 0}};
  m.setNumFaces(1);
  m.faces[0].setVerts(0, 1, 1);
  return m;
}

int CountingTriObject::RenderBegin(TimeValue t, ULONG flags) { return ++begins, 1; }
int CountingTriObject::RenderEnd(TimeValue t) { return ++ends, 1; }

// ---------------------------------------------------------------------------------------------

TestMtl::~TestMtl() { DeleteAllRefs(); }

// Every query is logged first. The raytrace query is tested before the sub-materials because it is
// non-negative and would pass for an index. Other indices wrap: with two sub-materials, query 5
// asks the second, and an empty slot answers 0. Negative queries get the material's own
// requirements.
ULONG TestMtl::Requirements(int subMtlNum) {
  queries.push_back(subMtlNum);
  if (subMtlNum == 1999222999) return raytraceAnswer;
  if (!subs.empty() && subMtlNum >= 0) {
    Mtl* m = subs[size_t(subMtlNum) % subs.size()];
    return m ? m->Requirements(0) : 0;
  }
  return requirements;
}

int TestMtl::RenderBegin(TimeValue t, ULONG flags) {
  beginFlags.push_back(flags);
  return 1;
}

int TestMtl::RenderEnd(TimeValue t) { return ++ends, 1; }

void TestMtl::AddSubMtl(Mtl* m) {
  // The empty slot must exist first: SetReference takes index subs.size() to be the map, so
  // without it the sub-material would be stored there.
  subs.push_back(nullptr);
  ReplaceReference(int(subs.size()) - 1, m);
}

void TestMtl::SetMap(Texmap* m) { ReplaceReference(int(subs.size()), m); }

ReferenceTarget* TestMtl::GetReference(int i) {
  if (i >= 0 && i < int(subs.size())) return subs[size_t(i)];
  return i == int(subs.size()) ? map : nullptr;
}

void TestMtl::SetReference(int i, ReferenceTarget* r) {
  if (i >= 0 && i < int(subs.size()))
    subs[size_t(i)] = static_cast<Mtl*>(r);
  else if (i == int(subs.size()))
    map = static_cast<Texmap*>(r);
}

// ---------------------------------------------------------------------------------------------

TestScene::TestScene() : root(new INode()) {
  root->SetName("Scene Root");
  root->SetRootNode(true);
}

TestScene::~TestScene() { root->DeleteMe(); }

INode* TestScene::AddNode(const char* name, Object* obj, Point3 pos, INode* parent) {
  auto* n = new INode();
  n->SetName(name);
  (parent ? parent : root)->AttachChild(n);
  n->SetObjectRef(obj);
  n->GetTMController()->Position()->SetValue(0, &pos);
  return n;
}

INode* TestScene::AddMesh(const char* name, const Mesh& m, Point3 pos, INode* parent) {
  auto* obj = new TriObject();
  // The node gets its own copy, so the caller can go on changing m.
  obj->mesh = m;
  return AddNode(name, obj, pos, parent);
}

INode* TestScene::AddLight(const char* name, int type, Point3 pos, INode* parent) {
  return AddNode(name, new GenLight(type), pos, parent);
}

std::vector<DefaultLight> TwoDefaultLights() {
  std::vector<DefaultLight> lights(2);
  lights[0].tm.SetTrans(Point3(-100, 100, 100));
  lights[1].tm.SetTrans(Point3(100, -100, -100));
  lights[1].ls.intens = 0.5f;
  return lights;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::pair<int, int>> LineLog::Sorted() {
  std::lock_guard<std::mutex> lock(mutex);
  auto v = lines;
  // Threads finish lines in no fixed order, so tests compare by line number; the order of entries
  // for the same line is unspecified.
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return v;
}

FakeLineRenderer::FakeLineRenderer(RaytraceRenderer* r, int lines, std::shared_ptr<LineLog> l)
    : LineRenderer(r->state), linesPerBand(lines), log(std::move(l)) {}

int FakeLineRenderer::renderLine(int thread, int line, int start, int end) {
  // Start and end calls only count a notification and draw nothing.
  if (start || end) {
    std::lock_guard<std::mutex> lock(log->mutex);
    start ? ++log->starts : ++log->ends;
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->lines.emplace_back(thread, line);
  }
  // The log's lock is already released here, so onLine may block or read the log without deadlock.
  // Its answer does not stop the line from being coloured.
  const int answer = onLine ? onLine(thread, line) : 1;
  ThreadRecord* tr = state.job.threadRecords[size_t(thread)];
  for (int x = 0; x < tr->width; ++x) tr->lineColor[x] = AColor(float(line + 1) / 255.0f, 0, 0, 1);
  return answer;
}

int FakeLineRenderer::firstBand() {
  // As the first-hit buffers do: the first band starts at the pass's first line.
  bandFirst = std::max(0, firstLine(state));
  ++log->bands;
  return 1;
}

int FakeLineRenderer::nextBand() {
  bandFirst += linesPerBand;
  ++log->bands;
  return 1;
}

// Both ends are inclusive and the last band is cut at the image height: with 4 lines per band and
// height 6, the bands are 0 to 3 and 4 to 5.
void FakeLineRenderer::bandRange(int& first, int& last) {
  first = bandFirst;
  last = std::min(bandFirst + linesPerBand, state.rc.height) - 1;
}

// ---------------------------------------------------------------------------------------------

TestJob::TestJob(int width, int height) {
  BitmapInfo bi;
  bi.width = width;
  bi.height = height;
  bitmap = std::make_unique<Bitmap>(bi);
  view.affineTM = TransMatrix(Point3(0, 0, -50));  // the world origin 50 units in front
  view.fov = 1.0f;
  renderer.progressWaitMs = 10;
}

// Closing in the destructor's body comes before the members are destroyed, so the bitmap,
// parameters and progress callback still exist during Close.
TestJob::~TestJob() { renderer.Close(nullptr); }

int TestJob::Open(TestScene& scene, INode* viewNode) {
  return renderer.Open(scene.root, viewNode, &view, rp, nullptr, defaults.data(),
                       int(defaults.size()));
}

int TestJob::Render(TimeValue t) {
  return renderer.Render(t, bitmap.get(), frp, nullptr, &progress, nullptr);
}

std::shared_ptr<LineLog> TestJob::UseFakeLines(int linesPerBand) {
  auto log = std::make_shared<LineLog>();
  // The raw pointer lets a test set onLine after ownership has moved to the renderer; it must not
  // be used once the renderer has dropped the object.
  fake = new FakeLineRenderer(&renderer, linesPerBand, log);
  renderer.installLineRenderer(std::unique_ptr<LineRenderer>(fake));
  return log;
}

int LineMark(const Bitmap& bm, int y) {
  BMM_Color_64 px;
  bm.GetPixels(0, y, 1, &px);
  return int(std::lround(px.r / 65535.0 * 255.0));
}

}  // namespace veltra::test
