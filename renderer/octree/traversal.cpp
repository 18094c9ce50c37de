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
#include <cstring>

#include "octree/ray_ops.h"
#include "octree/scene_octree.h"
#include "octree/shadow_filter.h"
#include "octree/walk_step.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "state/frame_state.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"

namespace veltra {
namespace {

constexpr int MAX_WALK_STEPS = 1000;  // voxel steps of one object's walk
constexpr int MAX_LIST_LEAVES = 100;  // leaves with lists one object may visit per query

// Which query filters the instances of the object stage.
enum class Query { NEAREST, SHADOW };

struct StageContext {
  const TraceRay* ray;
  const RayLanes* lanes;
  const Instance* skip;  // the instance the ray leaves, or null
  const Instance* own;   // the ray's own instance (its node's blur copies are special)
  int depth;             // trace depth
  Query query;
  // The frame's switches the filter reads, taken once per query.
  bool selectRender;  // a selection render: primary rays see only selected instances
  bool objectMotionBlur;
  bool antiAliasing;
};

// The stage context of a query on the frame v.
StageContext stageContext(const FrameView& v, const TraceRay* ray, const RayLanes* lanes,
                          const Instance* inst, int depth, Query query) {
  const RenderContext& rc = v.rc;
  return StageContext{ray,
                      lanes,
                      inst,
                      inst,
                      depth,
                      query,
                      rc.rendType == RENDTYPE_SELECT,
                      rc.objectMotionBlur != 0,
                      rc.antiAliasing != 0};
}

// Whether an instance takes part in a query (inlined: the object stage asks it per instance).
inline __attribute__((always_inline)) bool takesPart(const Instance* inst, const StageContext& c) {
  if (inst->renderHidden) return false;
  if (c.query == Query::SHADOW) {
    if (!inst->castShadows) return false;
  } else if (c.depth == 0 && c.selectRender && !inst->selected) {
    return false;
  }
  if (c.objectMotionBlur && inst->motionBlurType == 1 && inst->blurCopyIndex >= 0) {
    if (c.own && c.own->node == inst->node && c.own->blurCopyIndex != inst->blurCopyIndex)
      return false;
    if (c.antiAliasing && inst->blurCopyIndex != c.ray->blurSampleIndex) return false;
  }
  return true;
}

ThreadRecord* recordOf(const FrameView& v, int index) {
  if (index < 0 || size_t(index) >= v.job.threadRecords.size()) return nullptr;
  ThreadRecord* rec = v.job.threadRecords[size_t(index)];
  return rec && rec->bboxQueue ? rec : nullptr;
}

// Leaves with at least this many block groups (256 entries) get a tree of group boxes.
constexpr int RANGE_MIN_GROUPS = 16;

// The shadow leaf test tests the group boxes of leaves of at least this many groups: in
// smaller leaves they cost more than the blocks they rule out (the candidates are the same
// either way: a group box only rules out blocks without one).
constexpr int SHADOW_GROUP_TEST = 3;

// Queues of at most this many entries are sorted by insertion.
constexpr int SHORT_QUEUE = 16;

// Scenes with at most this many instance slots test every instance box before the object walk.
constexpr size_t FEW_OBJECTS = 32;

// Whether the ray takes an instance into the queue: RayBox hits its box with tin >= 0 or
// tout >= 0 (the ray enters it, or starts inside).
bool entersBox(const ObjectOctree* oo, const RayLanes& ray, float& tin, Point3& entry) {
  float tout;
  if (rayBoxLanes(oo->root.box, ray, oo->voxelEpsilon, tin, tout, entry) == RAYBOX_MISS)
    return false;
  return tin >= 0.0f || tout >= 0.0f;
}

// The boxes of a block (four instance slots) that entersBox may accept: a lane is cleared only
// where the box's RayBox misses, or the ray neither enters the box nor starts inside it. The
// lanes take the slab distances of rayBoxLanes with the same float operations (NaN and parallel
// axes ignored, a parallel axis outside its slab a miss), and its tests (no axis, exit below
// MIN_HIT_T or before the entry, entry and exit both behind) on the extremes, which do not
// depend on which lane holds an extreme or on the sign of a zero.
inline int boxesEntered(const SceneOctree::ObjectBoxBlock& b, const RayLanes& r) {
#ifdef VELTRA_STEP_SSE
  const __m128 inf = _mm_set1_ps(INFINITY), minusInf = _mm_set1_ps(-INFINITY);
  __m128 tn = minusInf, tf = inf, outside = _mm_setzero_ps();
  const __m128 origin[3] = {r.px, r.py, r.pz};
  const __m128 inv[3] = {_mm_shuffle_ps(r.inv, r.inv, 0x00), _mm_shuffle_ps(r.inv, r.inv, 0x55),
                         _mm_shuffle_ps(r.inv, r.inv, 0xaa)};
  if (r.numericBoxes) {
    // A finite ray and bounds without NaN: no distance is NaN ((bound - origin) x reciprocal is
    // finite or infinite), so every lane takes part, and no axis is parallel.
    for (int a = 0; a < 3; ++a) {
      const __m128 lo = _mm_load_ps(b.lo[a]), hi = _mm_load_ps(b.hi[a]);
      const bool pos = r.pos(a);
      tn = _mm_max_ps(tn, _mm_mul_ps(_mm_sub_ps(pos ? lo : hi, origin[a]), inv[a]));
      tf = _mm_min_ps(tf, _mm_mul_ps(_mm_sub_ps(pos ? hi : lo, origin[a]), inv[a]));
    }
  } else {
    for (int a = 0; a < 3; ++a) {
      const __m128 lo = _mm_load_ps(b.lo[a]), hi = _mm_load_ps(b.hi[a]);
      if (!r.nz(a)) {
        outside =
            _mm_or_ps(outside, _mm_or_ps(_mm_cmplt_ps(origin[a], lo), _mm_cmpgt_ps(origin[a], hi)));
        continue;
      }
      const bool pos = r.pos(a);
      __m128 nearT = _mm_mul_ps(_mm_sub_ps(pos ? lo : hi, origin[a]), inv[a]);
      __m128 farT = _mm_mul_ps(_mm_sub_ps(pos ? hi : lo, origin[a]), inv[a]);
      const __m128 nearUse = _mm_cmpord_ps(nearT, nearT), farUse = _mm_cmpord_ps(farT, farT);
      nearT = _mm_or_ps(_mm_and_ps(nearUse, nearT), _mm_andnot_ps(nearUse, minusInf));
      farT = _mm_or_ps(_mm_and_ps(farUse, farT), _mm_andnot_ps(farUse, inf));
      tn = _mm_max_ps(tn, nearT);
      tf = _mm_min_ps(tf, farT);
    }
  }
  const __m128 zero = _mm_setzero_ps();
  __m128 hit = _mm_andnot_ps(outside, _mm_cmpgt_ps(tn, minusInf));
  hit = _mm_and_ps(hit, _mm_cmpnlt_ps(tf, _mm_set1_ps(MIN_HIT_T)));
  hit = _mm_and_ps(hit, _mm_cmpnlt_ps(tf, tn));
  hit = _mm_and_ps(hit, _mm_or_ps(_mm_cmpge_ps(tn, zero), _mm_cmpge_ps(tf, zero)));
  return _mm_movemask_ps(hit);
#else
  (void)b;
  (void)r;
  return 0xf;
#endif
}

// Walks the object level along the ray and fills q[1..] with the instances whose boxes the ray
// enters, sorted by entry distance. Answers the number of entries.
//
// With few instances every box is tested first (each instance's answer does not depend on when
// it is asked), and the walk stops once every instance that would be queued has been met: a
// later leaf could only name instances that are not queued. The queue is the one the full walk
// builds, in the same order; a ray that enters no box needs no walk at all.
int objectStage(const SceneOctree& so, ThreadRecord* rec, const StageContext& c) {
  const TraceRay& ray = *c.ray;
  const RayLanes& lanes = *c.lanes;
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

  // With few instances: the box answers of the instances the queue takes, and those still to be
  // met; no such instance, no walk.
  const ObjectOctree* const* objects = so.objects.data();
  const bool few =
      so.objects.size() <= FEW_OBJECTS && so.objectBoxes.size() * 4 >= so.objects.size();
  uint32_t pending = 0;
  struct {
    float tin;
    float entry[3];
  } pre[FEW_OBJECTS];
  if (few) {
    const size_t count = so.objects.size();
    auto take = [&](size_t k) __attribute__((always_inline)) {
      const ObjectOctree* oo = objects[k];
      if (!oo || oo->instance == c.skip || !takesPart(oo->instance, c)) return;
      float tin;
      Point3 entry;
      if (!entersBox(oo, lanes, tin, entry)) return;
      pending |= 1u << k;
      pre[k].tin = tin;
      pre[k].entry[0] = entry.x;
      pre[k].entry[1] = entry.y;
      pre[k].entry[2] = entry.z;
    };
    if (count > 4) {
      // Four boxes at a time first (most boxes are missed); entersBox decides each box the
      // lanes do not rule out.
      for (size_t blk = 0; blk * 4 < count; ++blk)
        for (int m = boxesEntered(so.objectBoxes[blk], lanes); m; m &= m - 1) {
          const size_t k = blk * 4 + size_t(__builtin_ctz(unsigned(m)));
          if (k < count) take(k);
        }
    } else {
      for (size_t k = 0; k < count; ++k) take(k);
    }
    if (!pending) return 0;
  }

  // Start voxel.
  Stepper walk(so.objectVoxels.table(), so.objectRopes, lanes, so.voxelEpsilon);
  const OctreeVoxel* leaf = nullptr;
  uint32_t ref = VOXEL_NONE;
  if (c.skip || so.sceneBox.Contains(ray.P)) {
    leaf = walk.locate(&so.root, ray.P, ref);
  } else {
    float bb[6] = {so.sceneBox.pmin.x, so.sceneBox.pmin.y, so.sceneBox.pmin.z,
                   so.sceneBox.pmax.x, so.sceneBox.pmax.y, so.sceneBox.pmax.z};
    float tin, tout;
    Point3 entry;
    if (rayBoxLanes(bb, lanes, so.voxelEpsilon, tin, tout, entry) != RAYBOX_MISS &&
        !(tin < 0.0f && tout < 0.0f)) {
      leaf = walk.locate(&so.root, entry, ref);
    }
  }
  if (!leaf) return 0;

  const OctreeVoxel* remembered = nullptr;
  if (few) {
    for (int step = 0; pending; ++step) {
      if (leaf->hasList()) {
        const uint32_t* list = leaf->list();
        const int last = leaf->count;
        for (int i = 0; i <= last; ++i) {
          const uint32_t idx = list[i];
          visited[idx] = stamp;
          if (!(pending & (1u << idx))) continue;
          pending &= ~(1u << idx);
          BBoxQueueEntry& e = q[n++];
          e.object = const_cast<ObjectOctree*>(objects[idx]);
          e.tin = pre[idx].tin;
          e.entry = Point3(pre[idx].entry[0], pre[idx].entry[1], pre[idx].entry[2]);
        }
        if (!pending) break;
      }
      if ((step & 1) == 0) remembered = leaf;
      const OctreeVoxel* next = walk.step(leaf, ref);
      if (!next || next == remembered) break;
      leaf = next;
    }
  } else {
    // Once every object has been met no later leaf can add one: the walk may stop there.
    int unmet = so.objectCount;
    for (int step = 0;; ++step) {
      if (leaf->hasList()) {
        const uint32_t* list = leaf->list();
        const int last = leaf->count;
        for (int i = 0; i <= last; ++i) {
          const uint32_t idx = list[i];
          if (visited[idx] == stamp) continue;
          visited[idx] = stamp;
          --unmet;
          const ObjectOctree* oo = objects[idx];
          const Instance* inst = oo->instance;
          float tin;
          Point3 entry;
          if (inst == c.skip || !takesPart(inst, c) || !entersBox(oo, lanes, tin, entry)) continue;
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
      const OctreeVoxel* next = walk.step(leaf, ref);
      if (!next || next == remembered) break;
      leaf = next;
    }
  }

  // Entry order. A short queue is sorted by straight insertion, an entry moving in front of
  // those strictly farther only: the order std::sort leaves (it sorts up to 16 entries by this
  // insertion), and for two entries the swap when the second is strictly nearer.
  if (n > SHORT_QUEUE) {
    std::sort(q, q + n,
              [](const BBoxQueueEntry& a, const BBoxQueueEntry& b) { return a.tin < b.tin; });
  } else {
    for (int i = 1; i < n; ++i) {
      if (!(q[i].tin < q[i - 1].tin)) continue;
      const BBoxQueueEntry e = q[i];
      int j = i;
      do {
        q[j] = q[j - 1];
        --j;
      } while (j > 0 && e.tin < q[j - 1].tin);
      q[j] = e;
    }
  }
  return n;
}

// The leaf-by-leaf walk through one object's triangle octree.
struct Walk {
  const ObjectOctree* oo;
  Stepper stepper;
  const OctreeVoxel* leaf = nullptr;
  const OctreeVoxel* remembered = nullptr;
  uint32_t ref = VOXEL_NONE;  // reference of leaf (VOXEL_NONE: unknown)
  int steps = 0;

  Walk(const ObjectOctree* o, const RayLanes& ray)
      : oo(o), stepper(o->table, o->ropes, ray, o->voxelEpsilon) {}

  // One voxel step; false when the walk gives up.
  bool step() {
    if (steps >= MAX_WALK_STEPS) return false;
    if ((steps & 1) == 0) remembered = leaf;
    const OctreeVoxel* next = stepper.step(leaf, ref);
    ++steps;
    if (!next || next == remembered) return false;
    leaf = next;
    return true;
  }
  // The first leaf with a list from the start leaf, or from the leaf holding start.
  const OctreeVoxel* first(const Point3& start, const OctreeVoxel* startLeaf) {
    ref = VOXEL_NONE;
    leaf = startLeaf ? startLeaf : stepper.locate(&oo->root, start, ref);
    if (!leaf) return nullptr;
    while (!leaf->hasList())
      if (!step()) return nullptr;
    return leaf;
  }
  // The next leaf with a list.
  const OctreeVoxel* next() {
    do {
      if (!step()) return nullptr;
    } while (!leaf->hasList());
    return leaf;
  }
};

// Bounds of the float rounding of the barycentric pre-test, relative to the magnitude of its
// terms (a few units of 2^-24 each), far above what the double arithmetic of BaryCoords adds.
constexpr float BARY_TERM_MARGIN = 4e-7f;
constexpr float BARY_SUM_MARGIN = 3e-7f;
constexpr float BARY_TINY = 1e-30f;

// Slack of the block-bounds test, relative to (coordinate scale + |origin|) / |direction| per
// axis: at least twice the rounding of a hit point P + t D and of the test's own distances
// (8 units of 2^-24).
constexpr float BLOCK_T_SLACK = 1e-6f;

// The distance along the ray to the plane of lane j of a block (the lane loops' float operations
// one at a time); false when the ray runs parallel to it.
inline bool planeDistance(const PlaneBlock& b, int j, const TraceRay& ray, float& t) {
  const float nd = b.nx[j] * ray.D.x + b.ny[j] * ray.D.y + b.nz[j] * ray.D.z;
  if (-PARALLEL_LIMIT < nd && nd < PARALLEL_LIMIT) return false;
  t = -((b.nx[j] * ray.P.x + b.ny[j] * ray.P.y + b.nz[j] * ray.P.z) + b.d[j]) / nd;
  return true;
}

#ifdef VELTRA_STEP_SSE

struct BlockHits {
  __m128 t, x, y, z, keep;
};
// The lower bound of a candidate's distance as one strict bound: t >= hitEps and t > above
// hold together exactly when t > lowerBound(hitEps, above), for every float t (NaN fails both).
// Where hitEps is the larger, t >= hitEps is t > the float just below it (hitEps > above > 0
// is a normal number or +inf, so that float is its bit pattern less one).
inline float lowerBound(float hitEps, float above) {
  if (!(hitEps > above)) return above;
  uint32_t bits;
  std::memcpy(&bits, &hitEps, sizeof bits);
  --bits;
  float below;
  std::memcpy(&below, &bits, sizeof below);
  return below;
}

// The plane distances and hit points of the block's lanes, and the lanes whose distance is a
// candidate's (not parallel, t > lowExcl, t < belowExcl); false when none is.
inline bool blockPlanes(const PlaneBlock& b, const RayLanes& r, __m128 lowExcl, __m128 belowExcl,
                        BlockHits& o) {
  const __m128 nx = _mm_load_ps(b.nx), ny = _mm_load_ps(b.ny), nz = _mm_load_ps(b.nz);
  const __m128 nd =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, r.dx), _mm_mul_ps(ny, r.dy)), _mm_mul_ps(nz, r.dz));
  const __m128 np =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, r.px), _mm_mul_ps(ny, r.py)), _mm_mul_ps(nz, r.pz));
  const __m128 num = _mm_xor_ps(_mm_add_ps(np, _mm_load_ps(b.d)), _mm_set1_ps(-0.0f));
  const __m128 tv = _mm_div_ps(num, nd);
  // -limit < nd < limit is |nd| < limit (a NaN fails both).
  const __m128 parallel = _mm_cmplt_ps(_mm_and_ps(nd, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))),
                                       _mm_set1_ps(PARALLEL_LIMIT));
  __m128 keep = _mm_andnot_ps(parallel, _mm_cmpgt_ps(tv, lowExcl));
  keep = _mm_and_ps(keep, _mm_cmplt_ps(tv, belowExcl));
  if (_mm_movemask_ps(keep) == 0) return false;
  o.t = tv;
  o.x = _mm_add_ps(r.px, _mm_mul_ps(r.dx, tv));
  o.y = _mm_add_ps(r.py, _mm_mul_ps(r.dy, tv));
  o.z = _mm_add_ps(r.pz, _mm_mul_ps(r.dz, tv));
  o.keep = keep;
  return true;
}

