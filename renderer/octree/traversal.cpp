// The ray queries on the scene octree: the object stage (instances in entry order), the
// per-object leaf walk, the leaf tests of the nearest-hit and shadow queries, and the host's
// world intersection.
//
// Hot path: no allocation, no virtual call in the nearest-hit leaf loop, the triangles read
// from the ObjectOctree's flat per-triangle records. The leaf loop answers exactly what
// TriangleHit answers for each triangle: the plane distance uses the same float expressions,
// candidates that cannot be nearer than the best are dropped before the barycentric test, and
// a conservative double-precision pre-test rejects points clearly outside the triangle before
// BaryCoords decides the rest.
#include <algorithm>
#include <climits>
#include <cmath>
#if defined(__SSE2__) && !defined(__FMA__)
#include <emmintrin.h>
#define VELTRA_PLANES_SSE 1
#endif

#include "frame/raytrace_renderer.h"
#include "frame/thread_record.h"
#include "octree/ray_ops.h"
#include "octree/scene_octree.h"
#include "octree/shadow_filter.h"
#include "plugin/renderer_alloc.h"
#include "scene/instance.h"
#include "scene/render_light.h"

namespace veltra {
namespace {

constexpr int MAX_WALK_STEPS = 1000;   // voxel steps of one object's walk
constexpr int MAX_LIST_LEAVES = 100;   // leaves with lists one object may visit per query

// Which query filters the instances of the object stage.
enum class Query { NEAREST, SHADOW };

struct StageContext {
  const TraceRay* ray;
  const RaySlab* slab;
  const Instance* skip;   // the instance the ray leaves, or null
  const Instance* own;    // the ray's own instance (its node's blur copies are special)
  int depth;              // trace depth
  Query query;
};

// Whether an instance takes part in a query.
bool takesPart(const RaytraceRenderer* r, const Instance* inst, const StageContext& c) {
  const RenderContext& rc = r->rc;
  if (inst->renderHidden) return false;
  if (c.query == Query::SHADOW) {
    if (!inst->castShadows) return false;
  } else if (c.depth == 0 && rc.rendType == RENDTYPE_SELECT && !inst->selected) {
    return false;
  }
  if (rc.objectMotionBlur && inst->motionBlurType == 1 && inst->blurCopyIndex >= 0) {
    if (c.own && c.own->node == inst->node && c.own->blurCopyIndex != inst->blurCopyIndex)
      return false;
    if (rc.antiAliasing && inst->blurCopyIndex != c.ray->blurSampleIndex) return false;
  }
  return true;
}

ThreadRecord* recordOf(const RaytraceRenderer* r, int index) {
  if (index < 0 || size_t(index) >= r->threadRecords.size()) return nullptr;
  ThreadRecord* rec = r->threadRecords[size_t(index)];
  return rec && rec->bboxQueue ? rec : nullptr;
}

// Walks the object level along the ray and fills q[1..] with the instances whose boxes the ray
// enters, sorted by entry distance. Answers the number of entries.
int objectStage(const SceneOctree& so, ThreadRecord* rec, const StageContext& c) {
  const TraceRay& ray = *c.ray;
  const RaySlab& slab = *c.slab;
  const RaytraceRenderer* r = so.renderer;
  // Visited marks: one stamp per query instead of clearing the array.
  if (rec->visited.size() < so.objects.size()) rec->visited.assign(so.objects.size() + 10, 0);
  int stamp = ++rec->visitStamp;
  if (stamp <= 0 || stamp == INT_MAX) {
    std::fill(rec->visited.begin(), rec->visited.end(), 0);
    rec->visitStamp = stamp = 1;
  }
  int* visited = rec->visited.data();
  BBoxQueueEntry* q = rec->bboxQueue + 1;
  const int capacity = so.bboxQueueCapacity - 1;
  int n = 0;

  // Start voxel.
  OctreeVoxel* const* table = so.objectVoxels.table();
  const OctreeVoxel* leaf = nullptr;
  uint32_t ref = VOXEL_NONE;
  Point3 from = slab.behind;  // the walk's previous exit point
  if (c.skip || so.sceneBox.Contains(ray.P)) {
    leaf = Locate(table, &so.root, ray.P, ref);
  } else {
    float bb[6] = {so.sceneBox.pmin.x, so.sceneBox.pmin.y, so.sceneBox.pmin.z,
                   so.sceneBox.pmax.x, so.sceneBox.pmax.y, so.sceneBox.pmax.z};
    float tin, tout;
    Point3 entry;
    if (RayBox(bb, slab, so.voxelEpsilon, tin, tout, entry) != RAYBOX_MISS &&
        !(tin < 0.0f && tout < 0.0f)) {
      leaf = Locate(table, &so.root, entry, ref);
    }
  }

  // Once every object has been met no later leaf can add one: the walk may stop there.
  int unmet = so.objectCount;
  const OctreeVoxel* remembered = nullptr;
  for (int step = 0; leaf; ++step) {
    if (leaf->hasList()) {
      const uint32_t* list = leaf->list();
      for (int i = 0; i <= leaf->count; ++i) {
        const uint32_t idx = list[i];
        const ObjectOctree* oo = so.objects[idx];
        const Instance* inst = oo->instance;
        if (visited[idx] == stamp) continue;
        visited[idx] = stamp;
        --unmet;
        if (inst == c.skip) continue;
        if (!takesPart(r, inst, c)) continue;
        float tin, tout;
        Point3 entry;
        const float* b = oo->root.box;
        if (RayBox(b, slab, oo->voxelEpsilon, tin, tout, entry) == RAYBOX_MISS) continue;
        if (!(tin >= 0.0f || tout >= 0.0f)) continue;
        if (n >= capacity) {
          DebugPrint("traverse_voxels_for_nearest_obj: bbox_queue[%d]\n", n);
          continue;
        }
        BBoxQueueEntry& e = q[n++];
        e.object = const_cast<ObjectOctree*>(oo);
        e.tin = tin;
        e.entry = entry;
      }
    }
    if (unmet == 0) break;
    if ((step & 1) == 0) remembered = leaf;
    const OctreeVoxel* next = stepLeaf(table, so.objectRopes, leaf, ref, from, slab, so.voxelEpsilon);
    if (!next || next == remembered) break;
    leaf = next;
  }

  // Entry order.
  if (n >= 3) {
    std::sort(q, q + n, [](const BBoxQueueEntry& a, const BBoxQueueEntry& b) { return a.tin < b.tin; });
  } else if (n == 2 && q[1].tin < q[0].tin) {
    std::swap(q[0], q[1]);
  }
  return n;
}

// The leaf-by-leaf walk through one object's triangle octree.
struct Walk {
  const ObjectOctree* oo;
  OctreeVoxel* const* table;
  const OctreeVoxel* leaf = nullptr;
  const OctreeVoxel* remembered = nullptr;
  uint32_t ref = VOXEL_NONE;  // reference of leaf (VOXEL_NONE: unknown)
  Point3 from;                // the walk's previous exit point (see keepAhead)
  int steps = 0;

