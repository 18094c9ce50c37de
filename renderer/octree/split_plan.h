// The child lists of the voxels one pass of the triangle-level build will split, worked out
// ahead on the build's threads.
//
// For every voxel the pass may split (the voxels it starts at, and below them every child that
// is full enough and not deeper than the pass's depth), the plan keeps the eight child lists:
// the voxel's entries that overlap each child's box, in list order. The pass itself still
// splits the voxels one by one in its own order, allocating voxels and lists as before, but
// copies each child list from the plan instead of testing the triangles: the tree, its lists
// and the order of every allocation stay those of the serial build, whatever the number of
// threads. A voxel the pass cannot split (the budget ran out) leaves its part unused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/mesh.h"

namespace veltra {

class BuildWorkers;

class SplitPlan {
 public:
  struct Node {
    int32_t child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // nodes of the children split too
    int32_t count[8] = {0, 0, 0, 0, 0, 0, 0, 0};          // entries of child k
    const uint32_t* list[8] = {};                         // the entries of child k
  };

  // Forgets every node (the scratch is kept for the next pass).
  void clear();
  // Forgets every node and frees the scratch.
  void release();
  // A voxel the pass splits first: its box, its list of entries triangle indices and its
  // depth. Answers the voxel's node. The list must stay unchanged until compute returns.
  int addStart(const float box[6], const uint32_t* list, int entries, int depth);
  int64_t startEntries() const { return startEntries_; }
  // Bytes of scratch the plan holds (kept from pass to pass until release).
  size_t scratchBytes() const;
  // Classifies the triangles of every start, and of every child the pass would split after
  // them: a child of n entries is split when n > limit, the voxel's depth + 1 <= maxDepth and,
  // with keepWholeChildren, n is smaller than its parent's entries.
  void compute(const Mesh& mesh, int limit, int maxDepth, bool keepWholeChildren,
               BuildWorkers& workers);
  const Node& node(int i) const { return nodes_[size_t(i)]; }

 private:
  struct Item {
    int node;
    float box[6];
    const uint32_t* list;
    int entries;
    int depth;
  };
  // A block of words or bytes that keeps its memory from pass to pass.
  template <typename T>
  struct Buffer {
    std::unique_ptr<T[]> data;
    size_t capacity = 0;
    T* reserve(size_t n) {
      if (n > capacity) {
        data.reset(new T[n]);
        capacity = n;
      }
      return data.get();
    }
  };
  std::vector<Node> nodes_;
  std::vector<Item> starts_;
  std::vector<Buffer<uint32_t>> lists_;  // the child lists of the voxels of each level
  Buffer<uint8_t> bits_;                 // per entry of a level: bit k = overlaps child k
  int64_t startEntries_ = 0;
};

}  // namespace veltra
