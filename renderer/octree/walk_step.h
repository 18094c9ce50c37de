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
  __m128 P, D, inv, exitPad, dir, posMask;
  int nzBits, posBits;  // bit a: D[a] != 0, D[a] > 0
  __m128 px, py, pz, dx, dy, dz;  // broadcasts of the origin and direction
  __m128 sx, sy, sz;              // broadcasts of dir
  __m128 invx, invy, invz;        // broadcasts of the reciprocal
  __m128 absP, absInv;            // magnitudes, lanes 0..2
  int nearOff[3];                 // BlockBounds offset of the bound the ray enters (lo or hi)
  bool finite;                    // moves along every axis, finite origin and reciprocals
  explicit RayLanes(const TraceRay& r) {
    P = _mm_setr_ps(r.P.x, r.P.y, r.P.z, 0.0f);
    D = _mm_setr_ps(r.D.x, r.D.y, r.D.z, 0.0f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 nzMask = _mm_cmpneq_ps(D, zero);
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
    invx = _mm_shuffle_ps(inv, inv, 0x00);
    invy = _mm_shuffle_ps(inv, inv, 0x55);
    invz = _mm_shuffle_ps(inv, inv, 0xaa);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    absP = _mm_and_ps(P, absMask);
    absInv = _mm_and_ps(inv, absMask);
    for (int a = 0; a < 3; ++a) nearOff[a] = (posBits >> a) & 1 ? 0 : 12;
    // x - x is 0 exactly for finite x, NaN otherwise.
    const __m128 fin = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(P, P), zero), _mm_cmpeq_ps(_mm_sub_ps(inv, inv), zero));
    finite = nzBits == 7 && (_mm_movemask_ps(fin) & 7) == 7;
  }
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

// RayBox of ray_ops.h: the slab distances per lane, then the same comparisons per axis.
inline int rayBoxLanes(const float box[6], const RayLanes& r, float step, float& tin, float& tout,
                       Point3& entry) {
  const __m128 lo = boxLow(box), hi = boxHigh(box);
  // Parallel axes: the origin must lie in the closed slab.
  const int outside = _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(r.P, lo), _mm_cmpgt_ps(r.P, hi)));
  if (outside & ~r.nzBits & 7) return RAYBOX_MISS;
  const __m128 nearB = _mm_or_ps(_mm_and_ps(r.posMask, lo), _mm_andnot_ps(r.posMask, hi));
  const __m128 farB = _mm_or_ps(_mm_and_ps(r.posMask, hi), _mm_andnot_ps(r.posMask, lo));
  alignas(16) float nearT[4], farT[4];
  _mm_store_ps(nearT, _mm_mul_ps(_mm_sub_ps(nearB, r.P), r.inv));
  _mm_store_ps(farT, _mm_mul_ps(_mm_sub_ps(farB, r.P), r.inv));
  float tn = -INFINITY, tf = INFINITY;
  int axis = -1;
  for (int a = 0; a < 3; ++a) {
    if (!r.nz(a)) continue;
    if (nearT[a] > tn) {
      tn = nearT[a];
      axis = a;
    }
    tf = farT[a] < tf ? farT[a] : tf;
  }
  if (axis < 0 || tf < MIN_HIT_T || tf < tn) return RAYBOX_MISS;
  tin = tn;
  tout = tf;
  alignas(16) float e[4];
  _mm_store_ps(e, _mm_add_ps(r.P, _mm_mul_ps(r.D, _mm_set1_ps(tn))));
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
  __m128 stepDir;  // step x dir per lane (VoxelExit adds lane a of it for an exit through a)
  __m128 fromDir;  // the previous exit point times dir (RaySlab::behind at the start)

  Stepper(OctreeVoxel* const* t, const uint32_t* r, const RayLanes& rl, float step)
      : table(t), ropes(r), ray(rl) {
    stepDir = _mm_mul_ps(_mm_set1_ps(step), rl.dir);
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
    const bool y = d1 < d0;
    float best = y ? d1 : d0;
    int axis = y ? 1 : 0;
    const bool z = d2 < best;
    best = z ? d2 : best;
    axis = z ? 2 : axis;
    __m128 exit;
    int code = RAYBOX_MISS;
    if (ray.nz(axis)) {
      const __m128 lane = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(LANE_MASKS[axis])));
      exit = _mm_add_ps(_mm_add_ps(ray.P, _mm_mul_ps(ray.D, _mm_set1_ps(best))), _mm_and_ps(lane, stepDir));
      code = ray.code(axis);
    } else {
      exit = ray.P;
    }
    fromDir = _mm_max_ps(fromDir, _mm_mul_ps(exit, ray.dir));
    exit = _mm_mul_ps(fromDir, ray.dir);
    if (ropes && ref != VOXEL_NONE && code != RAYBOX_MISS) {
      const uint32_t n = ropes[size_t(ref) * 6 + size_t(code)];
      if (n != VOXEL_NONE) {
        const OctreeVoxel* v = resolveVoxel(table, n);
        if (lanesAll(_mm_and_ps(_mm_cmpgt_ps(exit, voxelLow(v)), _mm_cmplt_ps(exit, voxelHigh(v))))) {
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
  explicit RayLanes(const TraceRay& r) : slab(r) {}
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