  // One voxel step; false when the walk gives up.
  bool step(const RaySlab& ray) {
    if (steps >= MAX_WALK_STEPS) return false;
    if ((steps & 1) == 0) remembered = leaf;
    const OctreeVoxel* next = stepLeaf(table, oo->ropes, leaf, ref, from, ray, oo->voxelEpsilon);
    ++steps;
    if (!next || next == remembered) return false;
    leaf = next;
    return true;
  }
  // The first leaf with a list from the start leaf, or from the leaf holding start.
  const OctreeVoxel* first(const RaySlab& ray, const Point3& start, const OctreeVoxel* startLeaf) {
    ref = VOXEL_NONE;
    from = ray.behind;
    leaf = startLeaf ? startLeaf : Locate(table, &oo->root, start, ref);
    if (!leaf) return nullptr;
    while (!leaf->hasList())
      if (!step(ray)) return nullptr;
    return leaf;
  }
  // The next leaf with a list.
  const OctreeVoxel* next(const RaySlab& ray) {
    do {
      if (!step(ray)) return nullptr;
    } while (!leaf->hasList());
    return leaf;
  }
};

// The ray's origin and direction as plain values, so that the leaf loops keep them in registers.
struct RayValues {
  float px, py, pz, dx, dy, dz;
  explicit RayValues(const TraceRay& r) : px(r.P.x), py(r.P.y), pz(r.P.z), dx(r.D.x), dy(r.D.y), dz(r.D.z) {}
};

// Bounds of the float rounding of the barycentric pre-test, relative to the magnitude of its
// terms (a few units of 2^-24 each), far above what the double arithmetic of BaryCoords adds.
constexpr float BARY_TERM_MARGIN = 4e-7f;
constexpr float BARY_SUM_MARGIN = 3e-7f;
constexpr float BARY_TINY = 1e-30f;

// The candidates among the four triangles of a block. For each lane the plane distance exactly
// as TriangleHit computes it (the same float operations in the same order) and the hit point
// P + t D; a lane is a candidate when the ray is not parallel to the plane, t lies in
// [lowIncl, +inf) with t > aboveExcl and t < belowExcl, and the barycentric pre-test does not
// place the point certainly outside the triangle. Answers a bit per candidate lane.
inline int blockCandidates(const PlaneBlock& b, const RayValues& r, float lowIncl, float aboveExcl,
                           float belowExcl, float t[4], float hx[4], float hy[4], float hz[4]) {
#ifdef VELTRA_PLANES_SSE
  const __m128 nx = _mm_load_ps(b.nx), ny = _mm_load_ps(b.ny), nz = _mm_load_ps(b.nz);
  const __m128 nd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_set1_ps(r.dx)), _mm_mul_ps(ny, _mm_set1_ps(r.dy))),
                               _mm_mul_ps(nz, _mm_set1_ps(r.dz)));
  const __m128 np = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_set1_ps(r.px)), _mm_mul_ps(ny, _mm_set1_ps(r.py))),
                               _mm_mul_ps(nz, _mm_set1_ps(r.pz)));
  const __m128 num = _mm_xor_ps(_mm_add_ps(np, _mm_load_ps(b.d)), _mm_set1_ps(-0.0f));
  const __m128 tv = _mm_div_ps(num, nd);
  const __m128 parallel = _mm_and_ps(_mm_cmpgt_ps(nd, _mm_set1_ps(-PARALLEL_LIMIT)),
                                     _mm_cmplt_ps(nd, _mm_set1_ps(PARALLEL_LIMIT)));
  __m128 keep = _mm_andnot_ps(parallel, _mm_cmpnlt_ps(tv, _mm_set1_ps(lowIncl)));
  keep = _mm_and_ps(keep, _mm_cmpgt_ps(tv, _mm_set1_ps(aboveExcl)));
  keep = _mm_and_ps(keep, _mm_cmplt_ps(tv, _mm_set1_ps(belowExcl)));
  if (_mm_movemask_ps(keep) == 0) return 0;
  // Hit points, then the pre-test on the projection BaryCoords uses.
  const __m128 x = _mm_add_ps(_mm_set1_ps(r.px), _mm_mul_ps(_mm_set1_ps(r.dx), tv));
  const __m128 y = _mm_add_ps(_mm_set1_ps(r.py), _mm_mul_ps(_mm_set1_ps(r.dy), tv));
  const __m128 z = _mm_add_ps(_mm_set1_ps(r.pz), _mm_mul_ps(_mm_set1_ps(r.dz), tv));
  const __m128 dropX = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dropX)));
  const __m128 dropZ = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dropZ)));
  const __m128 u = _mm_or_ps(_mm_and_ps(dropX, y), _mm_andnot_ps(dropX, x));
  const __m128 v = _mm_or_ps(_mm_and_ps(dropZ, y), _mm_andnot_ps(dropZ, z));
  const __m128 qx = _mm_sub_ps(u, _mm_load_ps(b.ax0)), qy = _mm_sub_ps(v, _mm_load_ps(b.ay0));
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 a1 = _mm_mul_ps(qx, _mm_load_ps(b.k1x)), a2 = _mm_mul_ps(qy, _mm_load_ps(b.k1y));
  const __m128 c1 = _mm_mul_ps(qx, _mm_load_ps(b.k2x)), c2 = _mm_mul_ps(qy, _mm_load_ps(b.k2y));
  const __m128 b1 = _mm_add_ps(a1, a2), b2 = _mm_add_ps(c1, c2);
  const __m128 s1 = _mm_add_ps(_mm_and_ps(a1, absMask), _mm_and_ps(a2, absMask));
  const __m128 s2 = _mm_add_ps(_mm_and_ps(c1, absMask), _mm_and_ps(c2, absMask));
  const __m128 tiny = _mm_set1_ps(BARY_TINY), term = _mm_set1_ps(BARY_TERM_MARGIN);
  const __m128 m1 = _mm_add_ps(_mm_mul_ps(s1, term), tiny);
  const __m128 m2 = _mm_add_ps(_mm_mul_ps(s2, term), tiny);
  const __m128 m0 = _mm_add_ps(_mm_mul_ps(_mm_add_ps(s1, s2), term), _mm_set1_ps(1.0f + BARY_SUM_MARGIN));
  __m128 out = _mm_or_ps(_mm_cmplt_ps(b1, _mm_sub_ps(_mm_setzero_ps(), m1)),
                         _mm_cmplt_ps(b2, _mm_sub_ps(_mm_setzero_ps(), m2)));
  out = _mm_or_ps(out, _mm_cmpgt_ps(_mm_add_ps(b1, b2), m0));
  keep = _mm_andnot_ps(out, keep);
  _mm_storeu_ps(t, tv);
  _mm_storeu_ps(hx, x);
  _mm_storeu_ps(hy, y);
  _mm_storeu_ps(hz, z);
  return _mm_movemask_ps(keep);
