// The voxel steps of the traversal's walks, three axes at a time in SSE lanes.
//
// Exactly the steps of ray_ops.h (Locate, stepLeaf with its face neighbours, LocateFrom,
// VoxelExit and keepAhead): every lane runs the same float operation as the scalar code for its
// axis, the exit axis is chosen by the same comparisons in the same order, and the containment
// and centre tests compare the same values, so the walks visit the same leaves through the same
// exit points bit for bit. Lane 3 takes part in no decision (every test masks it out); boxes are
// loaded so that it holds finite copies of box values, never the bits that follow a voxel's box.
#pragma once

#include "octree/ray_ops.h"

// Only without fused multiply-add, so that no product and sum are ever contracted into one
// rounding that the scalar steps do not make.
#if defined(__SSE2__) && !defined(__FMA__)
#include <emmintrin.h>
#define VELTRA_STEP_SSE 1
#endif

namespace veltra {

#ifdef VELTRA_STEP_SSE

// The ray of one query in lanes, for every walk and leaf test of the query: per-axis values in
// lanes 0..2 (lane 3: origin, direction and reciprocal 0, pad +inf, not positive), and
// broadcasts for the leaf tests. The same values as RaySlab: nz = D != 0, pos = D > 0,
// reciprocal 1 / D where nz (0 elsewhere), exit pad 0 where nz (+inf elsewhere), dir +1 or -1.
struct RayLanes {
  __m128 P, D, inv, exitPad, dir, posMask, nzMask;
  int nzBits, posBits;            // bit a: D[a] != 0, D[a] > 0
  __m128 px, py, pz, dx, dy, dz;  // broadcasts of the origin and direction
  __m128 sx, sy, sz;              // broadcasts of dir
  int codes[3];                   // code(a) where the ray moves along axis a, else RAYBOX_MISS
  bool isFinite;                  // finite()
  // Set by a query whose boxes (scene and instance boxes) hold no NaN, for a finite ray: no slab
  // distance of a box test is NaN then.
  bool numericBoxes = false;
  explicit RayLanes(const TraceRay& r) {
    P = _mm_setr_ps(r.P.x, r.P.y, r.P.z, 0.0f);
    D = _mm_setr_ps(r.D.x, r.D.y, r.D.z, 0.0f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    nzMask = _mm_cmpneq_ps(D, zero);
    posMask = _mm_cmpgt_ps(D, zero);
    nzBits = _mm_movemask_ps(nzMask) & 7;
    posBits = _mm_movemask_ps(posMask) & 7;
    inv = _mm_and_ps(nzMask, _mm_div_ps(one, _mm_or_ps(D, _mm_andnot_ps(nzMask, one))));
    exitPad = _mm_andnot_ps(nzMask, _mm_set1_ps(INFINITY));
    dir = _mm_or_ps(_mm_and_ps(posMask, one), _mm_andnot_ps(posMask, _mm_set1_ps(-1.0f)));
    px = _mm_shuffle_ps(P, P, 0x00);
    py = _mm_shuffle_ps(P, P, 0x55);
    pz = _mm_shuffle_ps(P, P, 0xaa);
    dx = _mm_shuffle_ps(D, D, 0x00);
    dy = _mm_shuffle_ps(D, D, 0x55);
    dz = _mm_shuffle_ps(D, D, 0xaa);
    sx = _mm_shuffle_ps(dir, dir, 0x00);
    sy = _mm_shuffle_ps(dir, dir, 0x55);
    sz = _mm_shuffle_ps(dir, dir, 0xaa);
    for (int a = 0; a < 3; ++a) codes[a] = nz(a) ? code(a) : RAYBOX_MISS;
    const __m128 fin = _mm_and_ps(
        _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(P, P), zero), _mm_cmpeq_ps(_mm_sub_ps(D, D), zero)),
        _mm_cmpeq_ps(_mm_sub_ps(inv, inv), zero));
    isFinite = nzBits == 7 && (_mm_movemask_ps(fin) & 7) == 7;
  }
  // Moves along every axis, with a finite origin, direction and reciprocals (x - x is 0 exactly
  // for finite x, NaN otherwise); the reciprocals of a finite direction are not 0.
  bool finite() const { return isFinite; }
  bool nz(int a) const { return (nzBits >> a) & 1; }
  bool pos(int a) const { return (posBits >> a) & 1; }
  // The face code of an exit through axis a.
  int code(int a) const { return pos(a) ? 2 - a : 5 - a; }
};

