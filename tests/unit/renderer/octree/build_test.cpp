// Construction of the two-level octree: the overlap tests, the memory plan (leaf limits, no
// plan, exhausted budgets, refinement passes), the voxel epsilons, abort, and the memory
// accounting that ends in usedOctreeMemory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <type_traits>

#include "octree/overlap.h"
#include "state/renderer_alloc.h"
#include "veltra_test/octree_scene.h"

namespace veltra {
namespace {

using namespace octree_test;

// Leaves of a triangle octree, with their depths.
void forEachLeaf(const ObjectOctree* oo, const OctreeVoxel* v, int depth,
                 const std::function<void(const OctreeVoxel*, int)>& f) {
  if (v->subdivided()) {
    for (uint32_t c : v->child) forEachLeaf(oo, oo->voxel(c), depth + 1, f);
    return;
  }
  f(v, depth);
}

int deepestLeaf(const ObjectOctree* oo) {
  int d = 0;
  forEachLeaf(oo, &oo->root, 0, [&](const OctreeVoxel*, int depth) { d = std::max(d, depth); });
  return d;
}

// Every triangle is listed by some leaf.
bool everyTriangleReachable(const ObjectOctree* oo) {
  std::vector<char> seen(size_t(oo->lastTriangle + 1), 0);
  forEachLeaf(oo, &oo->root, 0, [&](const OctreeVoxel* v, int) {
    if (!v->hasList()) return;
    for (int i = 0; i <= v->count; ++i) seen[v->list()[i]] = 1;
  });
  return std::all_of(seen.begin(), seen.end(), [](char c) { return c != 0; });
}

Mesh* triangleSoup(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 10.0f), e(-0.3f, 0.3f);
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  for (int i = 0; i < n; ++i) {
    const Point3 c(u(rng), u(rng), -u(rng) - 5);
    for (int k = 0; k < 3; ++k) vs.push_back(c + Point3(e(rng), e(rng), e(rng)));
    fs.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  return makeMesh(vs, fs);
}

// Everything a build leaves for the traversal, as a sequence of words: per object its plan,
// budget and chunk counts, every voxel in tree order with its reference, box, flags, links and
// list, the packed leaf data and the face links; then the object level. Two builds are the same
// octree exactly when their dumps are equal. (The byte counters are left out: they add the
// heap's real block sizes, which depend on what the process allocated before.)
std::vector<uint32_t> dumpOctree(const OctreeScene& s) {
  std::vector<uint32_t> o;
  auto put = [&](auto x) {
    if constexpr (std::is_same_v<decltype(x), float>) {
      uint32_t u;
      std::memcpy(&u, &x, 4);
      o.push_back(u);
    } else {
      o.push_back(uint32_t(x));
    }
  };
  auto putVoxel = [&](uint32_t ref, const OctreeVoxel* v) {
    put(ref);
    put(v->parent);
    put(v->flags & VOXEL_LOW_FLAGS);
    put(v->count);
    for (float b : v->box) put(b);
    if (v->subdivided())
      for (uint32_t c : v->child) put(c);
  };
  const SceneOctree& so = *s.octree;
  for (const ObjectOctree* oo : so.objects) {
    if (!oo) {
      put(0xffffffffu);
      continue;
    }
    for (int64_t x : {int64_t(oo->tableIndex), int64_t(oo->maxDepth), int64_t(oo->estimatedDepth),
                      int64_t(oo->ObjectOctreeLimit), oo->account.budget,
                      int64_t(oo->account.exhausted), int64_t(oo->voxels.chunkCount()),
                      int64_t(oo->lists.chunkCount()), int64_t(oo->groupedLeaves)})
      put(x);
    put(oo->voxelEpsilon);
    std::function<void(uint32_t)> walk = [&](uint32_t ref) {
      const OctreeVoxel* v = oo->voxel(ref);
      putVoxel(ref, v);
      if (v->subdivided()) {
        for (uint32_t c : v->child) walk(c);
        return;
      }
      for (int c = 0; c < 6; ++c) put(oo->ropes[size_t(ref) * 6 + size_t(c)]);
      if (!v->hasList() || !v->list()) return;
      const uint32_t* list = v->list();
      o.insert(o.end(), list, list + v->count + 1);
      const auto* g = reinterpret_cast<const uint32_t*>(leafGroups(list, v->count));
      o.insert(o.end(), g, g + size_t(leafGroupCount(v->count)) * sizeof(BlockBounds) / 4);
      const auto* pl = reinterpret_cast<const uint32_t*>(leafPlanes(list, v->count));
      o.insert(o.end(), pl, pl + size_t(leafBlockCount(v->count)) * sizeof(PlaneBlock) / 4);
    };
    walk(VOXEL_ROOT_REF);
  }
  put(so.objectDepth);
  put(so.voxelEpsilon);
  put(so.objectVoxels.chunkCount());
  put(so.objectLists.chunkCount());
  std::function<void(uint32_t)> walkObjects = [&](uint32_t ref) {
    const OctreeVoxel* v = ref == VOXEL_ROOT_REF ? &so.root : so.objectVoxels.voxel(ref);
    putVoxel(ref, v);
    if (v->subdivided()) {
      for (uint32_t c : v->child) walkObjects(c);
    } else if (v->hasList() && v->list()) {
      o.insert(o.end(), v->list(), v->list() + v->count + 1);
    }
  };
  walkObjects(VOXEL_ROOT_REF);
  return o;
}

// Where two dumps first differ (for a readable failure), or "".
std::string firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (m.first == a.end() && m.second == b.end()) return "";
  const size_t at = size_t(m.first - a.begin());
  return "word " + std::to_string(at) + " of " + std::to_string(a.size()) + "/" +
         std::to_string(b.size()) + ": " +
         (m.first == a.end() ? std::string("end") : std::to_string(*m.first)) + " vs " +
         (m.second == b.end() ? std::string("end") : std::to_string(*m.second));
}

TEST(Overlap, TriangleAgainstVoxel) {
  const float box[6] = {0, 0, 0, 1, 1, 1};
  struct Case {
    Point3 a, b, c;
    int overlaps;
  } cases[] = {
      {{0.2f, 0.2f, 0.5f}, {0.8f, 0.2f, 0.5f}, {0.5f, 0.8f, 0.5f}, 1},  // inside
      {{2, 2, 2}, {3, 2, 2}, {2, 3, 2}, 0},                             // beyond the maxima
      {{-2, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}, {-1, 0.6f, 0.5f}, 0},        // below the minimum x
      {{-1, 0.5f, -1}, {2, 0.5f, -1}, {0.5f, 0.5f, 3}, 1},      // large, crossing, no vertex in
      {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}, 1},                 // on the face z = 0
      {{-1, -1, 1}, {3, -1, 1}, {-1, 3, 1}, 1},                 // on the face z = 1
      {{1.5f, -1, 0.5f}, {3, 0.5f, 0.5f}, {1.5f, 2, 0.5f}, 0},  // straddles x = 1 outside
      {{2.5f, 0.5f, 0.5f}, {0.5f, 2.5f, 0.5f}, {2.5f, 2.5f, 0.5f}, 0},  // passes the corner (1,1)
      {{1.4f, 0.4f, 0.5f}, {0.4f, 1.4f, 0.5f}, {1.4f, 1.4f, 0.5f}, 1},  // cuts the corner (1,1)
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(triangleVoxelOverlap(cases[i].a, cases[i].b, cases[i].c, box), cases[i].overlaps)
        << "case " << i;
}

TEST(Overlap, InstanceBoxAgainstVoxel) {
  const float a[6] = {0, 0, 0, 1, 1, 1};
  struct Case {
    Box3 b;
    int overlaps;
  } cases[] = {
      {Box3(Point3(0.2f, 0.2f, 0.2f), Point3(0.4f, 0.4f, 0.4f)), 1},  // inside
      {Box3(Point3(-1, -1, -1), Point3(2, 2, 2)), 1},                 // encloses
      {Box3(Point3(-1, 0.4f, 0.4f), Point3(2, 0.6f, 0.6f)), 1},  // a bar through, no corners in
      {Box3(Point3(2, 2, 2), Point3(3, 3, 3)), 0},
      {Box3(Point3(1, 0, 0), Point3(2, 1, 1)), 1},  // shares a face
      {Box3(Point3(2, 0, 0), Point3(3, 1, 1)), 0},  // apart along x only
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(boxBoxOverlap(a, cases[i].b), cases[i].overlaps) << "case " << i;
}

TEST(OctreeBuild, TriangleOnAVoxelFaceIsListedOnBothSides) {
  // Two triangles far apart force a split at x = 0 (the box centre); the third lies in x = 0.
  OctreeScene s;
  s.r->rc.trianglesPerVoxel = 1;
  Instance* inst = s.add(makeMesh({{-4, -1, -5},
                                   {-3, -1, -5},
                                   {-4, 1, -5},
                                   {4, -1, -6},
                                   {3, -1, -6},
                                   {4, 1, -6},
                                   {0, -0.5f, -5.2f},
                                   {0, 0.5f, -5.2f},
                                   {0, 0, -5.8f}},
                                  {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
  ASSERT_EQ(s.build(), 1);
  const ObjectOctree* oo = inst->objectOctree;
  ASSERT_TRUE(oo->root.subdivided());
  int lowSide = 0, highSide = 0;
  forEachLeaf(oo, &oo->root, 0, [&](const OctreeVoxel* v, int) {
    if (!v->hasList()) return;
    for (int i = 0; i <= v->count; ++i)
      if (v->list()[i] == 2) (v->box[3] <= 0.0f ? lowSide : highSide) += 1;
  });
  EXPECT_GT(lowSide, 0);
  EXPECT_GT(highSide, 0);
}

TEST(OctreeBuild, SmallObjectsKeepOneRootLeaf) {
  struct Case {
    int tris;
    int raytraceFlags;
    int subdivided;
  } cases[] = {
      {20, 0, 0},  // trianglesPerVoxel 20: N = 19 fits
      {21, 0, 0},  // N = 20 still fits
      {40, 0, 1},
      {10, RT_REFRACTS, 1},  // transparentTrianglesPerVoxel 8: N = 9 does not fit...
      {9, RT_REFLECTS, 0},   // ...N = 8 does
      {9, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* inst = s.add(triangleSoup(cases[i].tris, 1));
    inst->raytraceFlags = UBYTE(cases[i].raytraceFlags);
    ASSERT_EQ(s.build(), 1) << "case " << i;
    const ObjectOctree* oo = inst->objectOctree;
    const int limit = cases[i].raytraceFlags ? 8 : 20;
    if (cases[i].tris - 1 > limit) {
      EXPECT_EQ(oo->ObjectOctreeLimit, limit) << "case " << i;
    }
    EXPECT_EQ(oo->root.subdivided(), cases[i].subdivided != 0) << "case " << i;
    if (!cases[i].subdivided) {
      EXPECT_TRUE(oo->root.hasList()) << "case " << i;
      EXPECT_EQ(oo->root.count, cases[i].tris - 1) << "case " << i;
      for (int t = 0; t < cases[i].tris; ++t)
        EXPECT_EQ(oo->root.list()[t], uint32_t(t)) << "case " << i;
    }
    EXPECT_TRUE(everyTriangleReachable(oo)) << "case " << i;
  }
}

TEST(OctreeBuild, MemoryPlanFollowsTheBudget) {
  // octreeMemory holds the octree and its traversal data together (usedOctreeMemory counts
  // both). 130,000 triangles need about 8 MB as one root leaf: with 1 MB the plan fails and the
  // object keeps that leaf (the least any octree can be); 20,000 triangles fit 3 MB subdivided.
  struct Case {
    int octreeMemory;
    int tris;
    bool planFails;  // no triangle octree is subdivided
  } cases[] = {{1, 130000, true}, {40, 130000, false}, {3, 20000, false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    s.r->rc.octreeMemory = cases[i].octreeMemory;
    Instance* inst = s.add(triangleSoup(cases[i].tris, 2));
    ASSERT_EQ(s.build(), 1) << "case " << i;
    const ObjectOctree* oo = inst->objectOctree;
    EXPECT_EQ(oo->root.subdivided(), !cases[i].planFails) << "case " << i;
    const int64_t traversal = s.octree->accelerationBytes();
    EXPECT_GT(traversal, 48 * int64_t(cases[i].tris)) << "case " << i;
    const int64_t whole = s.r->octreeVoxelMemory + s.r->octreeListMemory + traversal;
    if (cases[i].planFails) {
      EXPECT_EQ(oo->maxDepth, -1) << "case " << i;
      EXPECT_EQ(oo->root.count, cases[i].tris - 1) << "case " << i;
    } else {
      // The voxel arena stays within the object's share, the whole within octreeMemory.
      EXPECT_LE(oo->account.voxelBytes + oo->account.headerBytes,
                oo->account.budget + int64_t(ARENA_CHUNK_BYTES))
          << "case " << i;
      EXPECT_LE(whole, int64_t(cases[i].octreeMemory) * 1000000) << "case " << i;
    }
    EXPECT_TRUE(everyTriangleReachable(oo)) << "case " << i;
    s.octree->Free();
    EXPECT_EQ(int64_t(s.r->rc.usedOctreeMemory), whole) << "case " << i;
  }
}

TEST(OctreeBuild, AGenerousBudgetBuildsThePlansOwnTree) {
  // Where octreeMemory does not bind, the tree is the memory plan's first one: the same for any
  // budget above what it needs.
  auto leaves = [](int memory) {
    OctreeScene s;
    s.r->rc.octreeMemory = memory;
    Instance* inst = s.add(triangleSoup(20000, 3));
    EXPECT_EQ(s.build(), 1);
    std::vector<std::pair<int, int>> out;  // (depth, entries) of every leaf in order
    forEachLeaf(inst->objectOctree, &inst->objectOctree->root, 0,
                [&](const OctreeVoxel* v, int depth) {
                  out.push_back({depth, v->count});
                });
    return out;
  };
  const auto reference = leaves(40);
  EXPECT_EQ(leaves(10), reference);
  EXPECT_EQ(leaves(10000), reference);
  EXPECT_NE(leaves(3), reference);  // 3 MB binds: a smaller tree
}

TEST(OctreeBuild, ABudgetNoTreeCanKeepBuildsThePlansTreeNotRootLeaves) {
  // 130,000 triangles take about 8 MB as one root leaf: with 5 MB no tree fits, so the plan's
  // own tree is kept (root leaves would be as far over the budget and far slower to trace), and
  // usedOctreeMemory says what it takes.
  OctreeScene s;
  s.r->rc.octreeMemory = 5;
  Instance* inst = s.add(triangleSoup(130000, 2));
  ASSERT_EQ(s.build(), 1);
  const ObjectOctree* oo = inst->objectOctree;
  EXPECT_TRUE(oo->root.subdivided());
  EXPECT_GT(oo->maxDepth, 0);
  EXPECT_TRUE(everyTriangleReachable(oo));
  const int64_t whole =
      s.r->octreeVoxelMemory + s.r->octreeListMemory + s.octree->accelerationBytes();
  EXPECT_GT(whole, int64_t(5) * 1000000);
  s.octree->Free();
  EXPECT_EQ(int64_t(s.r->rc.usedOctreeMemory), whole);
}

TEST(OctreeBuild, ExhaustedBudgetStillReachesEveryTriangle) {
  // A volume full of triangles needs more voxels than the surface estimate plans for.
  OctreeScene s;
  s.r->rc.octreeMemory = 3;
  Instance* inst = s.add(triangleSoup(20000, 3));
  ASSERT_EQ(s.build(), 1);
  const ObjectOctree* oo = inst->objectOctree;
  EXPECT_EQ(oo->account.exhausted, 1);
  EXPECT_TRUE(everyTriangleReachable(oo));
  RayHit out;
  for (int k = 0; k < 40; ++k) {
    const TraceRay ray = OctreeScene::ray(Point3(0.25f * k, 5, 0), Point3(0.01f * k, 0, -1));
    const Instance* bi = nullptr;
    int face = -1;
    float t = 0;
    const int want = bruteForceNearest(s, ray, bi, face, t);
    ASSERT_EQ(s.nearest(ray, out), want) << "ray " << k;
    if (want) {
      EXPECT_EQ(out.face, face) << "ray " << k;
    }
  }
}

TEST(OctreeBuild, RefinementPassesDeepenOverfullObjects) {
  OctreeScene s;
  Instance* inst = s.add(sphereMesh(Point3(0, 0, -10), 2, 400, 200));
  ASSERT_EQ(s.build(), 1);
  const ObjectOctree* oo = inst->objectOctree;
  EXPECT_GE(oo->estimatedDepth, 4);
  EXPECT_GT(oo->maxDepth, 4);      // the first pass stops at depth 4
  EXPECT_LE(oo->maxDepth, 4 + 5);  // at most five refinement passes
  EXPECT_GT(deepestLeaf(oo), 4);
  EXPECT_TRUE(everyTriangleReachable(oo));
}

TEST(OctreeBuild, TestNewOctreeAbbruchStopsChildrenThatKeepEverything) {
  // Thirty copies of a large triangle in the plane x = 0, the centre plane of the object's
  // box: every child touches all thirty. With the switch on, a pass never splits such a child,
  // so the tree grows by one level per pass (the first and at most five refinements); without
  // it the first pass alone reaches the planned depth and the refinements go on from there.
  std::vector<std::array<int, 3>> fs(30, std::array<int, 3>{0, 1, 2});
  int depth[2] = {0, 0};
  for (int on = 0; on <= 1; ++on) {
    OctreeScene s;
    s.r->rc.testNewOctreeAbbruch = on;
    Instance* inst = s.add(makeMesh({{0, -5, -15}, {0, 5, -15}, {0, 0, -5}}, fs));
    ASSERT_EQ(s.build(), 1);
    const ObjectOctree* oo = inst->objectOctree;
    ASSERT_TRUE(oo->root.subdivided());
    EXPECT_TRUE(everyTriangleReachable(oo));
    depth[on] = deepestLeaf(oo);
  }
  EXPECT_LE(depth[1], 1 + 5);
  EXPECT_GT(depth[0], depth[1]);
}

TEST(OctreeBuild, VoxelEpsilonIsHalfTheSmallestNonZeroLeafEdge) {
  struct Case {
    Mesh* mesh;
    int trianglesPerVoxel;
    float epsilon;
  } cases[] = {
      // A flat grid whose box has no depth: the epsilon comes from x and y.
      {gridMesh(Point3(0, 0, -5), Point3(8, 0, 0), Point3(0, 4, 0), 16, 16), 20, 0.0f},
      // A single root leaf of a unit box grown by the 0.1 margin.
      {makeMesh({{0, 0, -5}, {1, 0, -5}, {0, 1, -6}}, {{0, 1, 2}}), 20, 0.6f},
      // A single triangle that is a point: no non-zero edge at all.
      {makeMesh({{0, 0, -5}, {0, 0, -5}, {0, 0, -5}}, {{0, 1, 2}}), 20, 0.05f},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    s.r->rc.trianglesPerVoxel = cases[i].trianglesPerVoxel;
    Instance* inst = s.add(cases[i].mesh);
    if (i == 0) inst->worldBox.pmin.z = inst->worldBox.pmax.z = -5.0f;
    ASSERT_EQ(s.build(), 1) << "case " << i;
    const ObjectOctree* oo = inst->objectOctree;
    if (i == 0) {
      float smallest = 1e9f;
      forEachLeaf(oo, &oo->root, 0, [&](const OctreeVoxel* v, int) {
        smallest = std::min({smallest, v->box[3] - v->box[0], v->box[4] - v->box[1]});
      });
      EXPECT_EQ(oo->smallestEdge[2], 0.0f) << "case " << i;
      EXPECT_FLOAT_EQ(oo->voxelEpsilon, 0.5f * smallest) << "case " << i;
    } else {
      EXPECT_NEAR(oo->voxelEpsilon, cases[i].epsilon, 1e-6f) << "case " << i;
    }
  }
}

TEST(OctreeBuild, ObjectLevelListsOverlappingInstances) {
  OctreeScene s;
  s.r->rc.objectsPerVoxel = 1;
  for (int k = 0; k < 8; ++k)
    s.add(sphereMesh(Point3(float(k % 4) * 3, float(k / 4) * 3, -10), 1, 8, 4));
  ASSERT_EQ(s.build(), 1);
  const SceneOctree& o = *s.octree;
  ASSERT_TRUE(o.root.subdivided());
  // Every instance is listed in a leaf whose box overlaps its box, and the epsilon is half an edge.
  std::vector<int> listed(8, 0);
  std::function<void(const OctreeVoxel*)> walk = [&](const OctreeVoxel* v) {
    if (v->subdivided()) {
      for (uint32_t c : v->child) walk(o.objectVoxels.voxel(c));
      return;
    }
    if (!v->hasList()) return;
    for (int i = 0; i <= v->count; ++i) {
      const int idx = int(v->list()[i]);
      EXPECT_TRUE(boxBoxOverlap(v->box, s.instances[size_t(idx)]->worldBox));
      listed[size_t(idx)] = 1;
    }
  };
  walk(&o.root);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(listed[size_t(k)], 1) << "instance " << k;
  EXPECT_GT(o.voxelEpsilon, 0.0f);
  EXPECT_LT(o.voxelEpsilon, s.r->sceneBox.Width().x);
}

// A progress callback that records titles and answers stop after a number of calls.
class StopAfter : public RendProgressCallback {
 public:
  explicit StopAfter(int n) : left(n) {}
  void SetTitle(const char* t) override { titles.push_back(t ? t : ""); }
  int Progress(int, int) override { return --left >= 0 ? RENDPROG_CONTINUE : RENDPROG_ABORT; }
  int left;
  std::vector<std::string> titles;
};

TEST(OctreeBuild, AbortStopsTheBuildAndFreeReleasesEverything) {
  struct Case {
    int callsBeforeStop;
    int result;
  } cases[] = {{0, 0}, {3, 0}, {1000000, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    StopAfter progress(cases[i].callsBeforeStop);
    s.r->progress = &progress;
    for (int k = 0; k < 4; ++k) s.add(sphereMesh(Point3(3.0f * k, 0, -10), 1, 32, 16));
    EXPECT_EQ(s.build(), cases[i].result) << "case " << i;
    EXPECT_TRUE(std::find(progress.titles.begin(), progress.titles.end(), "Building Octree") !=
                progress.titles.end())
        << "case " << i;
    s.octree->Free();
    EXPECT_EQ(s.r->octreeVoxelMemory, 0) << "case " << i;
    EXPECT_EQ(s.r->octreeListMemory, 0) << "case " << i;
    for (auto& inst : s.instances) EXPECT_EQ(inst->objectOctree, nullptr) << "case " << i;
    for (ThreadRecord* t : s.r->threadRecords) EXPECT_EQ(t->bboxQueue, nullptr) << "case " << i;
    s.r->progress = nullptr;
  }
}

TEST(OctreeBuild, UsedOctreeMemoryIsTheSumOfAllChunksHeadersAndTraversalBlocks) {
  OctreeScene s;
  Instance* a = s.add(sphereMesh(Point3(0, 0, -10), 2, 64, 32));
  Instance* b = s.add(torusMesh(Point3(5, 0, -10), 2, 0.5f, 64, 32));
  s.add(makeMesh({{0, 0, -5}, {1, 0, -5}, {0, 1, -5}}, {{0, 1, 2}}));
  ASSERT_EQ(s.build(), 1);
  const SceneOctree& o = *s.octree;
  int64_t counted = o.objectAccount.used();
  for (const ObjectOctree* oo : o.objects) counted += oo->account.used();
  EXPECT_EQ(counted, s.r->octreeVoxelMemory + s.r->octreeListMemory);
  // The traversal data: the object level's face links, every object's packed leaves and links.
  int64_t traversal = int64_t(rendererBlockSize(o.objectRopeBlock));
  for (const ObjectOctree* oo : o.objects) {
    ASSERT_NE(oo->packedBlock, nullptr);
    ASSERT_NE(oo->ropeBlock, nullptr);
    traversal += int64_t(rendererBlockSize(oo->packedBlock) + rendererBlockSize(oo->ropeBlock));
  }
  EXPECT_EQ(o.accelerationBytes(), traversal);
  // The build's estimate of them (made before they exist) holds them, closely.
  int64_t needed = o.objectRopeBytes;
  for (ObjectOctree* oo : s.octree->objects) needed += oo->traversalBytesNeeded();
  EXPECT_GE(needed, traversal);
  EXPECT_LE(needed, traversal + 8192 * int64_t(o.objects.size()));
  counted += traversal;
  EXPECT_GE(a->objectOctree->account.voxelBytes, int64_t(ARENA_CHUNK_BYTES));
  EXPECT_GT(b->objectOctree->account.listBytes, 0);
  s.octree->Free();
  EXPECT_EQ(int64_t(s.r->rc.usedOctreeMemory), counted);
  EXPECT_EQ(s.r->octreeVoxelMemory + s.r->octreeListMemory, 0);
  s.octree->Free();  // a second Free does nothing
  EXPECT_EQ(int64_t(s.r->rc.usedOctreeMemory), counted);
}

TEST(OctreeBuild, AnyThreadCountBuildsTheSameOctree) {
  // Large objects share their triangle tests out to the job's threads; the octree must be the
  // one the single-threaded build makes, voxel for voxel, list for list, byte for byte of the
  // traversal data, and usedOctreeMemory the sum of what it holds. The cases cover the
  // first pass with refinements, a budget that binds (rebuilt smaller), an exhausted budget,
  // testNewOctreeAbbruch, transparent objects' own leaf limit, and several objects at once.
  struct Case {
    const char* name;
    int octreeMemory;
    int abbruch;
    std::function<void(OctreeScene&)> add;
  } cases[] = {
      {"refined sphere", 40, 0,
       [](OctreeScene& s) { s.add(sphereMesh(Point3(0, 0, -10), 2, 200, 100)); }},
      {"budget binds", 3, 0,
       [](OctreeScene& s) { s.add(sphereMesh(Point3(0, 0, -10), 2, 160, 80)); }},
      {"exhausted soup", 3, 0, [](OctreeScene& s) { s.add(triangleSoup(20000, 3)); }},
      {"abbruch", 40, 1,
       [](OctreeScene& s) { s.add(torusMesh(Point3(0, 0, -10), 2, 0.5f, 160, 64)); }},
      {"several objects", 40, 0,
       [](OctreeScene& s) {
         s.add(sphereMesh(Point3(-3, 0, -10), 2, 128, 64), "a");
         Instance* glass = s.add(triangleSoup(20000, 7), "glass");
         glass->raytraceFlags |= RT_REFRACTS;
         s.add(boxMesh(Point3(-1, -1, -12), Point3(1, 1, -11)), "small");
         s.add(teapotLikeMesh(Point3(3, 0, -10), 1, 400), "teapot");
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> reference;
    for (int threads : {1, 3, 8}) {
      OctreeScene s(threads);
      s.r->rc.octreeMemory = c.octreeMemory;
      s.r->rc.testNewOctreeAbbruch = c.abbruch;
      c.add(s);
      ASSERT_EQ(s.build(), 1) << c.name << ", " << threads << " threads";
      // One thread tests every triangle itself; more share the large objects' tests.
      EXPECT_EQ(s.octree->plannedEntries > 0, threads > 1) << c.name << ", " << threads;
      const std::vector<uint32_t> dump = dumpOctree(s);
      const int64_t whole =
          s.r->octreeVoxelMemory + s.r->octreeListMemory + s.octree->accelerationBytes();
      s.octree->Free();
      EXPECT_EQ(int64_t(s.r->rc.usedOctreeMemory), whole) << c.name << ", " << threads;
      EXPECT_EQ(s.r->octreeVoxelMemory + s.r->octreeListMemory, 0) << c.name << ", " << threads;
      if (threads == 1)
        reference = dump;
      else
        EXPECT_EQ(firstDifference(reference, dump), "") << c.name << ", " << threads << " threads";
    }
  }
}

TEST(OctreeBuild, TheBuildsScratchIsFreedBeforeTheRender) {
  // The triangle-level scratch lists and the threads' split plan serve the build alone: a
  // million-triangle object would otherwise carry tens of megabytes of them through the render.
  for (int threads : {1, 4}) {
    OctreeScene s(threads);
    s.add(sphereMesh(Point3(0, 0, -10), 2, 160, 80));
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(s.octree->plannedEntries > 0, threads > 1);
    EXPECT_EQ(s.octree->triScratch[0], nullptr) << threads;
    EXPECT_EQ(s.octree->triScratch[1], nullptr) << threads;
    EXPECT_EQ(s.octree->splitPlan.scratchBytes(), 0u) << threads;
    // The tree still answers.
    RayHit out;
    EXPECT_EQ(s.nearest(OctreeScene::ray(Point3(0, 0, 0), Point3(0, 0, -1)), out), 1) << threads;
  }
}

TEST(OctreeBuild, BadMeshesAreLeftOutWithoutHarm) {
  OctreeScene s;
  Instance* good = s.add(sphereMesh(Point3(0, 0, -10), 2, 16, 8));
  Instance* bad = s.add(makeMesh({{0, 0, -5}, {1, 0, -5}, {0, 1, -5}}, {{0, 1, 2}}));
  bad->mesh->faces[0].v[2] = 99;  // a vertex outside the mesh
  Instance* tiny = s.add(makeMesh({{0, 0, -5}, {1, 0, -5}}, {}));
  Instance* off = s.add(sphereMesh(Point3(5, 0, -10), 1, 8, 4));
  off->active = 0;
  ASSERT_EQ(s.build(), 1);
  EXPECT_NE(good->objectOctree, nullptr);
  EXPECT_EQ(bad->objectOctree, nullptr);
  EXPECT_EQ(tiny->objectOctree, nullptr);
  EXPECT_EQ(off->objectOctree, nullptr);
  RayHit out;
  EXPECT_EQ(s.nearest(OctreeScene::ray(Point3(0, 0, 0), Point3(0, 0, -1)), out), 1);
  EXPECT_EQ(out.instance, good);
}

}  // namespace
}  // namespace veltra
