// The voxel record of both octree levels and the bump arenas the voxels and their item lists come
// from.
//
// A voxel is 72 bytes on every platform: six floats of box, a 32-bit parent link, eight 32-bit
// child links, the flags, the item count and the low word of the item-list address. The links
// are voxel references (chunk number and slot) resolved through the owner's chunk table; the
// high bits of the list address live in the upper 24 bits of the flags word, so a voxel never
// needs 64-bit pointers and the memory plan (72 bytes per voxel) is the real size.
//
// Written only by the octree build on the main thread; read by every worker while it traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/geom.h"

namespace veltra {

// Flags of a voxel (low byte; bits 8..31 hold the high bits of the item-list address).
constexpr uint32_t VOXEL_CHILD_MASK = 0x0f;  // child number 1..8 within the parent, 0 for a root
constexpr uint32_t VOXEL_SUBDIVIDED = 0x10;  // the eight children exist
constexpr uint32_t VOXEL_HAS_LIST = 0x20;    // a leaf with an item list
constexpr uint32_t VOXEL_LOW_FLAGS = 0xff;

// Voxel references: (chunk << VOXEL_SLOT_BITS) | slot; chunk 0 slot 0 is the embedded root.
constexpr uint32_t VOXEL_NONE = 0xffffffffu;
constexpr int VOXEL_SLOT_BITS = 7;
constexpr uint32_t VOXEL_SLOT_MASK = (1u << VOXEL_SLOT_BITS) - 1;
constexpr uint32_t VOXEL_ROOT_REF = 0;

// Size of a voxel in the memory plan and in the voxel arenas.
constexpr int VOXEL_BYTES = 72;
// Size of an arena chunk (voxel arenas always use it; list arenas for blocks up to 8192 bytes).
constexpr size_t ARENA_CHUNK_BYTES = 8192;
// Size of an extra chunk header.
constexpr size_t ARENA_HEADER_BYTES = 16;

struct OctreeVoxel {
  float box[6];       // minimum x, y, z, then maximum x, y, z (camera space)
  uint32_t parent;    // reference of the parent voxel, VOXEL_NONE for a root
  uint32_t child[8];  // references of the eight children while subdivided
  uint32_t flags;     // VOXEL_* bits in the low byte, high list-address bits above
  int32_t count;      // index of the last list entry (entries - 1); 0 for an empty leaf
  uint32_t listLow;   // low 32 bits of the item-list address

  // The item list (triangle indices, or object-table indices on the object level), or null.
  uint32_t* list() const {
    return reinterpret_cast<uint32_t*>((uint64_t(flags >> 8) << 32) | uint64_t(listLow));
  }
  void setList(uint32_t* items) {
    const uint64_t a = reinterpret_cast<uint64_t>(items);
    assert1((a >> 56) == 0);
    listLow = uint32_t(a);
    flags = (flags & VOXEL_LOW_FLAGS) | (uint32_t(a >> 32) << 8);
  }
  void setLowFlags(uint32_t low) { flags = (flags & ~VOXEL_LOW_FLAGS) | (low & VOXEL_LOW_FLAGS); }
  bool subdivided() const { return (flags & VOXEL_SUBDIVIDED) != 0; }
  bool hasList() const { return (flags & VOXEL_HAS_LIST) != 0; }
  int childNumber() const { return int(flags & VOXEL_CHILD_MASK); }