// The lanes of keep whose hit point the barycentric pre-test does not place certainly outside
// the triangle (on the projection BaryCoords uses).
inline __m128 baryPretest(const PlaneBlock& b, const BlockHits& h, __m128 keep) {
  const __m128 dropX = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dropX)));
  const __m128 dropZ = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(b.dropZ)));
  const __m128 u = _mm_or_ps(_mm_and_ps(dropX, h.y), _mm_andnot_ps(dropX, h.x));
  const __m128 v = _mm_or_ps(_mm_and_ps(dropZ, h.y), _mm_andnot_ps(dropZ, h.z));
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
  const __m128 m0 =
      _mm_add_ps(_mm_mul_ps(_mm_add_ps(s1, s2), term), _mm_set1_ps(1.0f + BARY_SUM_MARGIN));
  __m128 out = _mm_or_ps(_mm_cmplt_ps(b1, _mm_sub_ps(_mm_setzero_ps(), m1)),
                         _mm_cmplt_ps(b2, _mm_sub_ps(_mm_setzero_ps(), m2)));
  out = _mm_or_ps(out, _mm_cmpgt_ps(_mm_add_ps(b1, b2), m0));
  return _mm_andnot_ps(out, keep);
}

// Calls f(lane, t, hit point) for the lanes of mask in lane order, until f answers false; false
// then, true when every lane was taken.
template <class F>
__attribute__((always_inline)) inline bool forEachLane(const BlockHits& bh, int mask, F&& f) {
  alignas(16) float t[4], x[4], y[4], z[4];
  _mm_store_ps(t, bh.t);
  _mm_store_ps(x, bh.x);
  _mm_store_ps(y, bh.y);
  _mm_store_ps(z, bh.z);
  for (; mask; mask &= mask - 1) {
    const int j = __builtin_ctz(unsigned(mask));
    if (!f(j, t[j], Point3(x[j], y[j], z[j]))) return false;
  }
  return true;
}

