#include "sampling/first_hit_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "octree/ray_ops.h"
#include "scene/clippers.h"
#include "scene/instance.h"
#include "scene/mirror_clip.h"
#include "scene/render_light.h"
#include "state/frame_state.h"
#include "state/worker_pool.h"

namespace veltra {

namespace {

constexpr int BOUNDS_NONE_LOW = 99999999;    // objectBounds' first values when nothing is drawn
constexpr int BOUNDS_NONE_HIGH = -99999999;  // and its last values
// Raster coordinates are held within this before they become integers (points close to the
// eye plane project arbitrarily far out).
constexpr float RASTER_LIMIT = 1e9f;

int rasterInt(float v) {
  if (!(v == v)) return 0;
  return int(std::clamp(v, -RASTER_LIMIT, RASTER_LIMIT));
}

FirstHitScratch& scratchOf(const RenderState& rs) {
  if (!rs.frame.firstHitScratch) rs.frame.firstHitScratch.reset(new FirstHitScratch());
  return *rs.frame.firstHitScratch;
}

// The camera type the pass renders with: the render camera takes the user's camera type unless
// the host view is parallel; shadow cameras keep their own.
int passCameraType(const RenderState& rs, const CameraProjection* camera) {
  if (camera->type == Parallel) return Parallel;
  if (camera->explicitScales) return camera->type;
  return rs.rc.cameraType;
}

bool isPerspective(const CameraProjection* camera) { return camera->type != Parallel; }

// The box corners' largest and smallest z.
void cornerDepths(const Box3& b, float& nearZ, float& farZ) {
  nearZ = -1e30f;
  farZ = 1e30f;
  for (int i = 0; i < 8; ++i) {
    nearZ = std::max(nearZ, b[i].z);
    farZ = std::min(farZ, b[i].z);
  }
}

// Projects camera-space points 0..last to the raster (through projectToCamera for a
// perspective camera).
void projectPoints(const CameraProjection* camera, const Point3* cam, Point3* projected,
                   RasterPoint* raster, int last) {
  if (last < 0) return;
  if (isPerspective(camera)) {
    camera->projectToCamera(cam, projected, last);
    camera->projectToRaster(projected, raster, last);
  } else {
    camera->projectToRaster(cam, raster, last);
  }
}

// Projects the camera-space points 0..count-1 to the raster, the perspective step a block at a
// time through a small buffer (point by point the same values as projectPoints over them all).
void projectToRaster(const CameraProjection* camera, const Point3* cam, RasterPoint* raster,
                     int count) {
  if (count <= 0) return;
  if (!isPerspective(camera)) {
    camera->projectToRaster(cam, raster, count - 1);
    return;
  }
  constexpr int BLOCK = 1024;
  Point3 projected[BLOCK];
  for (int first = 0; first < count; first += BLOCK) {
    const int n = std::min(BLOCK, count - first);
    camera->projectToCamera(cam + first, projected, n - 1);
    camera->projectToRaster(projected, raster + first, n - 1);
  }
}

// A screen rectangle being grown by raster points.
struct RectGrow {
  int x0 = BOUNDS_NONE_LOW, x1 = BOUNDS_NONE_HIGH, y0 = BOUNDS_NONE_LOW, y1 = BOUNDS_NONE_HIGH;
  void add(float x, float y) {
    const int ix = rasterInt(x), iy = rasterInt(y);
    x0 = std::min(x0, ix);
    x1 = std::max(x1, ix);
    y0 = std::min(y0, iy);
    y1 = std::max(y1, iy);
  }
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// The vertex bounds widened by one pixel and held to the buffer raster.
void widenedRect(Instance* inst, const RectGrow& g, int bw, int bh) {
  inst->screenRect.x0 = std::max(g.x0 - 1, 0);
  inst->screenRect.x1 = std::min(g.x1 + 1, bw);
  inst->screenRect.y0 = std::max(g.y0 - 1, 0);
  inst->screenRect.y1 = std::min(g.y1 + 1, bh);
}

// The six faces of a box as quads.
void boxFace(const Box3& b, int f, Point3 q[4]) {
  static const int corners[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (int k = 0; k < 4; ++k) q[k] = b[corners[f][k]];
}

// One face's pieces in front of the eye: the whole face, or the camera clipper's fan.
int eyeClippedPieces(const CameraProjection* camera, const Point3 tri[3], Point3* pieces) {
  if (!camera->clipper) return 0;
  return camera->clipper->clipTriangle(tri, pieces);
}

// The screen rectangle and visibility of one instance for a perspective camera.
void perspectiveRect(const RenderState& rs, CameraProjection* camera, Instance* inst,
                     const FirstHitScratch& s, int bw, int bh) {
  Mesh* mesh = inst->mesh;
  const int nv = mesh->getNumVerts(), nf = mesh->getNumFaces();
  if (inst->nearZ > 0.0f && inst->farZ > 0.0f) {
    inst->visibility = VIS_INVISIBLE;
    return;
  }
  std::vector<RasterPoint> rasterVerts(static_cast<size_t>(nv));
  projectToRaster(camera, mesh->verts.data(), rasterVerts.data(), nv);

  const TriangleClipper* clipper = camera->clipper.get();
  auto wholeInFront = [&] {
    RectGrow g;
    for (const RasterPoint& p : rasterVerts) g.add(p.x, p.y);
    inst->visibility = VIS_IN_FRONT;
    widenedRect(inst, g, bw, bh);
  };
  if (clipper && clipper->isNearPlane() && inst->nearZ <= 0.0f) {
    wholeInFront();
    return;
  }

  // The box against the clipper: wholly through, wholly rejected, or face by face.
  int whole = 0, rejected = 0;
  for (int f = 0; f < 6 && clipper; ++f) {
    Point3 q[4], out[TriangleClipper::MAX_VERTICES];
    boxFace(inst->worldBox, f, q);
    int unchanged = 0;
    const int n = clipper->clip(q, 4, out, &unchanged);
    if (n == 0)
      ++rejected;
    else if (unchanged)
      ++whole;
  }
  if (!clipper || whole == 6) {
    wholeInFront();
    return;
  }
  if (rejected == 6) {
    inst->visibility = VIS_INVISIBLE;
    return;
  }

  RectGrow g;
  const ClipRect& rect = s.clip;
  for (int f = 0; f < nf; ++f) {
    const Face& fc = mesh->faces[size_t(f)];
    Point3 cam[3];
    for (int k = 0; k < 3; ++k) cam[k] = mesh->verts[fc.v[k]];
    Point3 pieces[3 * (TriangleClipper::MAX_VERTICES - 2)];
    int count = 0;
    RasterPoint raster[3 * (TriangleClipper::MAX_VERTICES - 2)];
    if (cam[0].z >= 0.0f || cam[1].z >= 0.0f || cam[2].z >= 0.0f) {
      if (cam[0].z > 0.0f || cam[1].z > 0.0f || cam[2].z > 0.0f) inst->crossesEye.Set(f);
      count = eyeClippedPieces(camera, cam, pieces);
      Point3 projected[3 * (TriangleClipper::MAX_VERTICES - 2)];
      projectPoints(camera, pieces, projected, raster, 3 * count - 1);
    } else {
      count = 1;
      for (int k = 0; k < 3; ++k) raster[k] = rasterVerts[fc.v[k]];
    }
    for (int p = 0; p < count; ++p) {
      if (cullFace(rs, inst, f, raster + 3 * p)) continue;
      RasterPoint fan[3 * CLIP_MAX_TRIANGLES];
      const int n = ClipTriangle(rect, raster + 3 * p, fan);
      for (int k = 0; k < 3 * n; ++k) g.add(fan[k].x, fan[k].y);
    }
  }
  if (g.empty()) {
    inst->visibility = VIS_INVISIBLE;
    return;
  }
  inst->screenRect.x0 = g.x0;
  inst->screenRect.x1 = g.x1;
  inst->screenRect.y0 = g.y0;
  inst->screenRect.y1 = g.y1;
}

// The screen rectangle of one instance for a parallel camera: its projected box corners.
void parallelRect(CameraProjection* camera, Instance* inst) {
  Point3 corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = inst->worldBox[i];
  RasterPoint raster[8];
  camera->projectToRaster(corners, raster, 7);
  RectGrow g;
  for (const RasterPoint& p : raster) g.add(p.x, p.y);
  inst->visibility = VIS_IN_FRONT;
  inst->screenRect.x0 = g.x0;
  inst->screenRect.x1 = g.x1;
  inst->screenRect.y0 = g.y0;
  inst->screenRect.y1 = g.y1;
}

// Whether the instance is drawn into a shadow pass of the light: it casts shadows and the
// light's include/exclude list (when it applies to shadow casting) lets it.
bool castsForLight(const RenderLight* light, const Instance* inst) {
  if (!inst->castShadows) return false;
  if (!light || !light->exclList) return true;
  const int idx = inst->nodeID;
  const bool named = idx >= 0 && idx < light->exclSet.GetSize() && light->exclSet[idx];
  const bool affects = (light->exclFlags & NT_AFFECT_SHADOWCAST) != 0;
  if (light->exclFlags & NT_INCLUDE) return affects && named;
  return !(affects && named);
}

// How one drawing of a band goes: Whole draws the band's lines on the main thread; Plan makes
// the instance's kept raster and polls for a stop as Whole's walk does (every 100 faces that
// reach into the band) without culling or drawing; Rows culls and draws only the buffer lines
// rowFirst..rowLast and writes nothing shared (a worker's share of a band drawn apart, after its
// Plan). A Rows run owns the faces whose first line in the band (the band's first for a face
// clipped at the eye) lies in ownFrom..ownTo (exclusive), and records their backFacing bits in
// the kept raster; the runs' ranges cover every line once.
struct BandDraw {
  enum Kind { Whole, Plan, Rows } kind = Whole;
  int rowFirst = 0, rowLast = -1;
  float ownFrom = -INFINITY, ownTo = INFINITY;
};

// Hands one projected, culled face piece to the line renderer when it reaches into the band.
// back: the face's entry of the kept raster's backFacing, for the run that owns the face.
void emit(RasterLineRenderer* lr, const ClipRect& band, Instance* inst, int face,
          const RasterPoint p[3], const Point3 cam[3], const BandDraw& draw,
          uint8_t* back = nullptr) {
  bool culled = false;
  if (draw.kind == BandDraw::Rows) {
    int bit = -1;
    culled = lr->cullTriangleQuiet(inst, face, p, back ? &bit : nullptr);
    if (back && bit >= 0) *back = uint8_t(bit);
  } else {
    culled = lr->cullTriangle(inst, face, p);
  }
  if (culled || draw.kind == BandDraw::Plan) return;
  const float ylo = std::min({p[0].y, p[1].y, p[2].y});
  const float yhi = std::max({p[0].y, p[1].y, p[2].y});
  if (yhi < band.y0 || ylo > band.y1) return;
  const Point3 raster[3] = {Point3(p[0].x, p[0].y, p[0].z), Point3(p[1].x, p[1].y, p[1].z),
                            Point3(p[2].x, p[2].y, p[2].z)};
  if (draw.kind == BandDraw::Rows)
    lr->addTriangleRows(inst, face, raster, cam, draw.rowFirst, draw.rowLast);
  else
    lr->addTriangle(inst, face, raster, cam);
}

// The faces of one instance in face order with their raster lines and its projected vertices,
// as every band of the pass draws them. The mesh is in the camera's space already.
void makeInstanceRaster(const RasterLineRenderer* lr, Instance* inst,
                        RasterLineRenderer::InstanceRaster& ir) {
  const RenderState& rs = lr->state;
  const CameraProjection* camera = lr->camera;
  const Mesh* mesh = inst->mesh;
  const int nv = mesh->getNumVerts(), nf = mesh->getNumFaces();
  const bool perspective = isPerspective(camera);
  const Point3* cam = mesh->verts.data();

  // Face order: nearest faces first, or index order. The order is let go before the raster is
  // made (the two with the face lines would be the pass's largest moment).
  ir.faces.resize(size_t(nf));
  bool anyAtEye = false;
  {
    std::vector<FaceEntry> order(static_cast<size_t>(nf));
    for (int f = 0; f < nf; ++f) {
      const Face& fc = mesh->faces[size_t(f)];
      const float z = std::max({cam[fc.v[0]].z, cam[fc.v[1]].z, cam[fc.v[2]].z});
      order[size_t(f)] = FaceEntry{f, z};
    }
    if (rs.rc.sortTriangles)
      std::stable_sort(order.begin(), order.end(),
                       [](const FaceEntry& a, const FaceEntry& b) { return a.key > b.key; });
    for (int k = 0; k < nf; ++k) {
      const int f = order[size_t(k)].face;
      const Face& fc = mesh->faces[size_t(f)];
      // A face that reaches behind the eye (crossesEye) is cut by the camera's clipper first; so
      // is a face of an instance in front of the eye with a vertex exactly on the eye plane,
      // which has no projection.
      const bool atEye = perspective && (cam[fc.v[0]].z >= 0.0f || cam[fc.v[1]].z >= 0.0f ||
                                         cam[fc.v[2]].z >= 0.0f);
      anyAtEye = anyAtEye || atEye;
      ir.faces[size_t(k)].code = atEye ? -1 - f : f;
    }
  }

  // Projection, and the lines of each face.
  ir.raster.resize(size_t(nv));
  projectToRaster(camera, cam, ir.raster.data(), nv);
  for (RasterLineRenderer::FaceLines& fl : ir.faces) {
    const Face& fc = mesh->faces[size_t(fl.face())];
    const RasterPoint& a = ir.raster[fc.v[0]];
    const RasterPoint& b = ir.raster[fc.v[1]];
    const RasterPoint& c = ir.raster[fc.v[2]];
    fl.ylo = std::min({a.y, b.y, c.y});
    fl.yhi = std::max({a.y, b.y, c.y});
  }

  // An instance with faces that reach the eye plane: every face that is not wholly inside the
  // clipper's volume is clipped too, so that two faces sharing an edge always cut it the same
  // way (both by the clipper, whose cut does not depend on the side it is walked from). A face
  // cut by the clipper beside one cut only at the raster's edges would meet it along two
  // slightly different lines, with pixel centres between them left uncovered. A face wholly
  // outside one of the clipper's planes is dropped.
  const TriangleClipper* clipper = camera->clipper.get();
  if (!perspective || !clipper || !anyAtEye) return;
  std::vector<int> codes(static_cast<size_t>(nv));
  for (int v = 0; v < nv; ++v) codes[size_t(v)] = clipper->outcode(cam[v]);
  size_t kept = 0;
  for (const RasterLineRenderer::FaceLines& fl : ir.faces) {
    const int f = fl.face();
    const Face& fc = mesh->faces[size_t(f)];
    const int a = codes[fc.v[0]], b = codes[fc.v[1]], c = codes[fc.v[2]];
    if (a & b & c) continue;
    RasterLineRenderer::FaceLines& into = ir.faces[kept++];
    into = fl;
    if (a | b | c) into.code = -1 - f;
  }
  ir.faces.resize(kept);
}

// Draws one instance into the band of lr. Returns 0 when the render was stopped.
int drawInstance(RasterLineRenderer* lr, Instance* inst, const FirstHitScratch& s,
                 const BandDraw& draw = BandDraw{}) {
  const RenderState& rs = lr->state;
  const CameraProjection* camera = lr->camera;
  Mesh* mesh = inst->mesh;
  const bool rows = draw.kind == BandDraw::Rows;
  RasterLineRenderer::InstanceRaster* found = nullptr;
  const bool plan = draw.kind == BandDraw::Plan;
  if (rows) {
    // Made by the band's Plan.
    auto entry = lr->passRaster.find(inst);
    if (entry == lr->passRaster.end()) return 1;
    found = &entry->second;
  } else {
    auto [entry, made] = lr->passRaster.try_emplace(inst);
    if (made) makeInstanceRaster(lr, inst, entry->second);
    found = &entry->second;
    // The depth range of the box.
    cornerDepths(inst->worldBox, inst->nearZ, inst->farZ);
    // One entry per face of the mesh (the kept face lines leave out the faces never drawn).
    if (plan && !lr->shadowMode)
      found->backFacing.assign(size_t(mesh->getNumFaces()), RasterLineRenderer::BACK_UNSET);
  }
  const RasterLineRenderer::InstanceRaster& ir = *found;
  uint8_t* backBytes = rows && ir.backFacing.size() == size_t(mesh->getNumFaces())
                           ? found->backFacing.data()
                           : nullptr;

  // The faces: those that reach into the band (a face outside it would be culled and then
  // dropped by emit's own line test).
  // A worker's share takes the faces that reach into its lines (a face whose lines all lie
  // above or below them covers none of their pixel centres).
  const ClipRect band = s.clip;
  const float lo = rows ? std::max(band.y0, float(draw.rowFirst)) : band.y0;
  const float hi = rows ? std::min(band.y1, float(draw.rowLast + 1)) : band.y1;
  const Point3* verts = mesh->verts.data();
  int visited = 0;
  for (const RasterLineRenderer::FaceLines& fl : ir.faces) {
    const bool atEye = fl.atEye();
    if (!atEye && (fl.yhi < lo || fl.ylo > hi)) continue;
    if (!rows && visited++ % 100 == 0 && rs.pass.pollAbort()) return 0;
    if (plan) continue;
    const int f = fl.face();
    uint8_t* back = nullptr;
    if (backBytes) {
      float y = atEye ? band.y0 : std::max(fl.ylo, band.y0);
      if (!(y >= band.y0)) y = band.y0;
      if (y >= draw.ownFrom && y < draw.ownTo) back = backBytes + f;
    }
    const Face& fc = mesh->faces[size_t(f)];
    const Point3 cam[3] = {verts[fc.v[0]], verts[fc.v[1]], verts[fc.v[2]]};
    if (!atEye) {
      // A mirror map's pass keeps only what lies in front of the mirror.
      const MapPassState* mirror = rs.frame.mirrorMapPass ? rs.frame.mapPassState : nullptr;
      if (mirror && mirror->clipToMirror && !lr->shadowMode && inst != mirror->owner) {
        Point3 kept[6];
        const int count = clipToMirrorPlane(*mirror, cam, kept);
        for (int p = 0; p < count; ++p) {
          Point3 projected[3];
          RasterPoint raster[3];
          projectPoints(camera, kept + 3 * p, projected, raster, 2);
          emit(lr, band, inst, f, raster, kept + 3 * p, draw, back);
        }
        continue;
      }
      const RasterPoint p[3] = {ir.raster[fc.v[0]], ir.raster[fc.v[1]], ir.raster[fc.v[2]]};
      emit(lr, band, inst, f, p, cam, draw, back);
      continue;
    }
    Point3 pieces[3 * (TriangleClipper::MAX_VERTICES - 2)];
    const int count = eyeClippedPieces(camera, cam, pieces);
    for (int p = 0; p < count; ++p) {
      Point3 projected[3];
      RasterPoint raster[3];
      projectPoints(camera, pieces + 3 * p, projected, raster, 2);
      emit(lr, band, inst, f, raster, pieces + 3 * p, draw, back);
    }
  }
  return 1;
}

// A band is drawn apart when about this many faces reach into it: below it, waking the workers
// costs more than they save.
constexpr double FACES_TO_SHARE = 2048.0;

// The workers that draw a band of lr apart (0: the main thread draws it): a buffer that can draw
// lines apart (the z-buffer of the render camera, of a shadow camera or of a mirror pass, the
// coverage buffer), more than one worker, and enough faces in the band (each drawn instance's
// faces in the share of its screen rectangle's lines that the band clip y0..y1 takes).
int WorkersForBand(const RasterLineRenderer* lr, const FirstHitScratch& s) {
  const RenderState& rs = lr->state;
  if (!lr->drawsRowsApart() || !rs.job.workerPool) return 0;
  const int workers = std::min(rs.job.workersUsed, rs.job.workerPool->size());
  if (workers < 2) return 0;
  double faces = 0.0;
  for (int i = 0; i < s.drawCount; ++i) {
    const Instance* inst = s.drawOrder[size_t(i)].instance;
    if (!inst->active || !inst->mesh || (inst->visibility & VIS_INVISIBLE)) continue;
    const auto& rect = inst->screenRect;
    const double lo = std::max(double(rect.y0), double(s.clip.y0));
    const double hi = std::min(double(rect.y1), double(s.clip.y1));
    if (hi < lo) continue;
    faces +=
        double(inst->mesh->getNumFaces()) * (hi - lo + 1.0) / (double(rect.y1 - rect.y0) + 1.0);
  }
  return faces >= FACES_TO_SHARE ? workers : 0;
}

// The backFacing bits the runs of a band drawn apart found for the instance's faces, into its
// bits; the entries are unset again for the next band.
void takeBackFacing(RasterLineRenderer* lr, Instance* inst) {
  auto entry = lr->passRaster.find(inst);
  if (entry == lr->passRaster.end()) return;
  std::vector<uint8_t>& back = entry->second.backFacing;
  const int bits = inst->backFacing.GetSize();
  for (size_t f = 0; f < back.size(); ++f) {
    if (back[f] == RasterLineRenderer::BACK_UNSET) continue;
    if (int(f) < bits) inst->backFacing.Set(int(f), back[f] != 0);
    back[f] = RasterLineRenderer::BACK_UNSET;
  }
}

// Draws the planned instances into the buffer lines rowFirst..rowLast, the lines shared out in
// runs that the workers take in turn. Every run draws every instance in draw order and each
// instance's faces in face order, so each pixel sees the same depth tests in the same order as
// on one thread. Answers 0 when a worker failed.
int DrawRowsApart(RasterLineRenderer* lr, const std::vector<Instance*>& drawn,
                  const FirstHitScratch& s, int rowFirst, int rowLast, int workers) {
  const int rowCount = rowLast - rowFirst + 1;
  if (rowCount <= 0 || drawn.empty()) return 1;
  const int multiple = std::max(1, lr->rowRunMultiple());
  int run = std::max(1, (rowCount + 2 * workers - 1) / (2 * workers));
  run = (run + multiple - 1) / multiple * multiple;
  const int runs = (rowCount + run - 1) / run;
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  JobState& job = lr->state.job;
  WorkerPool& pool = *job.workerPool;
  pool.post(std::min(workers, runs), [&](int) {
    try {
      for (int k = next++; k < runs && !failed; k = next++) {
        BandDraw draw{BandDraw::Rows, rowFirst + k * run,
                      std::min(rowLast, rowFirst + (k + 1) * run - 1)};
        if (k > 0) draw.ownFrom = float(rowFirst + k * run);
        if (k < runs - 1) draw.ownTo = float(rowFirst + (k + 1) * run);
        for (Instance* inst : drawn) drawInstance(lr, inst, s, draw);
      }
    } catch (...) {
      failed = 1;
    }
  });
  const auto waitStart = std::chrono::steady_clock::now();
  pool.wait();
  job.linesWaitMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - waitStart)
          .count();
  return failed ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mask tables

void initCoverageMaskTables() {
  // The coverage masks' row and span tables are compile-time constants (gridMaskFor and the
  // coverage buffer's span bits); nothing is left to compute per job.
}

void gridMaskFor(int K, uint32_t mask[2]) {
  mask[0] = mask[1] = 0;
  if (K < 1 || K > 8) return;
  const uint32_t rowBits = (0xFFu << (8 - K)) & 0xFFu;
  for (int row = 0; row < K; ++row) mask[row / 4] |= rowBits << (8 * (3 - row % 4));
}

void setupSampleMaskTables(const RenderState& rs) {
  LineRenderer* lr = rs.rc.firstHitObject;
  if (lr && lr->gridSize > 0) gridMaskFor(lr->gridSize, lr->gridMask);
}

// ---------------------------------------------------------------------------------------------
// Scratch

void FirstHitScratchDeleter::operator()(FirstHitScratch* s) const { delete s; }

void allocFirstHitScratch(const RenderState& rs) {
  FirstHitScratch& s = scratchOf(rs);
  int active = 0;
  for (Instance* inst : rs.job.instanceTable)
    if (inst->active && inst->mesh) ++active;
  s.drawOrder.assign(size_t(active) + 2, DrawEntry{});
  s.drawCount = 0;
}

void freeFirstHitScratch(const RenderState& rs) { rs.frame.firstHitScratch.reset(); }

// ---------------------------------------------------------------------------------------------
// Preparing a pass

void prepareFirstHitPass(const RenderState& rs, CameraProjection* camera) {
  FirstHitScratch& s = scratchOf(rs);
  s.drawCount = 0;
  if (!camera) {
    rs.frame.objectBounds = RasterWindow{0, rs.rc.width - 1, 0, rs.rc.height - 1};
    return;
  }
  int bw = 0, bh = 0;
  camera->bufferResolution(bw, bh);
  s.clip = ClipRect{0.0f, float(bw - 1), 0.0f, float(bh - 1)};

  // Boxes and face planes of the meshes in the camera's space.
  for (Instance* inst : rs.job.instanceTable) {
    if (!inst->active || !inst->mesh) continue;
    inst->computeWorldBox();
    computeFacePlanes(inst);
    inst->visibility = 0;
    inst->crossesEye.SetSize(inst->mesh->getNumFaces());
    inst->crossesEye.ClearAll();
    if (inst->backFacing.GetSize() != inst->mesh->getNumFaces()) {
      inst->backFacing.SetSize(inst->mesh->getNumFaces());
      inst->backFacing.ClearAll();
    }
  }

  // The scene box.
  Box3 scene(Point3(1e8f, 1e8f, 1e8f), Point3(-1e8f, -1e8f, -1e8f));
  for (Instance* inst : rs.job.instanceTable) {
    if (!inst->active || !inst->mesh) continue;
    Box3 w = inst->worldBox;
    w.EnlargeBy(1e-10f);
    scene += w.pmin;
    scene += w.pmax;
  }
  rs.frame.sceneBox = scene;

  const int type = passCameraType(rs, camera);
  if (type != Standard && type != Parallel) {
    // Rays of the other projections do not follow straight raster lines: every line may show
    // something.
    rs.frame.objectBounds = RasterWindow{0, bw - 1, 0, bh - 1};
    return;
  }

  // Screen rectangles and the draw order.
  if (s.drawOrder.size() < size_t(rs.job.instanceTable.Count()) + 2)
    s.drawOrder.resize(size_t(rs.job.instanceTable.Count()) + 2);
  for (Instance* inst : rs.job.instanceTable) {
    if (!inst->active || !inst->mesh) continue;
    cornerDepths(inst->worldBox, inst->nearZ, inst->farZ);
    inst->screenRect = {BOUNDS_NONE_LOW, BOUNDS_NONE_HIGH, BOUNDS_NONE_LOW, BOUNDS_NONE_HIGH};
    if (type == Parallel)
      parallelRect(camera, inst);
    else
      perspectiveRect(rs, camera, inst, s, bw, bh);
    if (inst->visibility & VIS_INVISIBLE) continue;
    const float key = type == Parallel ? inst->nearZ : std::min(inst->nearZ, 0.0f);
    s.drawOrder[size_t(s.drawCount++)] = DrawEntry{inst, key};
  }
  if (s.drawCount >= 2)
    std::stable_sort(s.drawOrder.begin(), s.drawOrder.begin() + s.drawCount,
                     [](const DrawEntry& a, const DrawEntry& b) { return a.key > b.key; });

  // The raster lines and columns the drawn instances cover.
  RasterWindow bounds{BOUNDS_NONE_LOW, BOUNDS_NONE_HIGH, BOUNDS_NONE_LOW, BOUNDS_NONE_HIGH};
  if (!(rs.frame.needsBackground && !rs.frame.selectedOnly)) {
    for (int i = 0; i < s.drawCount; ++i) {
      const Instance* inst = s.drawOrder[size_t(i)].instance;
      if (rs.frame.selectedOnly && !inst->selected) continue;
      const auto& rc = inst->screenRect;
      if (rc.x0 > rc.x1 || rc.y0 > rc.y1) continue;
      bounds.x0 = std::min(bounds.x0, rc.x0);
      bounds.x1 = std::max(bounds.x1, rc.x1);
      bounds.y0 = std::min(bounds.y0, rc.y0);
      bounds.y1 = std::max(bounds.y1, rc.y1);
    }
  }
  rs.frame.objectBounds = bounds;
}

// ---------------------------------------------------------------------------------------------
// Line and column limits

namespace {

bool supersampledBounds(const RenderState& rs) {
  return rs.rc.antiAliasing && rs.frame.supersampledBuffers && rs.frame.K > 1;
}

bool wholeWindow(const RenderState& rs) {
  return rs.frame.needsBackground && !rs.frame.selectedOnly;
}

// A first bound on the output raster (divided by K and lowered by one in the supersampled case).
int firstBound(const RenderState& rs, int v) {
  if (!supersampledBounds(rs) || v == BOUNDS_NONE_LOW) return v;
  v /= rs.frame.K;
  return v > 0 ? v - 1 : v;
}

int lastBound(const RenderState& rs, int v) { return supersampledBounds(rs) ? v / rs.frame.K : v; }

bool boundsNone(const RenderState& rs) { return rs.frame.objectBounds.y0 == BOUNDS_NONE_LOW; }

// A first and a last line or column of the pass from the window and the covered bounds.
int firstLimit(const RenderState& rs, int window, int bound) {
  return wholeWindow(rs) ? window : std::max(window, firstBound(rs, bound));
}
int lastLimit(const RenderState& rs, int window, int bound) {
  return (wholeWindow(rs) || boundsNone(rs)) ? window : std::min(window, lastBound(rs, bound));
}

}  // namespace

int firstLine(const RenderState& rs) {
  return firstLimit(rs, rs.frame.firstHitWindow.y0, rs.frame.objectBounds.y0);
}
int lastLine(const RenderState& rs) {
  return lastLimit(rs, rs.frame.firstHitWindow.y1, rs.frame.objectBounds.y1);
}
int firstColumn(const RenderState& rs) {
  return firstLimit(rs, rs.frame.firstHitWindow.x0, rs.frame.objectBounds.x0);
}
int lastColumn(const RenderState& rs) {
  return lastLimit(rs, rs.frame.firstHitWindow.x1, rs.frame.objectBounds.x1);
}

// ---------------------------------------------------------------------------------------------
// Bands

int firstBandStart(LineRenderer* lr) {
  if (lr->wholeFrame) return 0;
  const RenderState& rs = lr->state;
  int start = 0;
  if (!rs.frame.needsBackground) {
    start = std::max(rs.frame.objectBounds.y0, 0);
    if (lr->gridSize > 0) start /= lr->gridSize;
  }
  return std::max(start, firstLine(rs));
}

int RasterLineRenderer::firstBand() {
  passRaster.clear();  // a new pass: the meshes may have moved (another camera, another frame)
  return rasterizeFrom(firstBandStart(this));
}

int RasterLineRenderer::nextBand() {
  if (wholeFrame) return 1;
  return rasterizeFrom(bandEnd);
}

void RasterLineRenderer::bandRange(int& first, int& last) {
  first = bandFirst;
  last = bandEnd >= height ? height - 1 : bandEnd - 1;
}

int RasterLineRenderer::rasterizeFrom(int start) {
  int end = start + std::max(bandLines, 1);
  if (!wholeFrame) end = std::min(end, lastLine(state) + 1);
  end = std::min(end, height);
  bandFirst = start;
  bandEnd = std::max(end, start);
  bandLast = bandEnd - 1;
  clearBand();
  const int ok = rasterizeBand(this, start, bandEnd);
  bandState = ok ? 2 : 1;
  // After the pass's last band (or a stop) nothing more is drawn from the instances' rasters.
  if (!ok || wholeFrame || bandEnd >= std::min(height, lastLine(state) + 1)) passRaster = {};
  return ok;
}

bool RasterLineRenderer::cullTriangle(Instance* inst, int face, const RasterPoint p[3]) {
  return cullFace(state, inst, face, p);
}

bool RasterLineRenderer::cullTriangleQuiet(Instance* inst, int face, const RasterPoint p[3],
                                           int* back) const {
  return cullFace(state, inst, face, p, false, back);
}

bool cullFace(const RenderState& rs, Instance* inst, int face, const RasterPoint p[3], bool record,
              int* backOut) {
  // The signed doubled area on the raster; raster lines grow downward, so a face whose
  // geometric normal points at the eye has c > 0 and a back face c < 0.
  const float c = (p[2].y - p[1].y) * (p[0].x - p[1].x) - (p[0].y - p[1].y) * (p[2].x - p[1].x);
  bool back = c < 0.0f;
  if (rs.frame.mirroredView) back = !back;
  if (inst->negParity) back = !back;
  if (record && face < inst->backFacing.GetSize()) inst->backFacing.Set(face, back);
  if (backOut) *backOut = back ? 1 : 0;
  return back && rs.frame.backfaceCull && inst->nodeBackCull && !faceTwoSided(inst, face);
}

void firstHitRecord(RayHit& hit, const PrimaryRay& ray, float t, Instance* inst, int face,
                    int thread, float rasterX, float rasterY) {
  hit.t = t;
  hit.face = face;
  hit.point = ray.origin + ray.dir * t;
  hit.instance = inst;
  hit.ray.P = ray.origin;
  hit.ray.D = ray.dir;
  hit.ray.iors.reset();
  hit.rayOrigin = ray.origin;
  hit.depth = 0;
  hit.threadIndex = thread;
  hit.weight = 1.0f;
  hit.rasterX = rasterX;
  hit.rasterY = rasterY;
  hit.cacheSet = 0;
  hit.backFace = face < inst->backFacing.GetSize() ? int(inst->backFacing[face]) : 0;
}

int rasterizeBand(LineRenderer* base, int start, int end) {
  auto* lr = static_cast<RasterLineRenderer*>(base);
  const RenderState& rs = lr->state;
  FirstHitScratch* s = rs.frame.firstHitScratch.get();
  if (!s) return 1;
  const int K = lr->gridSize > 0 ? lr->gridSize : 1;
  s->clip = ClipRect{0.0f, float(K * lr->width), float(K * start),
                     float(std::min(K * end, K * lr->height))};

  // With workers, the band is planned here (the kept rasters, the walk's abort polls) and then
  // walked and drawn on the workers, each on its own lines of the buffer; the faces' backFacing
  // bits they found are taken into the instances' bits after it.
  const int workers = WorkersForBand(lr, *s);
  const BandDraw walk{workers ? BandDraw::Plan : BandDraw::Whole};
  std::vector<Instance*> drawn;

  rs.pass.pushTitle("Transforming vertices ...");
  int result = 1;
  for (int i = 0; i < s->drawCount && result; ++i) {
    Instance* inst = s->drawOrder[size_t(i)].instance;
    if (!inst->active || (inst->visibility & VIS_INVISIBLE)) continue;
    if (rs.pass.pollAbort()) {
      result = 0;
      break;
    }
    // A selection render draws only the selected instances, so that an unselected one in
    // front leaves the selected ones behind it visible (as traced primary rays see them).
    if (!lr->shadowMode && rs.frame.selectedOnly && !inst->selected) continue;
    if (lr->shadowMode) {
      if (!castsForLight(lr->shadowLight, inst)) continue;
      if (!rs.pass.reportProgress(i, s->drawCount)) {
        result = 0;
        break;
      }
    }
    const auto& rect = inst->screenRect;
    if (float(rect.y1) < s->clip.y0 || float(rect.y0) > s->clip.y1) continue;
    if (!drawInstance(lr, inst, *s, walk)) {
      result = 0;
      break;
    }
    if (workers)
      drawn.push_back(inst);
    else
      lr->instanceDone(inst);
  }
  if (result && workers) {
    const int rowLast = std::min(K * end, K * lr->height) - 1;
    result = DrawRowsApart(lr, drawn, *s, K * start, rowLast, workers);
    if (result)
      for (Instance* inst : drawn) {
        takeBackFacing(lr, inst);
        lr->instanceDone(inst);
      }
  }
  if (result) lr->endRasterize(start, end);
  rs.pass.popTitle();
  return result;
}

}  // namespace veltra