  Box3 box3() const { return Box3(Point3(box[0], box[1], box[2]), Point3(box[3], box[4], box[5])); }
  void setBox(const float b[6]) {
    for (int k = 0; k < 6; ++k) box[k] = b[k];
  }
  // Closed-box containment.
  bool contains(const Point3& p) const {
    return p.x >= box[0] && p.x <= box[3] && p.y >= box[1] && p.y <= box[4] && p.z >= box[2] &&
           p.z <= box[5];
  }
};
static_assert(sizeof(OctreeVoxel) == VOXEL_BYTES, "a voxel is 72 bytes");

// Index (0..7) of the child on the given sides: child numbers 1..8 run
// (low x, high y, low z), (high x, high y, low z), (low x, low y, low z), (high x, low y, low z),
// then the same four with high z.
inline int childIndex(bool highX, bool highY, bool highZ) {
  return (highX ? 1 : 0) + (highY ? 0 : 2) + (highZ ? 4 : 0);
}

// The box of child index k (0..7) of a parent box: the halves [minimum, centre] and
// [centre, maximum] with centre = minimum + (maximum - minimum) * 0.5.
inline void childBox(const float parent[6], int k, float out[6]) {
  for (int a = 0; a < 3; ++a) {
    const float c = parent[a] + (parent[a + 3] - parent[a]) * 0.5f;
    const bool high = a == 0 ? (k & 1) != 0 : a == 1 ? (k & 2) == 0 : (k & 4) != 0;
    out[a] = high ? c : parent[a];
    out[a + 3] = high ? parent[a + 3] : c;
  }
}

// Byte counters of one octree level (an ObjectOctree or the scene's object level) and its
// budget. The arenas add the real allocated size of every chunk and header they take.
struct OctreeAccount {
  int64_t budget = 0;       // bytes the voxel arena may grow to (with headers and lists)
  int64_t voxelBytes = 0;   // voxel chunks
  int64_t headerBytes = 0;  // extra chunk headers of both arenas
  int64_t listBytes = 0;    // index-list chunks and the root list block
  int exhausted = 0;        // the voxel arena failed to grow within the budget
  int64_t used() const { return voxelBytes + headerBytes + listBytes; }
};

// One chunk of an arena (the first is embedded in the arena, further ones hang off 16-byte
// headers): a block of size bytes of zeroed memory, used bytes taken from its start.
struct ArenaChunk {
  char* base = nullptr;
  uint32_t size = 0;
  uint32_t used = 0;
};
static_assert(sizeof(ArenaChunk) == ARENA_HEADER_BYTES, "a chunk header is 16 bytes");

// A bump arena. Voxel arenas hand out 72-byte voxels, are limited by the owner's budget and
// keep the chunk table that resolves voxel references; list arenas hand out index lists of any
// size and never fail. Blocks are never freed one by one; release() frees the whole arena.
class VoxelArena {
 public:
  enum Kind { VOXELS, LISTS };
  enum Level { OBJECT_LEVEL, TRIANGLE_LEVEL };

  VoxelArena() = default;
  VoxelArena(const VoxelArena&) = delete;
  VoxelArena& operator=(const VoxelArena&) = delete;
  ~VoxelArena() { release(); }

  // Binds the arena to its owner's counters and the renderer-wide counters (voxel chunks go to
  // the renderer's voxel counter, headers and list chunks to its list counter).
  void bind(const void* owner, OctreeAccount* account, Kind kind, Level level,
            int64_t* rendererVoxelBytes, int64_t* rendererListBytes);
  // Voxel arenas: the embedded root that reference VOXEL_ROOT_REF resolves to.
  void setRoot(OctreeVoxel* root);

  // A block of n bytes, or null when a voxel arena cannot grow within its budget (the
  // account's exhausted flag is then set).
  void* allocate(size_t n);
  // Voxel arenas: a zeroed voxel and its reference, or null.
  OctreeVoxel* allocateVoxel(uint32_t& ref);

  // Voxel arenas: the voxel a reference names.
  OctreeVoxel* voxel(uint32_t ref) const {
    return table_[ref >> VOXEL_SLOT_BITS] + (ref & VOXEL_SLOT_MASK);
  }
  // The chunk table (slot 0: the root) for fast resolution in the traversal.
  OctreeVoxel* const* table() const { return table_.data(); }

  // Frees every chunk and header and subtracts their sizes from the counters.
  void release();
  int chunkCount() const { return int(chunks_.size()); }

 private:
  bool appendChunk(size_t n);
  // First chunk (in chain order) whose free space is strictly larger than n, or -1.
  int firstFit(size_t n) const;
  void setFree(int chunk);

  const void* owner_ = nullptr;
  OctreeAccount* account_ = nullptr;
  Kind kind_ = LISTS;
  Level level_ = TRIANGLE_LEVEL;
  int64_t* rendererVoxelBytes_ = nullptr;
  int64_t* rendererListBytes_ = nullptr;

  ArenaChunk first_;                 // embedded first chunk
  std::vector<ArenaChunk*> chunks_;  // chain: &first_, then the extra headers
  std::vector<OctreeVoxel*> table_;  // voxel arenas: [0] root, [c + 1] chunk c
  std::vector<uint32_t> freeTree_;   // list arenas: max-tree of the chunks' free bytes
  int treeLeaves_ = 0;
};

}  // namespace veltra