// The t interval of the ray inside a box, widened by the slack: lanes 0..2 per axis.
struct BoxSpan {
  float lo, hi;
};
inline BoxSpan boxSpan(const float box[6], const RayLanes& r, __m128 slack) {
  const __m128 lo = _mm_loadu_ps(box);
  const __m128 hb = _mm_loadu_ps(box + 2);
  const __m128 hi = _mm_shuffle_ps(hb, hb, _MM_SHUFFLE(0, 3, 2, 1));
  const __m128 nearB = _mm_or_ps(_mm_and_ps(r.posMask, lo), _mm_andnot_ps(r.posMask, hi));
  const __m128 farB = _mm_or_ps(_mm_and_ps(r.posMask, hi), _mm_andnot_ps(r.posMask, lo));
  // Lane 3: the slack is +inf there, so it neither raises the entry nor lowers the exit.
  __m128 tn = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(nearB, r.P), r.inv), slack);
  __m128 tf = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(farB, r.P), r.inv), slack);
  tn = _mm_max_ps(tn, _mm_shuffle_ps(tn, tn, _MM_SHUFFLE(1, 0, 3, 2)));
  tn = _mm_max_ps(tn, _mm_shuffle_ps(tn, tn, _MM_SHUFFLE(2, 3, 0, 1)));
  tf = _mm_min_ps(tf, _mm_shuffle_ps(tf, tf, _MM_SHUFFLE(1, 0, 3, 2)));
  tf = _mm_min_ps(tf, _mm_shuffle_ps(tf, tf, _MM_SHUFFLE(2, 3, 0, 1)));
  return {_mm_cvtss_f32(tn), _mm_cvtss_f32(tf)};
}

