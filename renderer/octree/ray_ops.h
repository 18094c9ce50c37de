// The geometric steps of the octree traversal: ray against box (slab method), the exit point of
// a voxel, locating the leaf that holds a point (from the root, or climbing from a leaf), the
// ray-triangle intersection and the back-face test.
//
// All operate in the camera space of the pass, read only the octree and the instance, and run
// concurrently on every worker thread. The box and voxel steps use the ray's reciprocals and
// never divide.
#pragma once

#include <cmath>

#include "octree/octree_voxel.h"
#include "octree/ray.h"

namespace veltra {

class Instance;

// Face codes of RayBox and VoxelExit.
constexpr int FACE_MAX_Z = 0;
constexpr int FACE_MAX_Y = 1;
constexpr int FACE_MAX_X = 2;
constexpr int FACE_MIN_Z = 3;
constexpr int FACE_MIN_Y = 4;
constexpr int FACE_MIN_X = 5;
constexpr int RAYBOX_MISS = -1;

// Limits of the ray queries.
constexpr float PARALLEL_LIMIT = 0.00001f;   // |N . D| below it: the ray runs along the plane
constexpr float MIN_HIT_T = 1e-10f;          // nearest hits must lie beyond it
constexpr float SHADOW_T_MARGIN = 0.00001f;  // shadow occluders: (margin, distance - margin)
constexpr float NO_HIT_T = 1e30f;            // start value of the nearest distance

// The code of the face on the maximum (2 - axis) or minimum (5 - axis) side of an axis.
inline int faceCode(int axis, bool maxSide) { return maxSide ? 2 - axis : 5 - axis; }

// A ray prepared for many box and voxel tests: origin, direction and reciprocals, and for each
// axis the box index of the plane the ray enters (nearI) and leaves (farI). The traversal makes
// one per query; RayBox and VoxelExit of a TraceRay prepare one on the fly.
struct RaySlab {
  Point3 P, D;
  float inv[3];
  int nearI[3], farI[3];
  bool nz[3], pos[3];
  // For VoxelExit: the reciprocal, 0 on parallel axes, and a pad that is 0 on the others and
  // +inf on parallel axes, so that a parallel axis never gives the exit.
  float exitInv[3], exitPad[3];
  float dir[3];   // +1 or -1: the side the ray moves to on each axis
  Point3 behind;  // infinitely far back along every axis (+inf on parallel axes): a walk's
                  // previous exit point before it steps
  explicit RaySlab(const TraceRay& r) : P(r.P), D(r.D) {
    for (int a = 0; a < 3; ++a) {
      nz[a] = r.nonZero[a] != 0;
      pos[a] = nz[a] && r.positive[a] != 0;  // setup leaves the flag of a parallel axis stale
      inv[a] = r.invD[a];
      nearI[a] = pos[a] ? a : a + 3;
      farI[a] = pos[a] ? a + 3 : a;
      exitInv[a] = nz[a] ? inv[a] : 0.0f;
      exitPad[a] = nz[a] ? 0.0f : INFINITY;
      dir[a] = pos[a] ? 1.0f : -1.0f;
      behind[a] = pos[a] ? -INFINITY : INFINITY;
    }
  }
};

inline int RayBox(const float box[6], const RaySlab& r, float step, float& tin, float& tout,
                  Point3& entry) {
  float tn = -INFINITY, tf = INFINITY;
  int axis = -1;
  for (int a = 0; a < 3; ++a) {
    if (!r.nz[a]) {
      if (r.P[a] < box[a] || r.P[a] > box[a + 3]) return RAYBOX_MISS;
      continue;
    }
    const float nearT = (box[r.nearI[a]] - r.P[a]) * r.inv[a];
    const float farT = (box[r.farI[a]] - r.P[a]) * r.inv[a];
    if (nearT > tn) {
      tn = nearT;
      axis = a;
    }
    tf = farT < tf ? farT : tf;
  }
  if (axis < 0 || tf < MIN_HIT_T || tf < tn) return RAYBOX_MISS;
  tin = tn;
  tout = tf;
  entry = r.P + r.D * tn;
  entry[axis] += r.pos[axis] ? step : -step;
  // A ray that enters through an edge or a corner may compute the other coordinates of its entry
  // point just outside the box, and Locate would then find no leaf at all: the point is kept in
  // the closed box (a point already inside is left as it is).
  for (int a = 0; a < 3; ++a) {
    const float lo = box[a] > entry[a] ? box[a] : entry[a];
    entry[a] = lo > box[a + 3] ? box[a + 3] : lo;
  }
  return faceCode(axis, !r.pos[axis]);
}

// The axis of the nearest of three exit distances (the first on ties), with the distance.
inline int NearestAxis(float d0, float d1, float d2, float& best) {
  const bool y = d1 < d0;
  best = y ? d1 : d0;
  int axis = y ? 1 : 0;
  const bool z = d2 < best;
  best = z ? d2 : best;
  return z ? 2 : axis;
}

inline int VoxelExit(const float box[6], const RaySlab& r, float step, Point3& exit, float& t) {
  const float d0 = (box[r.farI[0]] - r.P.x) * r.exitInv[0] + r.exitPad[0];
  const float d1 = (box[r.farI[1]] - r.P.y) * r.exitInv[1] + r.exitPad[1];
  const float d2 = (box[r.farI[2]] - r.P.z) * r.exitInv[2] + r.exitPad[2];
  float best;
  const int axis = NearestAxis(d0, d1, d2, best);
  if (!r.nz[axis]) {
    exit = r.P;
    t = INFINITY;
    return RAYBOX_MISS;
  }
  t = best;
  exit.x = r.P.x + r.D.x * best;
  exit.y = r.P.y + r.D.y * best;
  exit.z = r.P.z + r.D.z * best;
  const float s = step * r.dir[axis];
  exit.x += axis == 0 ? s : 0.0f;
  exit.y += axis == 1 ? s : 0.0f;
  exit.z += axis == 2 ? s : 0.0f;
  return r.pos[axis] ? 2 - axis : 5 - axis;
}

// Slab test of the closed box against the ray. On a hit answers the entry face code with tin,
// tout and the entry point P + tin D moved by step along the entry axis into the box (and kept
// in the closed box); tin is negative when the origin lies inside. Ties between axes go to the
// earlier axis (x, y, z).
inline int RayBox(const float box[6], const TraceRay& ray, float step, float& tin, float& tout,
                  Point3& entry) {
  return RayBox(box, RaySlab(ray), step, tin, tout, entry);
}

// The point where the ray leaves the voxel box: the nearest exit plane over the non-parallel
// axes (ties to the earlier axis), moved by step along that axis out of the voxel. Answers the
// face code; t receives the exit distance.
inline int VoxelExit(const float box[6], const TraceRay& ray, float step, Point3& exit, float& t) {
  return VoxelExit(box, RaySlab(ray), step, exit, t);
}

// The voxel a reference names, through the chunk table of its arena.
inline const OctreeVoxel* resolveVoxel(OctreeVoxel* const* table, uint32_t ref) {
  return table[ref >> VOXEL_SLOT_BITS] + (ref & VOXEL_SLOT_MASK);
}

// Descends from v (reference ref) to the leaf holding p: the high side of an axis when the
// coordinate is strictly greater than the centre, else the low side. ref receives the leaf's
// reference.
inline const OctreeVoxel* descend(OctreeVoxel* const* table, const OctreeVoxel* v, uint32_t& ref,
                                  const Point3& p) {
  while (v->flags & VOXEL_SUBDIVIDED) {
    const float cx = v->box[0] + (v->box[3] - v->box[0]) * 0.5f;
    const float cy = v->box[1] + (v->box[4] - v->box[1]) * 0.5f;
    const float cz = v->box[2] + (v->box[5] - v->box[2]) * 0.5f;
    const int k = (p.x > cx ? 1 : 0) + (p.y > cy ? 0 : 2) + (p.z > cz ? 4 : 0);
    ref = v->child[k];
    v = resolveVoxel(table, ref);
  }
  return v;
}

// The leaf of the tree under root that holds p, or null when p lies outside the root box.
inline const OctreeVoxel* Locate(OctreeVoxel* const* table, const OctreeVoxel* root,
                                 const Point3& p, uint32_t& ref) {
  if (!root->contains(p)) return nullptr;
  ref = VOXEL_ROOT_REF;
  return descend(table, root, ref, p);
}
inline const OctreeVoxel* Locate(OctreeVoxel* const* table, const OctreeVoxel* root,
                                 const Point3& p) {
  uint32_t ref;
  return Locate(table, root, p, ref);
}

// The leaf holding p, found by climbing from the leaf's parent to the first voxel whose box
// holds p and descending from there; null when no ancestor holds p.
inline const OctreeVoxel* LocateFrom(OctreeVoxel* const* table, const OctreeVoxel* leaf,
                                     const Point3& p, uint32_t& found) {
  uint32_t ref = leaf->parent;
  while (ref != VOXEL_NONE) {
    const OctreeVoxel* v = resolveVoxel(table, ref);
    if (v->contains(p)) {
      found = ref;
      return descend(table, v, found, p);
    }
    ref = v->parent;
  }
  return nullptr;
}
inline const OctreeVoxel* LocateFrom(OctreeVoxel* const* table, const OctreeVoxel* leaf,
                                     const Point3& p) {
  uint32_t ref;
  return LocateFrom(table, leaf, p, ref);
}

// Face neighbours: for leaf reference r and face code c, ropes[r * 6 + c] names the smallest
// voxel across the face that covers the whole face (a leaf, or a subdivided voxel as large as
// the leaf), or VOXEL_NONE. Built once per tree (buildRopes). For a point strictly inside that
// neighbour, LocateFrom's climb stops at an ancestor of the neighbour, and its descent passes
// through the neighbour (the neighbour's interior meets no centre plane of its ancestors); so
// descending from the neighbour answers exactly what LocateFrom answers.
inline bool strictlyInside(const OctreeVoxel* v, const Point3& p) {
  return (p.x > v->box[0]) & (p.x < v->box[3]) & (p.y > v->box[1]) & (p.y < v->box[4]) &
         (p.z > v->box[2]) & (p.z < v->box[5]);
}

// Exit points never move backwards. VoxelExit computes every exit point afresh from the origin
// and steps it off the boundary along the exit axis only; where the ray leaves through an edge or
// a corner (a camera on two split planes does so at t = 0), the other coordinates stay exactly on
// their planes, or within rounding behind them, and LocateFrom (a coordinate on a centre plane
// goes to the low side) puts the point back into a leaf the ray is leaving. The next exit point
// then drops the earlier step, the walk alternates between the two side neighbours of the edge
// and is stopped as stuck before it reaches the leaf beyond. So each coordinate of an exit point
// is kept at least as far along the direction of travel as the walk's previous exit point. A
// coordinate that moves this way stays between the same two planes (it moves by less than half
// the smallest leaf edge, past a plane the ray has crossed), so a walk whose exit points all lie
// clear of the planes visits exactly the same leaves. A walk starts from RaySlab::behind: its
// first exit point is taken as it is.
inline void keepAhead(const RaySlab& r, const Point3& from, Point3& exit) {
  // dir is +1 or -1, so the products are exact; on a parallel axis from is +inf (behind) or the
  // origin's own coordinate, which is what the exit point holds there.
  for (int a = 0; a < 3; ++a) exit[a] = r.dir[a] * exit[a] < r.dir[a] * from[a] ? from[a] : exit[a];
}

// One step of a walk: from leaf (reference ref, VOXEL_NONE when unknown) to the leaf holding the
// exit point; null when the walk leaves the tree. ref becomes the next leaf's reference; from is
// the walk's previous exit point (see keepAhead) and becomes the exit point.
inline const OctreeVoxel* stepLeaf(OctreeVoxel* const* table, const uint32_t* ropes,
                                   const OctreeVoxel* leaf, uint32_t& ref, Point3& from,
                                   const RaySlab& ray, float step) {
  Point3 exit;
  float t;
  const int code = VoxelExit(leaf->box, ray, step, exit, t);
  keepAhead(ray, from, exit);
  from = exit;
  if (ropes && ref != VOXEL_NONE && code != RAYBOX_MISS) {
    const uint32_t n = ropes[size_t(ref) * 6 + size_t(code)];
    if (n != VOXEL_NONE) {
      const OctreeVoxel* v = resolveVoxel(table, n);
      if (strictlyInside(v, exit)) {
        ref = n;
        return descend(table, v, ref, exit);
      }
    }
  }
  return LocateFrom(table, leaf, exit, ref);
}

// The face-neighbour table of a tree (see stepLeaf): one entry per face of every voxel slot of
// the arena's chunk table (chunks + 1 tables of 128 slots), in a rendererAlloc block.
// Bytes of the face links buildRopes allocates for a voxel arena of chunks chunks.
inline int64_t ropeBlockBytes(int chunks) {
  return int64_t((size_t(chunks + 1) << VOXEL_SLOT_BITS) * 6 * sizeof(uint32_t));
}
uint32_t* buildRopes(const void* owner, OctreeVoxel* const* table, int chunks,
                     const OctreeVoxel* root, void*& block, int64_t& bytes);

// The ray against one triangle of the instance, read from the camera-space mesh and the face
// planes: 1 with t, the hit point and its barycentric coordinates, or 0 (the ray runs along the
// plane, t lies below the instance's hit epsilon, the point is outside the triangle, or a
// wire-frame instance is hit away from its edges).
int TriangleHit(const Instance* inst, const TraceRay& ray, int face, float& t, Point3& point,
                Point3& bary);

// Whether the face is back-facing toward dir (N . dir > 0, or <= 0 for a mirrored instance),
// answered only when back faces are culled for it: the frame culls back faces (backfaceCull:
// two-sided rendering is not forced), the node culls back faces and the face's material is not
// two-sided; 0 otherwise.
int BackFacing(const Instance* inst, int face, const Point3& dir, bool backfaceCull);

// Whether the face's material (or sub-material) is two-sided.
bool faceTwoSided(const Instance* inst, int face);
// Whether the face's material (or sub-material) lets light through: transparent, or the
// instance refracts by raytracing.
bool faceTransparentOrRefracting(const Instance* inst, int face);

}  // namespace veltra