// A voxel's box as (minimum x, y, z, maximum x) and (maximum x, y, z, minimum z).
inline __m128 voxelLow(const OctreeVoxel* v) { return _mm_loadu_ps(v->box); }
inline __m128 voxelHigh(const OctreeVoxel* v) {
  const __m128 b = _mm_loadu_ps(v->box + 2);  // minimum z, maximum x, y, z
  return _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 3, 2, 1));
}
inline bool lanesAll(__m128 m) { return (_mm_movemask_ps(m) & 7) == 7; }
inline __m128 boxLow(const float box[6]) { return _mm_loadu_ps(box); }
inline __m128 boxHigh(const float box[6]) {
  const __m128 b = _mm_loadu_ps(box + 2);
  return _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 3, 2, 1));
}

// RayBox of ray_ops.h: the slab distances per lane, and the same choices as its loop over the
// moving axes. That loop keeps the first axis whose near distance exceeds every earlier one
// (starting from -inf) and the smallest far distance (starting from +inf); a NaN distance fails
// both comparisons and is passed over. Here NaN and parallel lanes become -inf (near) and +inf
// (far), the extremes are taken across the lanes, and the entry axis is the first lane that holds
// the largest near distance; tin and tout are read from the lanes so chosen, bit for bit.
inline int rayBoxLanes(const float box[6], const RayLanes& r, float step, float& tin, float& tout,
                       Point3& entry) {
  const __m128 lo = boxLow(box), hi = boxHigh(box);
  // Parallel axes: the origin must lie in the closed slab.
  const int outside = _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(r.P, lo), _mm_cmpgt_ps(r.P, hi)));
  if (outside & ~r.nzBits & 7) return RAYBOX_MISS;
  const __m128 nearB = _mm_or_ps(_mm_and_ps(r.posMask, lo), _mm_andnot_ps(r.posMask, hi));
  const __m128 farB = _mm_or_ps(_mm_and_ps(r.posMask, hi), _mm_andnot_ps(r.posMask, lo));
  __m128 nearT = _mm_mul_ps(_mm_sub_ps(nearB, r.P), r.inv);
  __m128 farT = _mm_mul_ps(_mm_sub_ps(farB, r.P), r.inv);
  const __m128 inf = _mm_set1_ps(INFINITY), minusInf = _mm_set1_ps(-INFINITY);
  if (r.numericBoxes) {
    // Lanes 0..2 are never NaN (finite or infinite bounds less a finite origin, times finite
    // non-zero reciprocals); only lane 3 is set aside.
    nearT = _mm_or_ps(_mm_and_ps(r.nzMask, nearT), _mm_andnot_ps(r.nzMask, minusInf));
    farT = _mm_or_ps(_mm_and_ps(r.nzMask, farT), _mm_andnot_ps(r.nzMask, inf));
  } else {
    const __m128 nearUse = _mm_and_ps(r.nzMask, _mm_cmpord_ps(nearT, nearT));
    const __m128 farUse = _mm_and_ps(r.nzMask, _mm_cmpord_ps(farT, farT));
    nearT = _mm_or_ps(_mm_and_ps(nearUse, nearT), _mm_andnot_ps(nearUse, minusInf));
    farT = _mm_or_ps(_mm_and_ps(farUse, farT), _mm_andnot_ps(farUse, inf));
  }
  __m128 tn = _mm_max_ps(nearT, _mm_shuffle_ps(nearT, nearT, _MM_SHUFFLE(1, 0, 3, 2)));
  tn = _mm_max_ps(tn, _mm_shuffle_ps(tn, tn, _MM_SHUFFLE(2, 3, 0, 1)));
  __m128 tf = _mm_min_ps(farT, _mm_shuffle_ps(farT, farT, _MM_SHUFFLE(1, 0, 3, 2)));
  tf = _mm_min_ps(tf, _mm_shuffle_ps(tf, tf, _MM_SHUFFLE(2, 3, 0, 1)));
  // No lane above -inf: the loop chose no axis.
  if (!(_mm_cvtss_f32(tn) > -INFINITY)) return RAYBOX_MISS;
  // Equal values may differ in the sign of zero: the first lane holding each extreme decides.
  alignas(16) float nearL[4], farL[4];
  _mm_store_ps(nearL, nearT);
  _mm_store_ps(farL, farT);
  const int axis = __builtin_ctz(unsigned(_mm_movemask_ps(_mm_cmpeq_ps(nearT, tn))));
  const float tnear = nearL[axis];
  const float tfar = farL[__builtin_ctz(unsigned(_mm_movemask_ps(_mm_cmpeq_ps(farT, tf))))];
  if (tfar < MIN_HIT_T || tfar < tnear) return RAYBOX_MISS;
  tin = tnear;
  tout = tfar;
  alignas(16) float e[4];
  _mm_store_ps(e, _mm_add_ps(r.P, _mm_mul_ps(r.D, _mm_set1_ps(tnear))));
  e[axis] += r.pos(axis) ? step : -step;
  _mm_store_ps(e, _mm_min_ps(hi, _mm_max_ps(lo, _mm_load_ps(e))));
  entry = Point3(e[0], e[1], e[2]);
  return faceCode(axis, !r.pos(axis));
}

