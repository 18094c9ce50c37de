/*
 * Holds one instance's triangle octree and turns its finished leaves into a compact form for ray
 * traversal. Voxels and build lists come from two arenas that share one memory account. Once the
 * tree is built, buildTrianglePlanes copies each leaf's indices, block bounds and plane data into
 * a single aligned block, points the leaf at its copy, then builds the ropes over the voxel table.
 * The size estimates use the same packed-size formula as the packing, so layout changes must go
 * through it.
 */
#include "octree/object_octree.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "octree/build_workers.h"
#include "octree/ray_ops.h"
#include "scene/instance.h"
#include "state/frame_state.h"
#include "state/renderer_alloc.h"

namespace veltra {
namespace {

// Triangles (or list entries) one task of the build's threads takes on.
constexpr int PARALLEL_TRIANGLES = 8192;

}  // namespace

ObjectOctree::ObjectOctree(Instance* inst, PassControl* c) : instance(inst), control(c) {
  box = inst->worldBox;
  const float b[6] = {box.pmin.x, box.pmin.y, box.pmin.z, box.pmax.x, box.pmax.y, box.pmax.z};
  root.setBox(b);
  root.parent = VOXEL_NONE;
  root.flags = 0;
  root.count = 0;
  root.listLow = 0;
  for (uint32_t& c : root.child) c = VOXEL_NONE;
  // An index, not a count: rootLeafBytes treats a negative value as a mesh without triangles.
  lastTriangle = inst->lastFace;
  voxels.bind(c, &account, VoxelArena::VOXELS, VoxelArena::TRIANGLE_LEVEL, &c->octreeVoxelMemory,
              &c->octreeListMemory);
  lists.bind(c, &account, VoxelArena::LISTS, VoxelArena::TRIANGLE_LEVEL, &c->octreeVoxelMemory,
             &c->octreeListMemory);
  // The root is a member of this object rather than an arena voxel, so the arena has to be told
  // where it is.
  voxels.setRoot(&root);
  table = voxels.table();
}

ObjectOctree::~ObjectOctree() { release(); }

void ObjectOctree::release() {
  voxels.release();
  lists.release();
  if (rootList) {
    // The size has to be read before the block is freed, and it leaves both the object's account
    // and the pass total.
    const int64_t s = int64_t(rendererBlockSize(rootList));
    account.listBytes -= s;
    control->octreeListMemory -= s;
    rendererFree(control, rootList);
    rootList = nullptr;
  }
  if (packedBlock) {
    rendererFree(control, packedBlock);
    packedBlock = nullptr;
  }
  if (ropeBlock) {
    rendererFree(control, ropeBlock);
    ropeBlock = nullptr;
    ropes = nullptr;
  }
  planeBytes = 0;
  table = voxels.table();
}

void ObjectOctree::buildTrianglePlanes(BuildWorkers* workers) {
  if (packedBlock) rendererFree(control, packedBlock);
  packedBlock = nullptr;
  if (ropeBlock) rendererFree(control, ropeBlock);
  ropeBlock = nullptr;
  planeBytes = 0;
  // Packing adds its block to planeBytes, so the reset comes before it; buildRopes is handed the
  // same counter afterwards.
  packLeaves(workers);
  table = voxels.table();
  ropes = buildRopes(control, table, voxels.chunkCount(), &root, ropeBlock, planeBytes);
}

namespace {

// The projection record of triangle f of a camera-space mesh: the same projection and the
// same double-precision terms as BaryCoords.
void trianglePlane(const Mesh* mesh, uint32_t f, TrianglePlane& tp) {
  const Face& fc = mesh->faces[f];
  const Point3& p0 = mesh->verts[fc.v[0]];
  const Point3& p1 = mesh->verts[fc.v[1]];
  const Point3& p2 = mesh->verts[fc.v[2]];
  const Point3 c = (p1 - p0) ^ (p2 - p0);
  int i0, i1;
  LargestProjectionAxes(c, i0, i1);
  const double x0 = p0[i0], y0 = p0[i1];
  const double bx = p1[i0] - x0, by = p1[i1] - y0;
  const double cx = p2[i0] - x0, cy = p2[i1] - y0;
  // Twice the signed area of the projected triangle. Zero means it projects to a line or a point
  // and has no inverse.
  const double det = bx * cy - by * cx;
  tp.i0 = uint8_t(i0);
  tp.i1 = uint8_t(i1);
  tp.ax0 = p0[i0];
  tp.ay0 = p0[i1];
  tp.valid = det != 0.0 && std::isfinite(det) ? 1 : 0;
  tp.pad = 0;
  const double inv = tp.valid ? 1.0 / det : 0.0;
  // The rows of the inverted edge matrix: k1 and k2 times the offset from p0 give the weights of
  // p1 and p2. For projected corners (0,0), (4,0), (0,2) det is 8, k1 = (0.25, 0) and k2 = (0,
  // 0.5); the point (2,1) gets weights 0.5 and 0.5, so it lies on the edge opposite p0.
  tp.k1x = cy * inv;
  tp.k1y = -cx * inv;
  tp.k2x = -by * inv;
  tp.k2y = bx * inv;
}

// Bytes of one packed leaf: its indices padded to 16 bytes, the block bounds, one plane per entry.
size_t packedSize(int entries) {
  // The leaf helpers take the last index, hence entries - 1. Five indices use 20 bytes and are
  // padded to 32.
  return ((size_t(entries) * 4 + 15) & ~size_t(15)) +
         size_t(leafGroupCount(entries - 1)) * sizeof(BlockBounds) +
         size_t(leafBlockCount(entries - 1)) * sizeof(PlaneBlock);
}

// The bounds of one block (lanes first .. first + 3 of the packed list dst of n entries, whose
// projection records are planes[0 .. 3]).
void blockBounds(const Instance* inst, const TrianglePlane* planes, const uint32_t* dst, int n,
                 int first, BlockBounds& g, int lane) {
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  bool open[3] = {false, false, false}, any = false, finite = true;
  const Mesh* mesh = inst->mesh;
  for (int i = first; i < first + 4 && i < n; ++i) {
    const TrianglePlane& tp = planes[i - first];
    if (!tp.valid) continue;  // BaryCoords answers (-1, -1, -1): never inside
    any = true;
    // The three axis numbers add up to 3, so this is the axis the projection drops. The inside
    // test ignores that coordinate, so the bounds must not reject a hit by it.
    open[3 - tp.i0 - tp.i1] = true;
    const Face& f = mesh->faces[dst[i]];
    for (int k = 0; k < 3; ++k) {
      const Point3& v = mesh->verts[f.v[k]];
      for (int a = 0; a < 3; ++a) {
        // Tracked separately because std::min and std::max would silently pass over a NaN vertex.
        finite = finite && std::isfinite(v[a]);
        lo[a] = std::min(lo[a], v[a]);
        hi[a] = std::max(hi[a], v[a]);
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (!any) {
      // Inverted bounds: a block without a usable triangle, or a lane past the end of the list,
      // contains no point.
      g.lo[a][lane] = INFINITY;
      g.hi[a][lane] = -INFINITY;
    } else if (open[a] || !finite) {
      g.lo[a][lane] = -INFINITY;
      g.hi[a][lane] = INFINITY;
    } else {
      // The margin grows with the coordinates to absorb rounding; the tiny constant keeps it above
      // zero when the bounds lie at 0.
      const float m = BLOCK_BOUNDS_MARGIN * std::max(std::fabs(lo[a]), std::fabs(hi[a])) + 1e-30f;
      g.lo[a][lane] = lo[a] - m;
      g.hi[a][lane] = hi[a] + m;
    }
  }
}

// Visits children in their stored order and skips leaves without a list. Sizing and packing both
// walk the tree this way, so their totals agree.
template <typename F>
void forEachListLeaf(ObjectOctree* oo, OctreeVoxel* v, const F& f) {
  if (v->subdivided()) {
    for (uint32_t c : v->child) forEachListLeaf(oo, oo->voxelMut(c), f);
    return;
  }
  if (v->hasList() && v->list()) f(v);
}

}  // namespace

int64_t ObjectOctree::traversalBytesNeeded() {
  size_t total = 0;
  forEachListLeaf(this, &root, [&](OctreeVoxel* v) { total += packedSize(v->count + 1); });
  // What the allocator may add: a few bytes on small blocks, whole pages on large ones.
  auto allotted = [](int64_t n) {
    // For example, 1000 bytes count as 1032, and 131072 bytes as 135168, which is 33 pages of
    // 4096.
    return n >= 131072 ? ((n + 16 + 4095) & ~int64_t(4095)) : n + 32;
  };
  int64_t bytes = total ? allotted(int64_t(total + 16)) : 0;
  bytes += allotted(ropeBlockBytes(voxels.chunkCount()));
  return bytes;
}

// The cost of leaving the whole mesh in one leaf: the plain index list, its packed copy and the 16
// bytes of alignment slack.
int64_t ObjectOctree::rootLeafBytes() const {
  if (lastTriangle < 0) return 0;
  const int64_t entries = int64_t(lastTriangle) + 1;
  return entries * 4 + int64_t(packedSize(int(entries))) + 16;
}

// Works in two walks: the first adds up the sizes for one allocation, the second fills it.
void ObjectOctree::packLeaves(BuildWorkers* workers) {
  coordScale = 0.0f;
  for (int a = 0; a < 3; ++a)
    coordScale = std::max(coordScale, std::max(std::fabs(box.pmin[a]), std::fabs(box.pmax[a])));
  size_t total = 0;
  groupedLeaves = false;
  mostLeafGroups = 0;
  forEachListLeaf(this, &root, [&](OctreeVoxel* v) {
    total += packedSize(v->count + 1);
    groupedLeaves = groupedLeaves || leafGroupCount(v->count) > 0;
    mostLeafGroups = std::max(mostLeafGroups, leafGroupCount(v->count));
  });
  if (total == 0) return;
  void* block = nullptr;
  // The extra 16 bytes leave room to move the start up to a 16-byte boundary.
  rendererAlloc(control, &block, total + 16);
  packedBlock = block;
  planeBytes += int64_t(rendererBlockSize(block));
  char* cursor =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  auto pack = [&](OctreeVoxel* v, char* cursor) {
    const int n = v->count + 1;
    const uint32_t* src = v->list();
    uint32_t* dst = reinterpret_cast<uint32_t*>(cursor);
    std::copy(src, src + n, dst);
    BlockBounds* groups = const_cast<BlockBounds*>(leafGroups(dst, v->count));
    PlaneBlock* blocks = const_cast<PlaneBlock*>(leafPlanes(dst, v->count));
    const int blockCount = leafBlockCount(v->count), groupCount = leafGroupCount(v->count);
    // Block by block: the projection records of its four triangles, its planes and its bounds.
    for (int bi = 0; bi < std::max(blockCount, groupCount * 4); ++bi) {
      TrianglePlane tp4[4] = {};
      for (int lane = 0; lane < 4; ++lane)
        if (bi * 4 + lane < n) trianglePlane(instance->mesh, dst[bi * 4 + lane], tp4[lane]);
      // Four blocks share a group: entry 21 is in block 5, so its bounds go to group 1, lane 1.
      // The loop runs on to the end of the last group so that its unused lanes get inverted bounds
      // too.
      if (groupCount > 0) blockBounds(instance, tp4, dst, n, bi * 4, groups[bi / 4], bi % 4);
      // Past the last block there are only bounds to fill; no plane storage exists there.
      if (bi >= blockCount) continue;
      PlaneBlock& b = blocks[bi];
      for (int lane = 0; lane < 4; ++lane) {
        const int i = bi * 4 + lane;
        const Point3 N = i < n ? instance->mesh->faceNormals[dst[i]] : Point3(0, 0, 0);
        b.nx[lane] = N.x;
        b.ny[lane] = N.y;
        b.nz[lane] = N.z;
        b.d[lane] = i < n ? instance->faceRecords[dst[i]].d : 0.0f;
        const TrianglePlane* tp = i < n ? &tp4[lane] : nullptr;
        // A degenerate projection keeps zero coefficients: never rejected, BaryCoords decides.
        const bool ok = tp && tp->valid;
        b.k1x[lane] = ok ? float(tp->k1x) : 0.0f;
        b.k1y[lane] = ok ? float(tp->k1y) : 0.0f;
        b.k2x[lane] = ok ? float(tp->k2x) : 0.0f;
        b.k2y[lane] = ok ? float(tp->k2y) : 0.0f;
        b.ax0[lane] = tp ? tp->ax0 : 0.0f;
        b.ay0[lane] = tp ? tp->ay0 : 0.0f;
        // Full-word masks for selecting lanes: i0 of 1 means x was dropped, i1 of 1 means z was.
        // With neither set it was y.
        b.dropX[lane] = tp && tp->i0 == 1 ? 0xffffffffu : 0u;
        b.dropZ[lane] = tp && tp->i1 == 1 ? 0xffffffffu : 0u;
      }
    }
    // From here the leaf reads its packed copy. Groups and planes are located from this pointer
    // and the count, so the indices cannot be moved without them.
    v->setList(dst);
  };
  // Under 8192 * 104 = 851968 bytes the calling thread packs alone.
  if (!workers || workers->threads() < 2 || total < size_t(PARALLEL_TRIANGLES) * 104) {
    forEachListLeaf(this, &root, [&](OctreeVoxel* v) {
      pack(v, cursor);
      cursor += packedSize(v->count + 1);
    });
    return;
  }
  // Every leaf's place in the block in tree order, then the leaves packed on the build's
  // threads, runs of about PARALLEL_TRIANGLES entries each (every leaf writes its own place).
  std::vector<std::pair<OctreeVoxel*, char*>> leaves;
  // Run r covers leaves runs[r] up to runs[r + 1]. Leaves of 5000, 4000 and 3000 entries give {0,
  // 2, 3}: the first two reach 9000 and close a run, the third forms its own.
  std::vector<int> runs{0};
  int entries = 0;
  forEachListLeaf(this, &root, [&](OctreeVoxel* v) {
    leaves.emplace_back(v, cursor);
    cursor += packedSize(v->count + 1);
    entries += v->count + 1;
    if (entries >= PARALLEL_TRIANGLES) {
      runs.push_back(int(leaves.size()));
      entries = 0;
    }
  });
  // Closes the last, shorter run, unless the final leaf has just closed one; a repeated boundary
  // would make an empty task.
  if (runs.back() != int(leaves.size())) runs.push_back(int(leaves.size()));
  // Returns only after all tasks have ended, so they may use the local vectors by reference.
  workers->run(int(runs.size()) - 1, [&](int r) {
    for (int i = runs[size_t(r)]; i < runs[size_t(r) + 1]; ++i)
      pack(leaves[size_t(i)].first, leaves[size_t(i)].second);
  });
}

}  // namespace veltra