#else
  int mask = 0;
  for (int j = 0; j < 4; ++j) {
    const float nd = b.nx[j] * r.dx + b.ny[j] * r.dy + b.nz[j] * r.dz;
    if (-PARALLEL_LIMIT < nd && nd < PARALLEL_LIMIT) continue;
    t[j] = -((b.nx[j] * r.px + b.ny[j] * r.py + b.nz[j] * r.pz) + b.d[j]) / nd;
    if (t[j] < lowIncl || !(t[j] > aboveExcl) || !(t[j] < belowExcl)) continue;
    hx[j] = r.px + r.dx * t[j];
    hy[j] = r.py + r.dy * t[j];
    hz[j] = r.pz + r.dz * t[j];
    const float qx = (b.dropX[j] ? hy[j] : hx[j]) - b.ax0[j];
    const float qy = (b.dropZ[j] ? hy[j] : hz[j]) - b.ay0[j];
    const float a1 = qx * b.k1x[j], a2 = qy * b.k1y[j], c1 = qx * b.k2x[j], c2 = qy * b.k2y[j];
    const float s1 = std::fabs(a1) + std::fabs(a2), s2 = std::fabs(c1) + std::fabs(c2);
    if (a1 + a2 < -(s1 * BARY_TERM_MARGIN + BARY_TINY)) continue;
    if (c1 + c2 < -(s2 * BARY_TERM_MARGIN + BARY_TINY)) continue;
    if ((a1 + a2) + (c1 + c2) > (s1 + s2) * BARY_TERM_MARGIN + (1.0f + BARY_SUM_MARGIN)) continue;
    mask |= 1 << j;
  }
  return mask;
