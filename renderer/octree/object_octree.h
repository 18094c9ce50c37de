// The lower level of the scene octree: one triangle octree per render instance, over the
// instance's camera-space box, whose leaves list the instance's triangles.
//
// Created and built by SceneOctree::Build on the main thread; read-only while the workers
// trace. Besides the voxels and lists (counted against the octree memory), each object keeps
// traversal data, reported as acceleration memory apart from the octree counters:
// - per leaf, a packed copy of its index list followed, for larger leaves, by the bounds of every
//   four blocks, and the planes (N, d) and barycentric pre-test data of the listed triangles in
//   list order, four to a block, so that the leaf loop reads them sequentially, tests four at a
//   time and skips blocks the ray cannot hit. After Build
//   every leaf's list pointer names that copy (the same indices in the same order).
#pragma once

#include <cstdint>

#include "host/geom.h"
#include "octree/octree_voxel.h"

namespace veltra {

class BuildWorkers;
class Instance;
class PassControl;

// Four listed triangles, lane by lane: their planes (N, d) and the data of a conservative
// barycentric pre-test. Blocks follow the leaf's packed index list; unused lanes of the last
// block hold a zero normal (which no ray can hit).
//
// Pre-test: with (px, py) = (h[i0] - ax0, h[i1] - ay0) the hit point projected on the
// triangle's dominant plane (the axes BaryCoords uses; i0 = y when x is dropped, else x;
// i1 = y when z is dropped, else z), b1 ~ px k1x + py k1y and b2 ~ px k2x + py k2y. A point is
// rejected only when a coordinate is negative, or their sum above 1, by more than a bound of the
// float rounding; BaryCoords decides every point that is not rejected.
struct alignas(16) PlaneBlock {
  float nx[4], ny[4], nz[4], d[4];
  float k1x[4], k1y[4], k2x[4], k2y[4];
  float ax0[4], ay0[4];
  uint32_t dropX[4], dropZ[4];  // all bits set when the projection drops x (z)
};

// Bounds of four consecutive plane blocks of a leaf, lane by lane: a box holding every point that
// the inside test (BaryCoords) can accept for any triangle of the block. That test looks only at
// the point's projection on the triangle's dominant plane, so the box is open (infinite) along
// every axis some triangle of the block drops, and a little larger than the triangles on the
// others. A block whose triangles no point can pass has an empty box (minimum +inf, maximum
// -inf). Leaves with more than GROUPED_LEAF_ENTRIES entries have one group per four blocks.
struct alignas(16) BlockBounds {
  float lo[3][4];  // minimum x, y, z of blocks 0..3
  float hi[3][4];  // maximum x, y, z
};
constexpr int GROUPED_LEAF_ENTRIES = 16;
// Relative growth of the bounded axes, far beyond the double rounding of BaryCoords.
constexpr float BLOCK_BOUNDS_MARGIN = 1e-5f;

inline int leafBlockCount(int count) { return (count + 1 + 3) / 4; }
inline int leafGroupCount(int count) {
  return count + 1 > GROUPED_LEAF_ENTRIES ? (leafBlockCount(count) + 3) / 4 : 0;
}

// The block bounds that follow a leaf's packed index list of count + 1 entries (none for small
// leaves), then its plane blocks.
inline const BlockBounds* leafGroups(const uint32_t* list, int count) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(list + count + 1);
  return reinterpret_cast<const BlockBounds*>((end + 15) & ~uintptr_t(15));
}
inline const PlaneBlock* leafPlanes(const uint32_t* list, int count) {
  return reinterpret_cast<const PlaneBlock*>(leafGroups(list, count) + leafGroupCount(count));
}

// Projection data of one triangle, derived from the camera-space mesh while the leaves are
// packed, four at a time, and copied into them (see PlaneBlock).
struct TrianglePlane {
  // Barycentric coefficients of the projected point (px, py) = (x[i0] - ax0, x[i1] - ay0):
  // b1 ~ px * k1x + py * k1y, b2 ~ px * k2x + py * k2y.
  double k1x, k1y, k2x, k2y;
  float ax0, ay0;  // first vertex projected on the dominant plane (axes i0, i1)
  uint8_t i0, i1;  // projection axes, chosen exactly as BaryCoords chooses them
  uint8_t valid;   // 0: degenerate projection (BaryCoords answers (-1, -1, -1))
  uint8_t pad;
};
static_assert(sizeof(TrianglePlane) == 48, "three records per two cache lines");

class ObjectOctree {
 public:
  // control: the pass whose octree memory counters the arenas add to.
  ObjectOctree(Instance* inst, PassControl* control);
  ~ObjectOctree();
  ObjectOctree(const ObjectOctree&) = delete;
  ObjectOctree& operator=(const ObjectOctree&) = delete;

  // Frees the arenas, the root list and the triangle data (main thread).
  void release();
  // Packs every leaf's list with the planes and projection data of its triangles (from the
  // instance's camera-space mesh and face planes), points the leaf at the packed copy and links
  // the leaves' faces. workers: the build's threads for large meshes, or null (the result is
  // the same).
  void buildTrianglePlanes(BuildWorkers* workers = nullptr);
  void packLeaves(BuildWorkers* workers = nullptr);
  // Bytes the traversal data of the tree as it stands will take, at most: the packed leaves and
  // the face links of every voxel slot, before they are allocated.
  int64_t traversalBytesNeeded();
  // The least any tree of this object takes: one root leaf holding every triangle, its list and
  // its traversal data.
  int64_t rootLeafBytes() const;

  // The voxel a reference names.
  const OctreeVoxel* voxel(uint32_t ref) const { return voxels.voxel(ref); }
  OctreeVoxel* voxelMut(uint32_t ref) { return voxels.voxel(ref); }

  Instance* instance = nullptr;
  PassControl* control = nullptr;
  int tableIndex = -1;           // the instance's index in the instance table
  float voxelEpsilon = 0.05f;    // half the smallest non-zero leaf edge (the walk's step)
  Box3 box;                      // the instance's worldBox at build time
  OctreeVoxel root{};            // embedded root; its box is box
  VoxelArena voxels;             // 72-byte voxels, limited by account.budget
  VoxelArena lists;              // triangle index lists, not limited
  int maxDepth = -1;             // -1: the root is never subdivided
  OctreeAccount account;         // budget and byte counters of this object
  uint32_t* fullList = nullptr;  // the full triangle list 0..lastTriangle used for the build
  int lastTriangle = -1;         // the instance's last triangle index
  int16_t estimatedDepth = 0;    // depth of the memory estimate before clamping
  float smallestEdge[3] = {1e9f, 1e9f, 1e9f};  // smallest leaf edge along x, y, z
  int ObjectOctreeLimit = 0;                   // triangles a leaf may hold
  uint32_t* rootList = nullptr;                // the root's own list block (rendererAlloc), or null

  // Traversal data.
  OctreeVoxel* const* table =
      nullptr;                  // the voxel arena's chunk table (slot 0: root), set when built
  void* packedBlock = nullptr;  // the packed leaf lists and planes (rendererAlloc)
  uint32_t* ropes = nullptr;    // face neighbours of the leaves (see stepLeaf)
  void* ropeBlock = nullptr;    // the rendererAlloc block that holds ropes
  int64_t planeBytes = 0;       // real size of the packed leaves and the face links
  float coordScale = 0.0f;      // largest coordinate magnitude of the box (block bounds)
  bool groupedLeaves = false;   // some leaf carries block bounds
  int mostLeafGroups = 0;       // the most block groups of any leaf
};

}  // namespace veltra
