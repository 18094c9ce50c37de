/*
 * Carves voxels and lists out of large zeroed chunks by advancing a used count; memory goes back
 * only all at once, in release. An allocation asks firstFit for a chunk, lets appendChunk add one
 * if none fits, then records the smaller free space through setFree. Voxel arenas also keep a
 * table of chunk bases, numbered as in the voxel references. Block sizes are charged to the shared
 * account and the renderer's counters, and release takes them off again.
 */
#include <algorithm>
#include <cstring>

#include "octree/octree_voxel.h"
#include "state/renderer_alloc.h"

namespace veltra {

// Must run before the first allocation: the account and counters are kept as pointers,
// dereferenced untested, and must stay valid until release.
void VoxelArena::bind(const void* owner, OctreeAccount* account, Kind kind, Level level,
                      int64_t* rendererVoxelBytes, int64_t* rendererListBytes) {
  owner_ = owner;
  account_ = account;
  kind_ = kind;
  level_ = level;
  rendererVoxelBytes_ = rendererVoxelBytes;
  rendererListBytes_ = rendererListBytes;
}

void VoxelArena::setRoot(OctreeVoxel* root) {
  if (table_.empty())
    table_.push_back(root);
  else
    table_[0] = root;
}

void VoxelArena::setFree(int chunk) {
  if (kind_ != LISTS) return;
  // Grow the max-tree (a power-of-two number of leaves) when the chain outgrows it.
  if (chunk >= treeLeaves_) {
    int leaves = treeLeaves_ ? treeLeaves_ : 16;
    while (leaves <= chunk) leaves *= 2;
    // Node 1 is the root, node i has children 2i and 2i+1, and chunk c sits at leaves + c. Chunk
    // 16 outgrows 16 leaves, so the tree gets 64 entries and the chunk lands at 48.
    std::vector<uint32_t> tree(size_t(2 * leaves), 0u);
    for (int c = 0; c < int(chunks_.size()); ++c)
      tree[size_t(leaves + c)] = chunks_[size_t(c)]->size - chunks_[size_t(c)]->used;
    for (int i = leaves - 1; i >= 1; --i)
      tree[size_t(i)] = std::max(tree[size_t(2 * i)], tree[size_t(2 * i + 1)]);
    freeTree_.swap(tree);
    treeLeaves_ = leaves;
    return;
  }
  size_t i = size_t(treeLeaves_ + chunk);
  freeTree_[i] = chunks_[size_t(chunk)]->size - chunks_[size_t(chunk)]->used;
  for (i /= 2; i >= 1; i /= 2) freeTree_[i] = std::max(freeTree_[2 * i], freeTree_[2 * i + 1]);
}

int VoxelArena::firstFit(size_t n) const {
  if (chunks_.empty()) return -1;
  if (kind_ == VOXELS) {
    // Voxel arenas only ever hand out 72-byte blocks, so a chunk is left behind only once its
    // free space is at most 72 bytes: the last chunk is the first one that can fit.
    const ArenaChunk* c = chunks_.back();
    return size_t(c->size - c->used) > n ? int(chunks_.size()) - 1 : -1;
  }
  // List arenas: descend the max-tree to the leftmost chunk with more than n bytes free.
  if (size_t(freeTree_[1]) <= n) return -1;
  // The root exceeds n, so at each node at least one child does; if the left does not, the right
  // must.
  size_t i = 1;
  while (i < size_t(treeLeaves_)) i = size_t(freeTree_[2 * i]) > n ? 2 * i : 2 * i + 1;
  return int(i) - treeLeaves_;
}

bool VoxelArena::appendChunk(size_t n) {
  const bool firstChunk = chunks_.empty();
  size_t size = n < ARENA_CHUNK_BYTES + 1 ? ARENA_CHUNK_BYTES : n + 1000;
  if (kind_ == VOXELS && level_ == TRIANGLE_LEVEL) size = ARENA_CHUNK_BYTES;
  // Chunk numbers in references start at 1, because table slot 0 is the root's.
  if (kind_ == VOXELS && (size_t(chunks_.size()) + 1) >= (size_t(1) << (32 - VOXEL_SLOT_BITS))) {
    // The voxel references cannot name another chunk: treat it like an exhausted budget.
    account_->exhausted = 1;
    return false;
  }

  // The first chunk uses the header embedded in the arena and skips the budget test. chunks_ then
  // points into this object, so it must not be moved while it holds chunks.
  ArenaChunk* header = &first_;
  if (!firstChunk) {
    if (kind_ == VOXELS) {
      const int64_t extra = level_ == OBJECT_LEVEL ? int64_t(n) : int64_t(VOXEL_BYTES);
      if (account_->budget <
          account_->voxelBytes + account_->headerBytes + account_->listBytes + extra) {
        account_->exhausted = 1;
        return false;
      }
    }
    void* h = nullptr;
    rendererAlloc(owner_, &h, ARENA_HEADER_BYTES);
    std::memset(h, 0, ARENA_HEADER_BYTES);
    // Charge the size the allocator reports, not the one requested, since release subtracts that
    // same figure.
    const int64_t hs = int64_t(rendererBlockSize(h));
    account_->headerBytes += hs;
    *rendererListBytes_ += hs;
    header = static_cast<ArenaChunk*>(h);
  }

  void* block = nullptr;
  rendererAlloc(owner_, &block, size);
  std::memset(block, 0, size);
  const int64_t bs = int64_t(rendererBlockSize(block));
  if (kind_ == VOXELS) {
    account_->voxelBytes += bs;
    *rendererVoxelBytes_ += bs;
  } else {
    account_->listBytes += bs;
    *rendererListBytes_ += bs;
  }
  header->base = static_cast<char*>(block);
  header->size = uint32_t(size);
  header->used = 0;
  chunks_.push_back(header);
  if (kind_ == VOXELS) {
    if (table_.empty()) table_.push_back(nullptr);  // slot of the root, set by setRoot
    table_.push_back(reinterpret_cast<OctreeVoxel*>(header->base));
  }
  setFree(int(chunks_.size()) - 1);
  return true;
}

void* VoxelArena::allocate(size_t n) {
  int c = firstFit(n);
  if (c < 0) {
    if (!appendChunk(n)) return nullptr;
    // The new chunk is used without firstFit's strict test, so a request of exactly
    // ARENA_CHUNK_BYTES still fills it.
    c = int(chunks_.size()) - 1;
  }
  ArenaChunk* chunk = chunks_[size_t(c)];
  void* p = chunk->base + chunk->used;
  chunk->used += uint32_t(n);
  setFree(c);
  return p;
}

OctreeVoxel* VoxelArena::allocateVoxel(uint32_t& ref) {
  void* p = allocate(VOXEL_BYTES);
  if (!p) return nullptr;
  const ArenaChunk* chunk = chunks_.back();
  // used already includes this voxel: at 216 bytes with 72-byte voxels, the slot is (216 - 72) /
  // 72 = 2.
  const uint32_t slot = (chunk->used - VOXEL_BYTES) / VOXEL_BYTES;
  ref = (uint32_t(chunks_.size()) << VOXEL_SLOT_BITS) | slot;
  return static_cast<OctreeVoxel*>(p);
}

void VoxelArena::release() {
  for (size_t c = 0; c < chunks_.size(); ++c) {
    ArenaChunk* h = chunks_[c];
    const int64_t bs = int64_t(rendererBlockSize(h->base));
    if (kind_ == VOXELS) {
      account_->voxelBytes -= bs;
      *rendererVoxelBytes_ -= bs;
    } else {
      account_->listBytes -= bs;
      *rendererListBytes_ -= bs;
    }
    rendererFree(owner_, h->base);
    if (h != &first_) {
      const int64_t hs = int64_t(rendererBlockSize(h));
      account_->headerBytes -= hs;
      *rendererListBytes_ -= hs;
      rendererFree(owner_, h);
    }
  }
  chunks_.clear();
  first_ = ArenaChunk();
  // A non-null root pointer survives in slot 0, so the arena can be filled again without another
  // setRoot.
  OctreeVoxel* root = table_.empty() ? nullptr : table_[0];
  table_.clear();
  if (root) table_.push_back(root);
  freeTree_.clear();
  treeLeaves_ = 0;
}

}  // namespace veltra
