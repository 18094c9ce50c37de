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
  int64_t dest[8];  // where the piece's entries of child k go in the level's list store
};

}  // namespace

void SplitPlan::clear() {
  nodes_.clear();
  starts_.clear();
  startEntries_ = 0;
}

void SplitPlan::release() {
  clear();
  nodes_ = std::vector<Node>();
  starts_ = std::vector<Item>();
  lists_ = std::vector<Buffer<uint32_t>>();
  bits_ = Buffer<uint8_t>();
}

size_t SplitPlan::scratchBytes() const {
  size_t n = nodes_.capacity() * sizeof(Node) + starts_.capacity() * sizeof(Item) + bits_.capacity;
  for (const Buffer<uint32_t>& b : lists_) n += b.capacity * sizeof(uint32_t);
  return n;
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
  std::vector<Piece> pieces;
  std::vector<int64_t> itemBits;  // where each item's bytes start
  for (size_t depth = 0; !level.empty(); ++depth) {
    size_t total = 0;
    itemBits.clear();
    pieces.clear();
    for (int i = 0; i < int(level.size()); ++i) {
      itemBits.push_back(int64_t(total));
      total += size_t(level[size_t(i)].entries);
      for (int b = 0; b < level[size_t(i)].entries; b += PIECE_ENTRIES) {
        Piece p{};
        p.item = i;
        p.begin = b;
        p.end = std::min(b + PIECE_ENTRIES, level[size_t(i)].entries);
        pieces.push_back(p);
      }
    }
    uint8_t* bits = bits_.reserve(std::max<size_t>(total, 1));

    // The overlap bits, and how many entries each child gets from each piece.
    workers.run(int(pieces.size()), [&](int pi) {
      Piece& p = pieces[size_t(pi)];
      const Item& it = level[size_t(p.item)];
      float cb[8][6];
      for (int k = 0; k < 8; ++k) childBox(it.box, k, cb[k]);
      uint8_t* out = bits + itemBits[size_t(p.item)];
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

    // Room for every child list, piece by piece in list order.
    int64_t listTotal = 0;
    for (Piece& p : pieces)
      for (int k = 0; k < 8; ++k) listTotal += p.count[k];
    if (lists_.size() <= depth) lists_.resize(depth + 1);
    uint32_t* store = lists_[depth].reserve(size_t(std::max<int64_t>(listTotal, 1)));
    int64_t offset = 0;
    next.clear();
    for (size_t pi = 0; pi < pieces.size();) {
      const Item& it = level[size_t(pieces[pi].item)];
      size_t pe = pi;
      while (pe < pieces.size() && pieces[pe].item == pieces[pi].item) ++pe;
      Node& node = nodes_[size_t(it.node)];
      for (int k = 0; k < 8; ++k) {
        node.list[k] = store + offset;
        node.count[k] = 0;
        for (size_t q = pi; q < pe; ++q) {
          pieces[q].dest[k] = offset;
          offset += pieces[q].count[k];
          node.count[k] += pieces[q].count[k];
        }
      }
      // The children the pass would split too, in order.
      for (int k = 0; k < 8; ++k) {
        const int n = nodes_[size_t(it.node)].count[k];
        if (!(n > limit && (!keepWholeChildren || n < it.entries) && it.depth + 1 <= maxDepth))
          continue;
        Item c{};
        c.node = int(nodes_.size());
        childBox(it.box, k, c.box);
        c.list = nodes_[size_t(it.node)].list[k];
        c.entries = n;
        c.depth = it.depth + 1;
        nodes_[size_t(it.node)].child[k] = c.node;
        nodes_.emplace_back();  // may move the nodes: node is not used after this
        next.push_back(c);
      }
      pi = pe;
    }

    // The child lists, each piece writing its own stretch of them.
    workers.run(int(pieces.size()), [&](int pi) {
      const Piece& p = pieces[size_t(pi)];
      const Item& it = level[size_t(p.item)];
      const uint8_t* in = bits + itemBits[size_t(p.item)];
      for (int k = 0; k < 8; ++k) {
        const unsigned bit = 1u << k;
        uint32_t* out = store + p.dest[k];
        for (int j = p.begin; j < p.end; ++j)
          if (in[j] & bit) *out++ = it.list[j];
      }
    });
    level.swap(next);
  }
}

}  // namespace veltra
