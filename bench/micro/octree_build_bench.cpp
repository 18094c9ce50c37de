// Octree build time and memory from 10 thousand to 4 million triangles: tessellated spheres and
// the Stanford bunny (glmark2-data, when installed) with up to three levels of midpoint
// subdivision, built on 1 and on 15 threads (the second argument; the build's result is the
// same for any thread count). Counters: triangles, octree memory (usedOctreeMemory, MB), the
// per-triangle traversal records (accel_MB), the octreeMemory setting, and the time per n log2 n.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "veltra_test/octree_scene.h"

namespace {

using namespace veltra;
using namespace veltra::octree_test;

// octreeMemory for a mesh: the default 40 MB, or about 100 bytes per triangle for large meshes
// (with 40 MB a 4-million-triangle object gets no subdivision plan at all).
int memoryFor(size_t tris) { return std::max<int>(40, int(tris * 100 / 1000000)); }

Mesh* bunny(int levels) {
  static std::map<int, std::unique_ptr<Mesh>> cache;
  auto& m = cache[levels];
  if (!m) {
    Mesh* b = levels == 0 ? loadObj(bunnyPath()) : bunny(levels - 1);
    if (!b) return nullptr;
    m.reset(levels == 0 ? b : subdivide(*b));
    if (levels == 0) fitMesh(*m, Point3(0, 0, -10), 4);
  }
  auto* copy = new Mesh();
  copy->verts = m->verts;
  copy->faces = m->faces;
  return copy;
}

void runBuild(benchmark::State& state, Mesh* mesh, int threads) {
  if (!mesh) {
    state.SkipWithError("mesh not available (glmark2-data not installed?)");
    return;
  }
  const size_t tris = mesh->faces.size();
  OctreeScene s(threads);
  s.r->rc.octreeMemory = memoryFor(tris);
  s.add(mesh);
  s.build(1, 1);
  int64_t used = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.octree->Free();
    delete s.octree;
    s.octree = new SceneOctree(s.r->view(), *s.r);
    s.r->octreeVoxelMemory = s.r->octreeListMemory = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.octree->Build());
    used = s.r->octreeVoxelMemory + s.r->octreeListMemory;
  }
  const double n = double(tris);
  state.counters["tris"] = n;
  state.counters["octree_MB"] = double(used) / 1e6;
  state.counters["accel_MB"] = double(s.octree->accelerationBytes()) / 1e6;
  state.counters["octreeMemory"] = s.r->rc.octreeMemory;
  state.counters["threads"] = threads;
  state.counters["ns_per_nlogn"] =
      benchmark::Counter(n * std::log2(n) * 1e-9 * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OctreeBuildSphere(benchmark::State& state) {
  const int stacks = int(state.range(0));
  runBuild(state, sphereMesh(Point3(0, 0, -10), 2, 2 * stacks, stacks), int(state.range(1)));
}
// 2 x slices x (stacks - 1) = 4 stacks (stacks - 1) triangles: about 10k, 100k, 1M and 4M.
BENCHMARK(BM_OctreeBuildSphere)
    ->ArgsProduct({{50, 158, 500, 1000}, {1, 15}})
    ->ArgNames({"stacks", "threads"})
    ->Unit(benchmark::kMillisecond);

void BM_OctreeBuildBunny(benchmark::State& state) {
  runBuild(state, bunny(int(state.range(0))), int(state.range(1)));
}
// 69,666 triangles, then 4x, 16x and 64x.
BENCHMARK(BM_OctreeBuildBunny)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 15}})
    ->ArgNames({"levels", "threads"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