#endif
}

// The exact inside test and wire-frame band of TriangleHit for a candidate point.
inline bool insideTriangle(const Instance* inst, int face, const Point3& h, Point3& bary) {
  const Mesh* mesh = inst->mesh;
  const Face& fc = mesh->faces[size_t(face)];
  const Point3 b =
      BaryCoords(mesh->verts[fc.v[0]], mesh->verts[fc.v[1]], mesh->verts[fc.v[2]], h);
  if (!(b.x >= 0.0f && b.x <= 1.0f && b.y >= 0.0f && b.y <= 1.0f && b.z >= 0.0f && b.z <= 1.0f))
    return false;
  if (inst->wire && !(b.x <= 0.01f || b.y <= 0.01f || b.z <= 0.01f)) return false;
  bary = b;
  return true;
}

// Settings of the nearest-hit leaf test that hold for the whole query.
struct NearestSettings {
  const Instance* ctxInstance;
  int ctxFace;
  bool dofCull;      // primary ray with depth of field: skip culled back faces
  bool rangeClip;    // render method None, primary ray, manual clipping
  float nearClip, farClip;
};

struct LeafHit {
  float t;
  int face;
  Point3 point;
  Point3 bary;
};

// The nearest hit among the leaf's triangles; true when it lies in the leaf's closed box.
bool nearestInLeaf(const ObjectOctree* oo, const OctreeVoxel* leaf, const TraceRay& ray,
                   const NearestSettings& s, LeafHit& out) {
  const Instance* inst = oo->instance;
  const uint32_t* list = leaf->list();
  const int last = leaf->count;
  const PlaneBlock* blocks = leafPlanes(list, last);
  const float hitEps = inst->hitEpsilon;
  const bool own = s.ctxInstance == inst;
  float best = NO_HIT_T;
  int bestFace = -1;
  Point3 bestP, bestB;
  const RayValues r(ray);
  // A candidate whose point lies beyond the leaf's exit side on some axis is farther than every
  // point of the ray inside the leaf (the point's coordinate grows with t), so it can neither be
  // reported here nor hide a nearer hit: it is dropped before the inside test.
  const float* bx = leaf->box;
  const float farX = ray.nonZero[0] ? (ray.positive[0] ? bx[3] : -bx[0]) : INFINITY;
  const float farY = ray.nonZero[1] ? (ray.positive[1] ? bx[4] : -bx[1]) : INFINITY;
  const float farZ = ray.nonZero[2] ? (ray.positive[2] ? bx[5] : -bx[2]) : INFINITY;
  const float sx = ray.positive[0] ? 1.0f : -1.0f, sy = ray.positive[1] ? 1.0f : -1.0f,
              sz = ray.positive[2] ? 1.0f : -1.0f;
  for (int base = 0; base <= last; base += 4) {
    float tb[4], hx[4], hy[4], hz[4];
    int mask = blockCandidates(blocks[base / 4], r, hitEps, MIN_HIT_T, INFINITY, tb, hx, hy, hz);
    // The candidates in list order: the running best decides ties (the first listed wins).
    while (mask) {
      const int j = __builtin_ctz(unsigned(mask));
      mask &= mask - 1;
      const int i = base + j;
      const float t = tb[j];
      if (i > last || !(t < best)) continue;
      const uint32_t f = list[i];
      if (own && int(f) == s.ctxFace) continue;
      const Point3 h(hx[j], hy[j], hz[j]);
      if (sx * h.x > farX || sy * h.y > farY || sz * h.z > farZ) continue;
      Point3 b;
      if (!insideTriangle(inst, int(f), h, b)) continue;
      if (s.rangeClip) {
        const float depth = -h.z;
        if (depth < s.nearClip || depth > s.farClip) continue;
      }
      if (s.dofCull && BackFacing(inst, int(f), ray.D)) continue;
      best = t;
      bestFace = int(f);
      bestP = h;
      bestB = b;
    }
  }
  if (bestFace < 0 || !leaf->contains(bestP)) return false;
  out.t = best;
  out.face = bestFace;
  out.point = bestP;
  out.bary = bestB;
  return true;
}

