#include "octree/split_plan.h"

#include <algorithm>

#include "octree/build_workers.h"
#include "octree/octree_voxel.h"
#include "octree/overlap.h"

namespace veltra {
namespace {

// Entries one task classifies: large lists are cut into pieces, small ones are a piece each.
constexpr int PIECE_ENTRIES = 2048;

struct Piece {
  int item;
  int begin, end;
  int count[8];     // entries overlapping child k
  int64_t dest[8];  // where the piece's entries of child k go in the next level's lists, or -1
};

}  // namespace

void SplitPlan::clear() {
  nodes_.clear();
  starts_.clear();
  bits_.clear();
  startEntries_ = 0;
}

int SplitPlan::addStart(const float box[6], const uint32_t* list, int entries, int depth) {
  Item it{};
  it.node = int(nodes_.size());
  std::copy(box, box + 6, it.box);
  it.list = list;
  it.entries = entries;
  it.depth = depth;
  nodes_.emplace_back();
  starts_.push_back(it);
  startEntries_ += entries;
  return it.node;
}

void SplitPlan::compute(const Mesh& mesh, int limit, int maxDepth, bool keepWholeChildren,
                        BuildWorkers& workers) {
  std::vector<Item> level = starts_, next;
  std::vector<uint32_t> lists, nextLists;  // the lists of the level's children (not the starts)
  std::vector<Piece> pieces;
  while (!level.empty()) {
    size_t total = 0;
    for (const Item& it : level) total += size_t(it.entries);
    bits_.emplace_back(new uint8_t[std::max<size_t>(total, 1)]);
    uint8_t* bits = bits_.back().get();
    pieces.clear();
    for (int i = 0; i < int(level.size()); ++i) {
      nodes_[size_t(level[size_t(i)].node)].bits = bits;
      bits += level[size_t(i)].entries;
      for (int b = 0; b < level[size_t(i)].entries; b += PIECE_ENTRIES) {
        Piece p{};
        p.item = i;
        p.begin = b;
        p.end = std::min(b + PIECE_ENTRIES, level[size_t(i)].entries);
        pieces.push_back(p);
      }
    }

    // The overlap bits, and how many entries each child gets from each piece.
    workers.run(int(pieces.size()), [&](int pi) {
      Piece& p = pieces[size_t(pi)];
      const Item& it = level[size_t(p.item)];
      float cb[8][6];
      for (int k = 0; k < 8; ++k) childBox(it.box, k, cb[k]);
      uint8_t* out = const_cast<uint8_t*>(nodes_[size_t(it.node)].bits);
      for (int j = p.begin; j < p.end; ++j) {
        const Face& fc = mesh.faces[it.list[j]];
        const Point3& a = mesh.verts[fc.v[0]];
        const Point3& b = mesh.verts[fc.v[1]];
        const Point3& c = mesh.verts[fc.v[2]];
        unsigned m = 0;
        for (int k = 0; k < 8; ++k)
          if (triangleVoxelOverlap(a, b, c, cb[k])) {
            m |= 1u << k;
            ++p.count[k];
          }
        out[j] = uint8_t(m);
      }
    });

    // The children the pass would split too, in order, with room for their lists.
    next.clear();
    int64_t nextTotal = 0;
    for (size_t pi = 0; pi < pieces.size();) {
      const Item& it = level[size_t(pieces[pi].item)];
      size_t pe = pi;
      int n[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      while (pe < pieces.size() && pieces[pe].item == pieces[pi].item) {
        for (int k = 0; k < 8; ++k) n[k] += pieces[pe].count[k];
        ++pe;
      }
      int64_t offset[8];
      for (int k = 0; k < 8; ++k) {
        offset[k] = -1;
        if (!(n[k] > limit && (!keepWholeChildren || n[k] < it.entries) &&
              it.depth + 1 <= maxDepth))
          continue;
        Item c{};
        c.node = int(nodes_.size());
        nodes_.emplace_back();
        nodes_[size_t(it.node)].child[k] = c.node;
        childBox(it.box, k, c.box);
        c.list = nullptr;
        c.entries = n[k];
        c.depth = it.depth + 1;
        next.push_back(c);
        offset[k] = nextTotal;
        nextTotal += n[k];
      }
      for (; pi < pe; ++pi)
        for (int k = 0; k < 8; ++k) {
          pieces[pi].dest[k] = offset[k];
          if (offset[k] >= 0) offset[k] += pieces[pi].count[k];
        }
    }
    if (next.empty()) break;

    // The children's lists, each piece writing its own stretch of them.
    nextLists.resize(size_t(nextTotal));
    workers.run(int(pieces.size()), [&](int pi) {
      const Piece& p = pieces[size_t(pi)];
      const Item& it = level[size_t(p.item)];
      const uint8_t* in = nodes_[size_t(it.node)].bits;
      int64_t dest[8];
      std::copy(p.dest, p.dest + 8, dest);
      for (int k = 0; k < 8; ++k) {
        if (dest[k] < 0) continue;
        const unsigned bit = 1u << k;
        uint32_t* out = nextLists.data() + dest[k];
        for (int j = p.begin; j < p.end; ++j)
          if (in[j] & bit) *out++ = it.list[j];
      }
    });
    int64_t offset = 0;
    for (Item& c : next) {
      c.list = nextLists.data() + offset;
      offset += c.entries;
    }
    level.swap(next);
    lists.swap(nextLists);
  }
}

}  // namespace veltra