// Which of the four blocks of a group the ray can hit with t in [tLow, tHigh] and t < below:
// for a hit point h accepted in block k, h lies in the block's box on every bounded axis, so
// its t lies within the slab distances of that axis widened by the slack.
struct GroupTest {
  __m128 slackX, slackY, slackZ;
  __m128 invx, invy, invz;  // broadcasts of the reciprocal
  int nearOff[3];           // BlockBounds offset of the bound the ray enters (lo or hi)
  int groupMask(const BlockBounds& g, const RayLanes& r, float tLow, float tHigh,
                float below) const {
    const float* base = &g.lo[0][0];
    __m128 tn = _mm_set1_ps(tLow), tf = _mm_set1_ps(tHigh);
    const __m128 nx = _mm_load_ps(base + nearOff[0]), fx = _mm_load_ps(base + 12 - nearOff[0]);
    const __m128 ny = _mm_load_ps(base + 4 + nearOff[1]), fy = _mm_load_ps(base + 16 - nearOff[1]);
    const __m128 nz = _mm_load_ps(base + 8 + nearOff[2]), fz = _mm_load_ps(base + 20 - nearOff[2]);
    tn = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(nx, r.px), invx), slackX), tn);
    tf = _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(fx, r.px), invx), slackX), tf);
    tn = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(ny, r.py), invy), slackY), tn);
    tf = _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(fy, r.py), invy), slackY), tf);
    tn = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(nz, r.pz), invz), slackZ), tn);
    tf = _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(fz, r.pz), invz), slackZ), tf);
    return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(tn, tf), _mm_cmplt_ps(tn, _mm_set1_ps(below))));
  }
};

#endif

// The exact inside test and wire-frame band of TriangleHit for a candidate point.
inline bool insideTriangle(const Instance* inst, int face, const Point3& h, Point3& bary) {
  const Mesh* mesh = inst->mesh;
  const Face& fc = mesh->faces[size_t(face)];
  const Point3 b = BaryCoords(mesh->verts[fc.v[0]], mesh->verts[fc.v[1]], mesh->verts[fc.v[2]], h);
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
  bool dofCull;    // primary ray with depth of field in a frame that culls back faces
  bool rangeClip;  // render method None, primary ray, manual clipping
  float nearClip, farClip;
};

struct LeafHit {
  float t;
  int face;
  Point3 point;
  Point3 bary;
};

// What the leaf tests of one object share: the instance, its hit epsilon and, when the block
// bounds may be used, the slack of their test.
using RangeMap = std::unordered_map<const uint32_t*, SceneOctree::LeafRanges>;

struct ObjectLeaves {
  const ObjectOctree* oo;
  const Instance* inst;
  float hitEps;
  bool own;  // the instance the ray leaves
  const RangeMap* ranges;
#ifdef VELTRA_STEP_SSE
  bool cull;
  GroupTest groups;
  __m128 slack;               // lanes 0..2 per axis, lane 3 +inf
  __m128 lowExcl, belowExcl;  // a candidate's distance t: lowExcl < t < belowExcl
  // above and below: the query's bounds of t (t > above, t < below), besides t >= hitEps;
  // minGroups: the fewest block groups of a leaf whose group boxes the query tests.
  ObjectLeaves(const ObjectOctree* o, const RayLanes& r, const Instance* ctx, const RangeMap& rm,
               float above, float below, int minGroups)
      : oo(o),
        inst(o->instance),
        hitEps(o->instance->hitEpsilon),
        own(ctx == o->instance),
        ranges(&rm),
        cull(false),
        lowExcl(_mm_set1_ps(lowerBound(o->instance->hitEpsilon, above))),
        belowExcl(_mm_set1_ps(below)) {
    if (!o->groupedLeaves || o->mostLeafGroups < minGroups || !r.finite()) return;
    const float c = o->coordScale * (1.0f + 2.0f * BLOCK_BOUNDS_MARGIN);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 absP = _mm_and_ps(r.P, absMask), absInv = _mm_and_ps(r.inv, absMask);
    slack = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(BLOCK_T_SLACK), _mm_add_ps(_mm_set1_ps(c), absP)),
                       absInv);
    // Finite in lanes 0..2 (x - x is 0 only for finite x); lane 3 +inf.
    cull = (_mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(slack, slack), _mm_setzero_ps())) & 7) == 7;
    slack = _mm_or_ps(slack, _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, 0x7f800000)));
    groups.slackX = _mm_shuffle_ps(slack, slack, 0x00);
    groups.slackY = _mm_shuffle_ps(slack, slack, 0x55);
    groups.slackZ = _mm_shuffle_ps(slack, slack, 0xaa);
    groups.invx = _mm_shuffle_ps(r.inv, r.inv, 0x00);
    groups.invy = _mm_shuffle_ps(r.inv, r.inv, 0x55);
    groups.invz = _mm_shuffle_ps(r.inv, r.inv, 0xaa);
    for (int a = 0; a < 3; ++a) groups.nearOff[a] = r.pos(a) ? 0 : 12;
  }