void fillISect(ISect& is, Instance* inst, int face, float t, const Point3& p, const Point3& b) {
  is.t = t;
  is.exit = 0;
  is.backFace = 0;
  is.inst = inst;
  is.fnum = face;
  is.bc = b;
  is.p = p * inst->camToObj;  // the hit point in the instance's object space
  is.pc = p;                  // the hit point in camera space
  is.matreq = inst->mtl ? inst->mtl->Requirements(0) : 0;
  is.mtlNum = int(inst->mesh->faces[size_t(face)].flags >> 16);
  is.next = nullptr;
}

// The occluder-cache entry of a light and trace depth, or null when the caches do not reach.
OccluderCacheEntry* cacheEntry(ThreadRecord* rec, int set, int light, int depth) {
  if (set < 0 || set > 1 || light < 0 || depth < 0) return nullptr;
  auto& lights = rec->occluderCache[set];
  if (size_t(light) >= lights.size()) return nullptr;
  auto& depths = lights[size_t(light)];
  if (size_t(depth) >= depths.size()) return nullptr;
  return &depths[size_t(depth)];
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Nearest hit

int SceneOctree::NearestHit(TraceRay& ray, const RayHit* context, RayHit& out) {
  if (!built) return 0;
  RaytraceRenderer* r = renderer;
  const RenderContext& rc = r->rc;
  const int ti = context ? context->threadIndex : out.threadIndex;
  ThreadRecord* rec = recordOf(r, ti);
  if (!rec) return 0;
  ray.setup();
  const Instance* ctxInst = context ? context->instance : nullptr;
  const int depth = out.depth;
  const RaySlab slab(ray);
  StageContext sc{&ray, &slab, ctxInst, ctxInst, depth, Query::NEAREST};
  int n = objectStage(*this, rec, sc);
  BBoxQueueEntry* q = rec->bboxQueue + 1;
  // A secondary ray tests the instance it leaves first, from the point it leaves.
  bool originFront = false;
  if (depth >= 1 && ctxInst && ctxInst->objectOctree) {
    --q;
    q[0].object = ctxInst->objectOctree;
    q[0].tin = context->t;
    q[0].entry = context->point;
    ++n;
    originFront = true;
  }

  const bool world = rec->collectHits != 0;
  NearestSettings s;
  s.ctxInstance = ctxInst;
  s.ctxFace = context ? context->face : -1;
  s.dofCull = depth == 0 && rc.depthOfField;
  s.rangeClip = depth == 0 && rc.renderMethod == RENDER_METHOD_NONE && r->manualClip;
  s.nearClip = std::fabs(r->viewParams.hither);
  s.farClip = std::fabs(r->viewParams.yon);

  int found = 0;
  for (int i = 0; i < n; ++i) {
    const ObjectOctree* oo = q[i].object;
    if (world && oo->tableIndex == rec->skipInstance) continue;
    const bool origin = originFront && i == 0;
    const OctreeVoxel* startLeaf = nullptr;
    if (origin && depth != 0 && context->leaf && context->objectOctree == oo)
      startLeaf = context->leaf;
    Walk w{oo, oo->table};
    int listLeaves = 0;
    LeafHit hit;
    bool objectHit = false;
    for (const OctreeVoxel* leaf = w.first(slab, q[i].entry, startLeaf); leaf; leaf = w.next(slab)) {
      if (++listLeaves > MAX_LIST_LEAVES) return 0;
      if (nearestInLeaf(oo, leaf, ray, s, hit)) {
        objectHit = true;
        break;
      }
    }
    if (objectHit) {
      Instance* inst = oo->instance;
      const bool nearer = !found || hit.t < out.t;
      if (nearer) {
        out.t = hit.t;
        out.face = hit.face;
        out.point = hit.point;
        out.bary = hit.bary;
        out.instance = inst;
        out.leaf = const_cast<OctreeVoxel*>(w.leaf);
        out.objectOctree = const_cast<ObjectOctree*>(oo);
        found = 1;
      }
      if (world) {
        ISect* is = GetNewISect();
        fillISect(*is, inst, hit.face, hit.t, hit.point, hit.bary);
        if (rec->callerList) rec->callerList->Add(is);
        else DiscardISect(is);
        if (nearer) fillISect(rec->isectBuffer, inst, hit.face, hit.t, hit.point, hit.bary);
      }
    }
    // Early end: no later instance can hold a nearer hit.
    if (found && i + 1 < n && !world && out.t < q[i + 1].tin) return 1;
  }
  return found;
}

// ------------------------------------------------------------------------------------------
// Shadow query

namespace {

// Colour of the light through an occluder without a shadow generator: the face's material
// transparency (0 for an opaque material).
void plainTransmission(const Instance* inst, int face, AColor& colour) {
  float xp = 0.0f;
  if (inst->mtl) {
    int sub = 0;
    if (inst->subMtlCount > 1)
      sub = int(inst->mesh->faces[size_t(face)].flags >> 16) % inst->subMtlCount;
    xp = inst->mtl->GetXParency(sub);
  }
  colour.r *= xp;
  colour.g *= xp;
  colour.b *= xp;
}

// Whether the light-space back-face test applies to the instance's faces.
bool lightSpaceCulls(const RaytraceRenderer* r, const ShadowFilter* gen, const Instance* inst) {
  return gen && r->backfaceCull && inst->nodeBackCull && !inst->twoSided;
}

RayHit occluderHit(const RayHit& context, const TraceRay& ray, Instance* inst, int face, float t,
                   const Point3& p, const Point3& b) {
  RayHit h;
  h.t = t;
  h.face = face;
  h.point = p;
  h.bary = b;
  h.instance = inst;
  h.objectOctree = inst->objectOctree;
  h.ray = ray;
  h.rayOrigin = ray.P;
  h.depth = 0;
  h.threadIndex = context.threadIndex;
  h.rasterX = context.rasterX;
  h.rasterY = context.rasterY;
  h.cacheSet = context.cacheSet;
  return h;
}

bool belowBlockLevel(const AColor& c) { return c.r < 0.01f && c.g < 0.01f && c.b < 0.01f; }

}  // namespace

int SceneOctree::ShadowQuery(ShadowFilter* gen, TraceRay& ray, float distance, AColor& colour,
                             int cacheSet, const RayHit& context, int light) {
  if (!built) return 0;
  RaytraceRenderer* r = renderer;
  const RenderContext& rc = r->rc;
  ThreadRecord* rec = recordOf(r, context.threadIndex);
  if (!rec) return 0;
  const int depth = context.depth;
  const float tMin = SHADOW_T_MARGIN, tMax = distance - SHADOW_T_MARGIN;

  // Occluder cache: the last opaque occluder of this light usually blocks the neighbours too.
  OccluderCacheEntry* cache = nullptr;
  if (!rc.objectMotionBlur) {
    cache = cacheEntry(rec, cacheSet, light, depth);
    if (cache && cache->instance) {
      Instance* inst = cache->instance;
      const int face = cache->face;
      float t;
      Point3 p, b;
      if (!(inst == context.instance && face == context.face) &&
          TriangleHit(inst, ray, face, t, p, b) && t > tMin && t < tMax) {
        int facing = -1;
        if (lightSpaceCulls(r, gen, inst) && !faceTwoSided(inst, face)) {
          facing = gen->LightSpaceBackFacing(inst, face);
          if (facing) return 1;  // a back-facing occluder leaves the colour as it is
        }
        if (!faceTransparentOrRefracting(inst, face)) {
          colour.r = colour.g = colour.b = 0.0f;
        } else if (gen) {
          gen->Transmission(occluderHit(context, ray, inst, face, t, p, b), colour, light, facing);
        } else {
          plainTransmission(inst, face, colour);
        }
        return 1;
      }
      cache->instance = nullptr;
      cache->face = 0;
    }
  }

  ray.setup();
  const Instance* ctxInst = context.instance;
  const RaySlab slab(ray);
  StageContext sc{&ray, &slab, ctxInst, ctxInst, depth, Query::SHADOW};
  int n = objectStage(*this, rec, sc);
  BBoxQueueEntry* q = rec->bboxQueue + 1;
  bool originFront = false;
  if (ctxInst && ctxInst->objectOctree) {
    --q;
    q[0].object = ctxInst->objectOctree;
    q[0].tin = context.t;
    q[0].entry = context.point;
    ++n;
    originFront = true;
  }

  // The light's include/exclude list, when it names instances this frame.
  const RenderLight* rl =
      light >= 0 && light < r->lightTable.Count() ? r->lightTable[light] : nullptr;
  const bool listInUse = rl && rl->exclList;
  const RayValues rv(ray);
  const bool include = listInUse && (rl->exclFlags & NT_INCLUDE);
  const bool affectsShadows = listInUse && (rl->exclFlags & NT_AFFECT_SHADOWCAST);

  for (int i = 0; i < n; ++i) {
    const ObjectOctree* oo = q[i].object;
    Instance* inst = oo->instance;
    if (listInUse) {
      const int idx = oo->tableIndex;
      const bool named = idx >= 0 && idx < rl->exclSet.GetSize() && rl->exclSet[idx];
      if (include ? !(affectsShadows && named) : (affectsShadows && named)) continue;
    }
    const bool origin = originFront && i == 0;
    const OctreeVoxel* startLeaf = nullptr;
    if (origin && depth != 0 && context.leaf && context.objectOctree == oo) startLeaf = context.leaf;
    const bool culls = lightSpaceCulls(r, gen, inst);
    const bool own = ctxInst == inst;
    const float hitEps = inst->hitEpsilon;
    Walk w{oo, oo->table};
    int listLeaves = 0;
    for (const OctreeVoxel* leaf = w.first(slab, q[i].entry, startLeaf); leaf; leaf = w.next(slab)) {
      if (++listLeaves > MAX_LIST_LEAVES) return 0;
      const uint32_t* list = leaf->list();
      const int last = leaf->count;
      const PlaneBlock* blocks = leafPlanes(list, last);
      for (int base = 0; base <= last; base += 4) {
       float tb[4], hx[4], hy[4], hz[4];
       int mask = blockCandidates(blocks[base / 4], rv, hitEps, tMin, tMax, tb, hx, hy, hz);
       while (mask) {
        const int k = base + __builtin_ctz(unsigned(mask));
        const float t = tb[k - base];
        const Point3 h(hx[k - base], hy[k - base], hz[k - base]);
        mask &= mask - 1;
        if (k > last) continue;
        const int f = int(list[k]);
        if (own && f == context.face) continue;
        int facing = -1;
        if (culls && !faceTwoSided(inst, f)) {
          facing = gen->LightSpaceBackFacing(inst, f);
          if (facing) continue;
        }
        if (!leaf->contains(h)) continue;
        Point3 b;
        if (!insideTriangle(inst, f, h, b)) continue;
        if (!faceTransparentOrRefracting(inst, f)) {
          colour.r = colour.g = colour.b = 0.0f;
          if (cache) {
            cache->instance = inst;
            cache->face = f;
          }
          return 1;
        }
        if (gen) gen->Transmission(occluderHit(context, ray, inst, f, t, h, b), colour, light, facing);
        else plainTransmission(inst, f, colour);
        if (belowBlockLevel(colour)) {
          if (cache) {
            cache->instance = nullptr;
            cache->face = 0;
          }
          return 1;
        }
       }
      }
    }
  }

  if (rc.shadowAtmospheric && r->atmos() && gen) gen->AtmosphericShadow(context, distance, ray, colour);
  return 0;
}

// ------------------------------------------------------------------------------------------
// World intersection

int SceneOctree::traceWorldRay(const Point3& origin, const Point3& dir, int skipIndex, ISect& hit,
                               ISectList& list) {
  if (!built) return 0;
  RaytraceRenderer* r = renderer;
  const size_t tc = size_t(std::max(r->rc.threadCount, 1));
  // The spare records that have a queue.
  size_t firstSpare = tc, endSpare = std::min(2 * tc, r->threadRecords.size());
  bool any = false;
  for (size_t k = firstSpare; k < endSpare; ++k)
    any = any || (r->threadRecords[k] && r->threadRecords[k]->bboxQueue);
  if (!any) {
    DebugPrint("\ttraceWorldRay: no spare thread record for the world intersection.\n");
    return 0;
  }

  // Claim the first free spare record; when all are busy, wait until one is released.
  ThreadRecord* rec = nullptr;
  int recIndex = -1;
  {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      for (size_t k = firstSpare; k < endSpare && !rec; ++k) {
        ThreadRecord* t = r->threadRecords[k];
        if (t && t->bboxQueue && t->busy.load() == 0) {
          rec = t;
          recIndex = int(k);
        }
      }
      if (rec) break;
      recordFreed.wait(guard);
    }
    rec->busy.store(1);
  }

  rec->collectHits = 1;
  rec->skipInstance = skipIndex;
  rec->callerISect = &hit;
  rec->callerList = &list;
  TraceRay ray;
  ray.P = origin;
  ray.D = dir;
  RayHit context;
  context.threadIndex = recIndex;
  RayHit out;
  out.threadIndex = recIndex;
  out.depth = 0;
  const int found = NearestHit(ray, &context, out);
  if (found) hit = rec->isectBuffer;
  rec->collectHits = 0;
  rec->callerISect = nullptr;
  rec->callerList = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    rec->busy.store(0);
  }
  recordFreed.notify_one();
  return found;
}

}  // namespace veltra
