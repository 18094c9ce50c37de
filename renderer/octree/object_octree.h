// The lower level of the scene octree: one triangle octree per render instance, over the
// instance's camera-space box, whose leaves list the instance's triangles.
//
// Created and built by SceneOctree::Build on the main thread; read-only while the workers
// trace. Besides the voxels and lists (counted against the octree memory), each object keeps a
// flat array with one 64-byte record per triangle (plane, projection and barycentric
// coefficients) so that the leaf loops of the traversal read one cache line per triangle and
// never touch the mesh; that array is reported as acceleration memory, apart from the octree
// counters.
#pragma once

#include <cstdint>

#include "host/geom.h"
#include "octree/octree_voxel.h"

namespace veltra {

class Instance;
class RaytraceRenderer;

// Per-triangle data of the traversal, derived from the camera-space mesh in Build.
struct alignas(64) TrianglePlane {
  float nx, ny, nz;  // the face normal (the mesh's face normal, camera space)
  float d;           // plane constant: N . p + d = 0 on the face
  float ax0, ay0;    // first vertex projected on the dominant plane (axes i0, i1)
  uint8_t i0, i1;    // projection axes, chosen exactly as BaryCoords chooses them
  uint8_t valid;     // 0: degenerate projection (BaryCoords answers (-1, -1, -1))
  uint8_t pad0;
  float pad1;
  // Barycentric coefficients of the projected point (px, py) = (x[i0] - ax0, x[i1] - ay0):
  // b1 ~ px * k1x + py * k1y, b2 ~ px * k2x + py * k2y. Used only as a conservative pre-test;
  // candidates that pass it are decided by BaryCoords itself.
  double k1x, k1y, k2x, k2y;
};
static_assert(sizeof(TrianglePlane) == 64, "one cache line per triangle");

class ObjectOctree {
 public:
  ObjectOctree(Instance* inst, RaytraceRenderer* renderer);
  ~ObjectOctree();
  ObjectOctree(const ObjectOctree&) = delete;
  ObjectOctree& operator=(const ObjectOctree&) = delete;

  // Frees the arenas, the root list and the triangle data (main thread).
  void release();
  // Fills the per-triangle records from the instance's camera-space mesh and face planes.
  void buildTrianglePlanes();

  // The voxel a reference names.
  const OctreeVoxel* voxel(uint32_t ref) const { return voxels.voxel(ref); }
  OctreeVoxel* voxelMut(uint32_t ref) { return voxels.voxel(ref); }

  Instance* instance = nullptr;
  RaytraceRenderer* renderer = nullptr;
  int tableIndex = -1;            // the instance's index in the instance table
  float voxelEpsilon = 0.05f;     // half the smallest non-zero leaf edge (the walk's step)
  Box3 box;                       // the instance's worldBox at build time
  OctreeVoxel root{};             // embedded root; its box is box
  VoxelArena voxels;              // 72-byte voxels, limited by account.budget
  VoxelArena lists;               // triangle index lists, not limited
  int maxDepth = -1;              // -1: the root is never subdivided
  OctreeAccount account;          // budget and byte counters of this object
  uint32_t* fullList = nullptr;   // the full triangle list 0..lastTriangle used for the build
  int lastTriangle = -1;          // the instance's last triangle index
  int16_t estimatedDepth = 0;     // depth of the memory estimate before clamping
  float smallestEdge[3] = {1e9f, 1e9f, 1e9f};  // smallest leaf edge along x, y, z
  int ObjectOctreeLimit = 0;      // triangles a leaf may hold
  uint32_t* rootList = nullptr;   // the root's own list block (rendererAlloc), or null

  // Traversal data.
  OctreeVoxel* const* table = nullptr;  // the voxel arena's chunk table (slot 0: root), set when built
  TrianglePlane* planes = nullptr;      // one record per triangle, cache-line aligned
  void* planeBlock = nullptr;           // the rendererAlloc block that holds planes
  int64_t planeBytes = 0;               // real size of planes
};

}  // namespace veltra