#else
  ObjectLeaves(const ObjectOctree* o, const RayLanes&, const Instance* ctx, const RangeMap& rm,
               float, float, int)
      : oo(o),
        inst(o->instance),
        hitEps(o->instance->hitEpsilon),
        own(ctx == o->instance),
        ranges(&rm) {}
#endif
  // The group-box tree of a leaf of groups block groups, or null.
  const SceneOctree::LeafRanges* rangesOf(const uint32_t* list, int groups) const {
    if (groups < RANGE_MIN_GROUPS) return nullptr;
    const auto it = ranges->find(list);
    return it == ranges->end() ? nullptr : &it->second;
  }
};

#ifdef VELTRA_STEP_SSE
// Calls group(g) for the block groups of a leaf in order, skipping those under a record of the
// group-box tree that the ray cannot meet (the test of groupMask, with the same range and the
// bound below as it stands when the record is reached): a box inside a record's box can only
// give larger entry and smaller exit distances (every step of the test is monotonic), so every
// group under such a record would fail groupMask too. Stops when group answers false, answering
// false then. Depth first without recursion, so that it inlines into the leaf tests.
template <class Group>
__attribute__((always_inline)) inline bool walkGroups(const SceneOctree::LeafRanges& r,
                                                      const ObjectLeaves& ol, const RayLanes& lr,
                                                      float tLow, float tHigh, const float& below,
                                                      int groups, Group& group) {
  struct Frame {
    int level, index, mask;
  };
  Frame stack[16];  // levels of four: 4^16 groups at most
  auto mask = [&](int level, int index) {
    return ol.groups.groupMask(r.records[size_t(r.levelStart[size_t(level)] + index)], lr, tLow,
                               tHigh, below);
  };
  const int top = int(r.levelStart.size()) - 1;
  int sp = 0;
  stack[0] = {top, 0, mask(top, 0)};
  while (sp >= 0) {
    Frame& f = stack[sp];
    if (!f.mask) {
      --sp;
      continue;
    }
    const int child = 4 * f.index + __builtin_ctz(unsigned(f.mask));
    f.mask &= f.mask - 1;
    if (f.level == 1) {
      if (child < groups && !group(child)) return false;
    } else {
      const int level = f.level - 1;
      stack[++sp] = {level, child, mask(level, child)};
    }
  }
  return true;
}
#endif

// The nearest hit among the leaf's triangles; true when it lies in the leaf's closed box.
//
// A candidate whose point lies beyond the leaf's exit side on some axis is farther than every
// point of the ray inside the leaf (the point's coordinate grows with t), so it can neither be
// reported here nor hide a nearer hit: it is dropped before the inside test. So is a block whose
// bounds show that none of its points can lie on this side of the exit, or nearer than the best
// hit so far: the answer is the candidate of smallest t, the first listed on a tie, either way.
bool nearestInLeaf(const ObjectLeaves& ol, const OctreeVoxel* leaf, const TraceRay& ray,
                   const RayLanes& lr, const NearestSettings& s, LeafHit& out) {
  const Instance* inst = ol.inst;
  const uint32_t* list = leaf->list();
  const int last = leaf->count;
  const PlaneBlock* blocks = leafPlanes(list, last);
  float best = NO_HIT_T;
  int bestFace = -1;
  Point3 bestP, bestB;
  const float* bx = leaf->box;
  // A candidate of block lane j, in list order: the running best decides ties.
  auto consider = [&](int i, float t, const Point3& h) {
    if (i > last || !(t < best)) return;
    const uint32_t f = list[i];
    if (ol.own && int(f) == s.ctxFace) return;
    Point3 b;
    if (!insideTriangle(inst, int(f), h, b)) return;
    if (s.rangeClip) {
      const float depth = -h.z;
      if (depth < s.nearClip || depth > s.farClip) return;
    }
    if (s.dofCull && BackFacing(inst, int(f), ray.D, true)) return;
    best = t;
    bestFace = int(f);
    bestP = h;
    bestB = b;
  };
#ifdef VELTRA_STEP_SSE
  const __m128 lowExcl = ol.lowExcl, belowExcl = ol.belowExcl;
  // The exit side per axis as a bound on dir x coordinate: the maximum where the ray moves up,
  // minus the minimum where it moves down, +inf on parallel axes.
  __m128 far = _mm_or_ps(_mm_and_ps(lr.posMask, boxHigh(bx)),
                         _mm_andnot_ps(lr.posMask, _mm_xor_ps(boxLow(bx), _mm_set1_ps(-0.0f))));
  far = _mm_or_ps(_mm_and_ps(lr.nzMask, far), _mm_andnot_ps(lr.nzMask, _mm_set1_ps(INFINITY)));
  const __m128 fX = _mm_shuffle_ps(far, far, 0x00), fY = _mm_shuffle_ps(far, far, 0x55),
               fZ = _mm_shuffle_ps(far, far, 0xaa);
  auto testBlock = [&](int k) __attribute__((always_inline)) {
    BlockHits bh;
    if (!blockPlanes(blocks[k], lr, lowExcl, belowExcl, bh)) return;
    __m128 beyond = _mm_or_ps(_mm_cmpgt_ps(_mm_mul_ps(lr.sx, bh.x), fX),
                              _mm_cmpgt_ps(_mm_mul_ps(lr.sy, bh.y), fY));
    beyond = _mm_or_ps(beyond, _mm_cmpgt_ps(_mm_mul_ps(lr.sz, bh.z), fZ));
    const __m128 ahead = _mm_andnot_ps(beyond, bh.keep);
    if (!_mm_movemask_ps(ahead)) return;
    const int mask = _mm_movemask_ps(baryPretest(blocks[k], bh, ahead));
    if (!mask) return;
    forEachLane(bh, mask, [&](int j, float t, const Point3& h) {
      consider(4 * k + j, t, h);
      return true;
    });
  };
  const int groups = leafGroupCount(last);
  if (groups && ol.cull) {
    const BlockBounds* g = leafGroups(list, last);
    const BoxSpan span = boxSpan(bx, lr, ol.slack);
    const float tLow = std::max(ol.hitEps, MIN_HIT_T);
    const int nb = leafBlockCount(last);
    for (int gi = 0; gi < groups; ++gi) {
      int mask = ol.groups.groupMask(g[gi], lr, tLow, span.hi, best);
      mask &= (1 << std::min(4, nb - 4 * gi)) - 1;
      for (; mask; mask &= mask - 1) testBlock(4 * gi + __builtin_ctz(unsigned(mask)));
    }
  } else {
    for (int k = 0, nb = leafBlockCount(last); k < nb; ++k) testBlock(k);
  }
#else
  const float farX = ray.nonZero[0] ? (ray.positive[0] ? bx[3] : -bx[0]) : INFINITY;
  const float farY = ray.nonZero[1] ? (ray.positive[1] ? bx[4] : -bx[1]) : INFINITY;
  const float farZ = ray.nonZero[2] ? (ray.positive[2] ? bx[5] : -bx[2]) : INFINITY;
  const float sx = ray.positive[0] ? 1.0f : -1.0f, sy = ray.positive[1] ? 1.0f : -1.0f,
              sz = ray.positive[2] ? 1.0f : -1.0f;
  for (int i = 0; i <= last; ++i) {
    float t;
    if (!planeDistance(blocks[i / 4], i % 4, ray, t)) continue;
    if (t < ol.hitEps || !(t > MIN_HIT_T)) continue;
    const Point3 h(ray.P.x + ray.D.x * t, ray.P.y + ray.D.y * t, ray.P.z + ray.D.z * t);
    if (sx * h.x > farX || sy * h.y > farY || sz * h.z > farZ) continue;
    consider(i, t, h);
  }
#endif
  if (bestFace < 0 || !leaf->contains(bestP)) return false;
  out.t = best;
  out.face = bestFace;
  out.point = bestP;
  out.bary = bestB;
  return true;
}