// Lane a alone.
alignas(16) constexpr uint32_t LANE_MASKS[3][4] = {
    {0xffffffffu, 0, 0, 0}, {0, 0xffffffffu, 0, 0}, {0, 0, 0xffffffffu, 0}};

// Child index (0..7) from the bits of "coordinate strictly greater than the centre" per axis.
constexpr int CHILD_OF_HIGH_BITS[8] = {2, 3, 0, 1, 6, 7, 4, 5};

// descend() of ray_ops.h.
inline const OctreeVoxel* descendLanes(OctreeVoxel* const* table, const OctreeVoxel* v,
                                       uint32_t& ref, __m128 p) {
  const __m128 half = _mm_set1_ps(0.5f);
  while (v->flags & VOXEL_SUBDIVIDED) {
    const __m128 lo = voxelLow(v), hi = voxelHigh(v);
    const __m128 c = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), half));
    const int k = CHILD_OF_HIGH_BITS[_mm_movemask_ps(_mm_cmpgt_ps(p, c)) & 7];
    ref = v->child[k];
    v = resolveVoxel(table, ref);
  }
  return v;
}

// The walk of one tree: its step (voxelEpsilon), its previous exit point (kept as
// coordinate x direction per lane, so that keepAhead is a maximum) and its face neighbours.
struct Stepper {
  OctreeVoxel* const* table;
  const uint32_t* ropes;
  const RayLanes& ray;
  __m128 stepDir;      // step x dir per lane (VoxelExit adds lane a of it for an exit through a)
  __m128 fromDir;      // the previous exit point times dir (RaySlab::behind at the start)
  __m128 stepLane[3];  // lane a of stepDir alone

