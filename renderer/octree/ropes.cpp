#include <cstring>

#include "octree/ray_ops.h"
#include "state/renderer_alloc.h"

namespace veltra {
namespace {

// Whether voxel n lies across face (axis a, side maxSide, at plane) of v and covers that face.
bool coversFace(const OctreeVoxel* n, const OctreeVoxel* v, int a, bool maxSide, float plane) {
  if ((maxSide ? n->box[a] : n->box[a + 3]) != plane) return false;
  for (int b = 0; b < 3; ++b) {
    if (b == a) continue;
    if (n->box[b] > v->box[b] || n->box[b + 3] < v->box[b + 3]) return false;
  }
  return true;
}

// The smallest voxel (a leaf, or a subdivided voxel as large as v) across face code c of leaf v
// that covers the whole face, else VOXEL_NONE. It lies on the descent towards a point half an
// edge beyond the face centre, which lies inside any neighbour at least as large as v.
uint32_t faceNeighbour(OctreeVoxel* const* table, const OctreeVoxel* root, const OctreeVoxel* v,
                       int c) {
  const bool maxSide = c < 3;
  const int a = maxSide ? 2 - c : 5 - c;
  const float plane = maxSide ? v->box[a + 3] : v->box[a];
  const float edge = v->box[a + 3] - v->box[a];
  if (!(edge > 0.0f)) return VOXEL_NONE;
  Point3 q;
  for (int b = 0; b < 3; ++b) q[b] = v->box[b] + (v->box[b + 3] - v->box[b]) * 0.5f;
  q[a] = maxSide ? plane + edge * 0.5f : plane - edge * 0.5f;
  if (!root->contains(q)) return VOXEL_NONE;
  uint32_t found = VOXEL_NONE, ref = VOXEL_ROOT_REF;
  for (const OctreeVoxel* n = root;;) {
    if (n == v) return VOXEL_NONE;
    if (coversFace(n, v, a, maxSide, plane)) found = ref;
    if (!n->subdivided()) break;
    // One level down, as descend() chooses.
    const float cx = n->box[0] + (n->box[3] - n->box[0]) * 0.5f;
    const float cy = n->box[1] + (n->box[4] - n->box[1]) * 0.5f;
    const float cz = n->box[2] + (n->box[5] - n->box[2]) * 0.5f;
    ref = n->child[(q.x > cx ? 1 : 0) + (q.y > cy ? 0 : 2) + (q.z > cz ? 4 : 0)];
    n = resolveVoxel(table, ref);
  }
  return found;
}

void fill(OctreeVoxel* const* table, const OctreeVoxel* root, const OctreeVoxel* v, uint32_t ref,
          uint32_t* ropes) {
  if (v->subdivided()) {
    for (uint32_t c : v->child) fill(table, root, resolveVoxel(table, c), c, ropes);
    return;
  }
  for (int c = 0; c < 6; ++c) ropes[size_t(ref) * 6 + size_t(c)] = faceNeighbour(table, root, v, c);
}

}  // namespace

uint32_t* buildRopes(const void* owner, OctreeVoxel* const* table, int chunks,
                     const OctreeVoxel* root, void*& block, int64_t& bytes) {
  const size_t slots = size_t(chunks + 1) << VOXEL_SLOT_BITS;
  const size_t size = slots * 6 * sizeof(uint32_t);
  rendererAlloc(owner, &block, size);
  auto* ropes = static_cast<uint32_t*>(block);
  std::memset(ropes, 0xff, size);
  fill(table, root, root, VOXEL_ROOT_REF, ropes);
  bytes += int64_t(rendererBlockSize(block));
  return ropes;
}

}  // namespace veltra