// The candidates of one leaf of a shadow query, in list order: the lanes whose plane distance
// lies in (tMin, tMax) and whose hit point lies in the leaf's closed box. A block whose bounds
// show that none of its points can lie in the leaf within that range holds none. Calls
// visit(i, t, h) for each in list order until it answers false; answers false then.
template <bool Ranged, typename Visit>
bool shadowLeaf(const ObjectLeaves& ol, const OctreeVoxel* leaf, const TraceRay& ray,
                const RayLanes& lr, float tMin, float tMax, const Visit& visit,
                const SceneOctree::LeafRanges* ranges) {
  const uint32_t* list = leaf->list();
  const int last = leaf->count;
  const PlaneBlock* blocks = leafPlanes(list, last);
#ifdef VELTRA_STEP_SSE
  const float* bx = leaf->box;
  const __m128 lowExcl = ol.lowExcl, belowExcl = ol.belowExcl;
  // The leaf-box test first: it is cheaper than the pre-test and rejects most lanes. Most blocks
  // hold no distance in range, so the box is read only for those that do.
  auto testBlock = [&](int k) __attribute__((always_inline)) {
    BlockHits bh;
    if (!blockPlanes(blocks[k], lr, lowExcl, belowExcl, bh)) return true;
    const __m128 loX = _mm_set1_ps(bx[0]), loY = _mm_set1_ps(bx[1]), loZ = _mm_set1_ps(bx[2]);
    const __m128 hiX = _mm_set1_ps(bx[3]), hiY = _mm_set1_ps(bx[4]), hiZ = _mm_set1_ps(bx[5]);
    __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(bh.x, loX), _mm_cmple_ps(bh.x, hiX)),
                           _mm_and_ps(_mm_cmpge_ps(bh.y, loY), _mm_cmple_ps(bh.y, hiY)));
    in = _mm_and_ps(in, _mm_and_ps(_mm_cmpge_ps(bh.z, loZ), _mm_cmple_ps(bh.z, hiZ)));
    in = _mm_and_ps(in, bh.keep);
    if (!_mm_movemask_ps(in)) return true;
    const int mask = _mm_movemask_ps(baryPretest(blocks[k], bh, in));
    if (!mask) return true;
    return forEachLane(bh, mask, [&](int j, float t, const Point3& h) {
      const int i = 4 * k + j;
      return i > last || visit(i, t, h);
    });
  };
  const int groups = leafGroupCount(last);
  if (groups >= SHADOW_GROUP_TEST && ol.cull) {
    const BlockBounds* g = leafGroups(list, last);
    const BoxSpan span = boxSpan(bx, lr, ol.slack);
    const float tLow = std::max(std::max(ol.hitEps, tMin), span.lo);
    const float tHigh = std::min(tMax, span.hi);
    if (!(tLow <= tHigh)) return true;
    const int nb = leafBlockCount(last);
    if constexpr (Ranged) {
      auto group = [&](int gi) {
        int mask = ol.groups.groupMask(g[gi], lr, tLow, tHigh, INFINITY);
        mask &= (1 << std::min(4, nb - 4 * gi)) - 1;
        for (; mask; mask &= mask - 1)
          if (!testBlock(4 * gi + __builtin_ctz(unsigned(mask)))) return false;
        return true;
      };
      const float below = INFINITY;
      return walkGroups(*ranges, ol, lr, tLow, tHigh, below, groups, group);
    } else {
      (void)ranges;
      for (int gi = 0; gi < groups; ++gi) {
        int mask = ol.groups.groupMask(g[gi], lr, tLow, tHigh, INFINITY);
        mask &= (1 << std::min(4, nb - 4 * gi)) - 1;
        for (; mask; mask &= mask - 1)
          if (!testBlock(4 * gi + __builtin_ctz(unsigned(mask)))) return false;
      }
    }
  } else {
    for (int k = 0, nb = leafBlockCount(last); k < nb; ++k)
      if (!testBlock(k)) return false;
  }
#else
  (void)lr;
  (void)ranges;
  for (int i = 0; i <= last; ++i) {
    float t;
    if (!planeDistance(blocks[i / 4], i % 4, ray, t)) continue;
    if (t < ol.hitEps || !(t > tMin) || !(t < tMax)) continue;
    const Point3 h(ray.P.x + ray.D.x * t, ray.P.y + ray.D.y * t, ray.P.z + ray.D.z * t);
    if (!leaf->contains(h)) continue;
    if (!visit(i, t, h)) return false;
  }
#endif
  return true;
}