  Stepper(OctreeVoxel* const* t, const uint32_t* r, const RayLanes& rl, float step)
      : table(t), ropes(r), ray(rl) {
    stepDir = _mm_mul_ps(_mm_set1_ps(step), rl.dir);
    for (int a = 0; a < 3; ++a)
      stepLane[a] = _mm_and_ps(
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(LANE_MASKS[a]))),
          stepDir);
    restart();
  }
  // A new walk: no exit point yet.
  void restart() { fromDir = _mm_set1_ps(-INFINITY); }

  // Locate(root, p).
  const OctreeVoxel* locate(const OctreeVoxel* root, const Point3& p, uint32_t& ref) const {
    const __m128 q = _mm_setr_ps(p.x, p.y, p.z, 0.0f);
    if (!lanesAll(_mm_and_ps(_mm_cmpge_ps(q, voxelLow(root)), _mm_cmple_ps(q, voxelHigh(root)))))
      return nullptr;
    ref = VOXEL_ROOT_REF;
    return descendLanes(table, root, ref, q);
  }

  // stepLeaf(table, ropes, leaf, ref, from, slab, step).
  const OctreeVoxel* step(const OctreeVoxel* leaf, uint32_t& ref) {
    const __m128 far = _mm_or_ps(_mm_and_ps(ray.posMask, voxelHigh(leaf)),
                                 _mm_andnot_ps(ray.posMask, voxelLow(leaf)));
    const __m128 d = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(far, ray.P), ray.inv), ray.exitPad);
    const float d0 = _mm_cvtss_f32(d);
    const float d1 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 1, 1, 1)));
    const float d2 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 2, 2, 2)));
    float best;
    const int axis = NearestAxis(d0, d1, d2, best);
    const int code = ray.codes[axis];
    __m128 exit = ray.P;
    if (code != RAYBOX_MISS)
      exit = _mm_add_ps(_mm_add_ps(ray.P, _mm_mul_ps(ray.D, _mm_set1_ps(best))), stepLane[axis]);
    fromDir = _mm_max_ps(fromDir, _mm_mul_ps(exit, ray.dir));
    exit = _mm_mul_ps(fromDir, ray.dir);
    if (code != RAYBOX_MISS && ref != VOXEL_NONE && ropes) {
      const uint32_t n = ropes[size_t(ref) * 6 + size_t(code)];
      if (n != VOXEL_NONE) {
        const OctreeVoxel* v = resolveVoxel(table, n);
        if (lanesAll(
                _mm_and_ps(_mm_cmpgt_ps(exit, voxelLow(v)), _mm_cmplt_ps(exit, voxelHigh(v))))) {
          ref = n;
          return descendLanes(table, v, ref, exit);
        }
      }
    }
    // LocateFrom: the first ancestor whose closed box holds the exit point, then down.
    for (uint32_t up = leaf->parent; up != VOXEL_NONE;) {
      const OctreeVoxel* v = resolveVoxel(table, up);
      if (lanesAll(_mm_and_ps(_mm_cmpge_ps(exit, voxelLow(v)), _mm_cmple_ps(exit, voxelHigh(v))))) {
        ref = up;
        return descendLanes(table, v, ref, exit);
      }
      up = v->parent;
    }
    return nullptr;
  }
};

#else  // no SSE: the steps of ray_ops.h as they are

struct RayLanes {
  RaySlab slab;
  bool numericBoxes = false;  // unused: the box tests of ray_ops.h handle every ray
  explicit RayLanes(const TraceRay& r) : slab(r) {}
  bool finite() const { return false; }
};

inline int rayBoxLanes(const float box[6], const RayLanes& r, float step, float& tin, float& tout,
                       Point3& entry) {
  return RayBox(box, r.slab, step, tin, tout, entry);
}

struct Stepper {
  OctreeVoxel* const* table;
  const uint32_t* ropes;
  const RayLanes& ray;
  float eps;
  Point3 from;
  Stepper(OctreeVoxel* const* t, const uint32_t* r, const RayLanes& rl, float step)
      : table(t), ropes(r), ray(rl), eps(step), from(rl.slab.behind) {}
  void restart() { from = ray.slab.behind; }
  const OctreeVoxel* locate(const OctreeVoxel* root, const Point3& p, uint32_t& ref) const {
    return Locate(table, root, p, ref);
  }
  const OctreeVoxel* step(const OctreeVoxel* leaf, uint32_t& ref) {
    return stepLeaf(table, ropes, leaf, ref, from, ray.slab, eps);
  }
};

#endif

}  // namespace veltra