// A leaf with a tree of group boxes (out of line: the common leaves keep the inlined loop).
template <typename Visit>
__attribute__((noinline)) bool shadowLeafRanged(const ObjectLeaves& ol, const OctreeVoxel* leaf,
                                                const TraceRay& ray, const RayLanes& lr, float tMin,
                                                float tMax, const Visit& visit,
                                                const SceneOctree::LeafRanges* ranges) {
  return shadowLeaf<true>(ol, leaf, ray, lr, tMin, tMax, visit, ranges);
}

template <typename Visit>
bool shadowCandidates(const ObjectLeaves& ol, const OctreeVoxel* leaf, const TraceRay& ray,
                      const RayLanes& lr, float tMin, float tMax, const Visit& visit) {
#ifdef VELTRA_STEP_SSE
  if (ol.cull)
    if (const SceneOctree::LeafRanges* r = ol.rangesOf(leaf->list(), leafGroupCount(leaf->count)))
      return shadowLeafRanged(ol, leaf, ray, lr, tMin, tMax, visit, r);
#endif
  return shadowLeaf<false>(ol, leaf, ray, lr, tMin, tMax, visit, nullptr);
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
// Query data

namespace {

// The record of the four boxes b (empty lanes: minimum +inf, maximum -inf).
BlockBounds boundsOf(const float (*lo)[3], const float (*hi)[3], int n) {
  BlockBounds r;
  for (int k = 0; k < 4; ++k)
    for (int a = 0; a < 3; ++a) {
      r.lo[a][k] = k < n ? lo[k][a] : INFINITY;
      r.hi[a][k] = k < n ? hi[k][a] : -INFINITY;
    }
  return r;
}

// The union of the four lanes of a record.
void unionOf(const BlockBounds& b, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(std::min(b.lo[a][0], b.lo[a][1]), std::min(b.lo[a][2], b.lo[a][3]));
    hi[a] = std::max(std::max(b.hi[a][0], b.hi[a][1]), std::max(b.hi[a][2], b.hi[a][3]));
  }
}

SceneOctree::LeafRanges rangesOf(const BlockBounds* groups, int count) {
  SceneOctree::LeafRanges r;
  r.levelStart.push_back(0);
  // Level 0 is the leaf's own groups; each level above holds the unions of four of the level
  // below.
  const BlockBounds* below = groups;
  int n = count;
  std::vector<BlockBounds> level;
  for (;;) {
    level.clear();
    for (int j = 0; 4 * j < n; ++j) {
      float lo[4][3], hi[4][3];
      const int m = std::min(4, n - 4 * j);
      for (int k = 0; k < m; ++k) unionOf(below[4 * j + k], lo[k], hi[k]);
      level.push_back(boundsOf(lo, hi, m));
    }
    r.levelStart.push_back(int(r.records.size()));
    r.records.insert(r.records.end(), level.begin(), level.end());
    below = r.records.data() + r.levelStart.back();
    n = int(level.size());
    if (n == 1) break;
  }
  return r;
}

// Adds the trees of the large leaves under v while they fit in room bytes (room < 0: no
// limit).
void collectLeaves(const ObjectOctree* oo, const OctreeVoxel* v,
                   std::unordered_map<const uint32_t*, SceneOctree::LeafRanges>& out,
                   int64_t& bytes, int64_t room) {
  if (v->subdivided()) {
    for (uint32_t ref : v->child)
      if (ref != VOXEL_NONE) collectLeaves(oo, resolveVoxel(oo->table, ref), out, bytes, room);
    return;
  }
  if (!v->hasList()) return;
  const uint32_t* list = v->list();
  const int groups = leafGroupCount(v->count);
  if (groups < RANGE_MIN_GROUPS || out.count(list)) return;
  SceneOctree::LeafRanges r = rangesOf(leafGroups(list, v->count), groups);
  const int64_t size =
      int64_t(r.records.size() * sizeof(BlockBounds) + r.levelStart.size() * sizeof(int));
  if (room >= 0 && bytes + size > room) return;
  bytes += size;
  out.emplace(list, std::move(r));
}

}  // namespace

void SceneOctree::prepareQueries() {
  // Whether the scene box and every instance box are free of NaN (the box tests' fast path).
  auto numeric = [](const float* b) {
    for (int k = 0; k < 6; ++k)
      if (std::isnan(b[k])) return false;
    return true;
  };
  const float scene[6] = {sceneBox.pmin.x, sceneBox.pmin.y, sceneBox.pmin.z,
                          sceneBox.pmax.x, sceneBox.pmax.y, sceneBox.pmax.z};
  numericBoxes = numeric(scene);
  for (const ObjectOctree* oo : objects)
    if (oo) numericBoxes = numericBoxes && numeric(oo->root.box);
  leafRanges.clear();
  leafRangeBytes = 0;
  // The trees are traversal data: they take what octreeMemory leaves of the octree and its
  // other traversal data. Where the octree alone is past the budget (no plan fitted: root
  // leaves, the least it can take), they are built all the same: they add a few per cent.
  const int64_t limit = int64_t(view.rc.octreeMemory) * 1000000;
  const int64_t used = control->octreeVoxelMemory + control->octreeListMemory + accelerationBytes();
  const int64_t room = used > limit ? -1 : limit - used;
  for (const ObjectOctree* oo : objects)
    if (oo && oo->table) collectLeaves(oo, &oo->root, leafRanges, leafRangeBytes, room);
  objectBoxes.clear();
  if (objects.size() > FEW_OBJECTS) return;
  objectBoxes.resize((objects.size() + 3) / 4);
  for (size_t k = 0; k < objectBoxes.size() * 4; ++k) {
    ObjectBoxBlock& b = objectBoxes[k / 4];
    const ObjectOctree* oo = k < objects.size() ? objects[k] : nullptr;
    for (int a = 0; a < 3; ++a) {
      // An empty slot holds a box no ray enters.
      b.lo[a][k % 4] = oo ? oo->root.box[a] : INFINITY;
      b.hi[a][k % 4] = oo ? oo->root.box[a + 3] : -INFINITY;
    }
  }
}

// ------------------------------------------------------------------------------------------
// Nearest hit

int SceneOctree::NearestHit(TraceRay& ray, const RayHit* context, RayHit& out) {
  if (!built) return 0;
  const FrameView& v = view;
  const RenderContext& rc = v.rc;
  const int ti = context ? context->threadIndex : out.threadIndex;
  ThreadRecord* rec = recordOf(v, ti);
  if (!rec) return 0;
  ray.setup();
  const Instance* ctxInst = context ? context->instance : nullptr;
  const int depth = out.depth;
  RayLanes lanes(ray);
  lanes.numericBoxes = numericBoxes && lanes.finite();
  const StageContext sc = stageContext(v, &ray, &lanes, ctxInst, depth, Query::NEAREST);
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
  s.dofCull = depth == 0 && rc.depthOfField && v.frame.backfaceCull;
  s.rangeClip = depth == 0 && rc.renderMethod == RENDER_METHOD_NONE && v.frame.manualClip;
  s.nearClip = std::fabs(v.frame.viewParams.hither);
  s.farClip = std::fabs(v.frame.viewParams.yon);

  int found = 0;
  for (int i = 0; i < n; ++i) {
    const ObjectOctree* oo = q[i].object;
    if (world && oo->tableIndex == rec->skipInstance) continue;
    const bool origin = originFront && i == 0;
    const OctreeVoxel* startLeaf = nullptr;
    if (origin && depth != 0 && context->leaf && context->objectOctree == oo)
      startLeaf = context->leaf;
    Walk w(oo, lanes);
    const ObjectLeaves ol(oo, lanes, ctxInst, leafRanges, MIN_HIT_T, INFINITY, 1);
    int listLeaves = 0;
    LeafHit hit;
    bool objectHit = false;
    for (const OctreeVoxel* leaf = w.first(q[i].entry, startLeaf); leaf; leaf = w.next()) {
      if (++listLeaves > MAX_LIST_LEAVES) return 0;
      if (nearestInLeaf(ol, leaf, ray, lanes, s, hit)) {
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
        if (rec->callerList)
          rec->callerList->Add(is);
        else
          DiscardISect(is);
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
bool lightSpaceCulls(const FrameView& v, const ShadowFilter* gen, const Instance* inst) {
  return gen && v.frame.backfaceCull && inst->nodeBackCull && !inst->twoSided;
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

// The last few transparent hits of one object along a shadow ray (face and t). A hit on the
// same face, or within rounding of an earlier hit's t, is the same surface met again.
class TransmittedSurfaces {
 public:
  // True when (face, t) is a surface not met before; it is remembered then.
  bool first(int face, float t) {
    const float tol = 1e-5f * std::max(1.0f, std::fabs(t));
    for (int i = 0; i < count_; ++i)
      if (faces_[i] == face || std::fabs(ts_[i] - t) <= tol) return false;
    const int slot = count_ < SIZE ? count_++ : (next_++ % SIZE);
    faces_[slot] = face;
    ts_[slot] = t;
    return true;
  }

 private:
  static constexpr int SIZE = 8;
  int faces_[SIZE];
  float ts_[SIZE];
  int count_ = 0, next_ = 0;
};

}  // namespace

int SceneOctree::ShadowQuery(ShadowFilter* gen, TraceRay& ray, float distance, AColor& colour,
                             int cacheSet, const RayHit& context, int light) {
  if (!built) return 0;
  const FrameView& v = view;
  const RenderContext& rc = v.rc;
  ThreadRecord* rec = recordOf(v, context.threadIndex);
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
        if (lightSpaceCulls(v, gen, inst) && !faceTwoSided(inst, face)) {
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
  RayLanes lanes(ray);
  lanes.numericBoxes = numericBoxes && lanes.finite();
  const StageContext sc = stageContext(v, &ray, &lanes, ctxInst, depth, Query::SHADOW);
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
      light >= 0 && light < v.job.lightTable.Count() ? v.job.lightTable[light] : nullptr;
  const bool listInUse = rl && rl->exclList;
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
    if (origin && depth != 0 && context.leaf && context.objectOctree == oo)
      startLeaf = context.leaf;
    const bool culls = lightSpaceCulls(v, gen, inst);
    const ObjectLeaves ol(oo, lanes, ctxInst, leafRanges, tMin, tMax, SHADOW_GROUP_TEST);
    Walk w(oo, lanes);
    int listLeaves = 0;
    int blocked = 0;
    const uint32_t* list = nullptr;
    // The transparent surfaces of this object the light already passed. A triangle listed in
    // two leaves can be met again on their shared face, and a ray through a shared edge or
    // vertex meets every triangle around it at the same t: the surface filters the light once.
    TransmittedSurfaces passed;
    // One candidate (in the leaf's closed box, t within the margins), in list order; false once
    // the light is blocked.
    auto visit = [&](int k, float t, const Point3& h) {
      const int f = int(list[k]);
      if (ol.own && f == context.face) return true;
      int facing = -1;
      if (culls && !faceTwoSided(inst, f)) {
        facing = gen->LightSpaceBackFacing(inst, f);
        if (facing) return true;
      }
      Point3 b;
      if (!insideTriangle(inst, f, h, b)) return true;
      if (!faceTransparentOrRefracting(inst, f)) {
        colour.r = colour.g = colour.b = 0.0f;
        if (cache) {
          cache->instance = inst;
          cache->face = f;
        }
        blocked = 1;
        return false;
      }
      if (!passed.first(f, t)) return true;
      if (gen)
        gen->Transmission(occluderHit(context, ray, inst, f, t, h, b), colour, light, facing);
      else
        plainTransmission(inst, f, colour);
      if (belowBlockLevel(colour)) {
        if (cache) {
          cache->instance = nullptr;
          cache->face = 0;
        }
        blocked = 1;
        return false;
      }
      return true;
    };
    for (const OctreeVoxel* leaf = w.first(q[i].entry, startLeaf); leaf; leaf = w.next()) {
      if (++listLeaves > MAX_LIST_LEAVES) return 0;
      list = leaf->list();
      if (!shadowCandidates(ol, leaf, ray, lanes, tMin, tMax, visit)) return blocked;
    }
  }

  if (rc.shadowAtmospheric && v.atmos() && gen)
    gen->AtmosphericShadow(context, distance, ray, colour);
  return 0;
}

// ------------------------------------------------------------------------------------------
// World intersection

int SceneOctree::traceWorldRay(const Point3& origin, const Point3& dir, int skipIndex, ISect& hit,
                               ISectList& list) {
  if (!built) return 0;
  const OwnedTable<ThreadRecord>& records = view.job.threadRecords;
  const size_t tc = size_t(std::max(view.rc.threadCount, 1));
  // The spare records that have a queue.
  size_t firstSpare = tc, endSpare = std::min(2 * tc, records.size());
  bool any = false;
  for (size_t k = firstSpare; k < endSpare; ++k) any = any || (records[k] && records[k]->bboxQueue);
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
        ThreadRecord* t = records[k];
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
