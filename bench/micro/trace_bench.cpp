// Ray throughput of the octree on the peer scenes: for every pixel centre one primary
// nearest-hit ray (NearestHit) and, for each hit, one shadow ray to the scene's first light
// (ShadowQuery, no shadow generator), on one thread and on all threads. The rays are those of
// bench/scenes/embree_rays (same loader, same camera-space triangles), so its rate is directly
// comparable; bench/scenes/compare.sh runs both and prints the ratios.
//
// Scenes: $VELTRA_PEER_SCENES (default /tmp/peers/scenes, made by the peers' mkscenes.py);
// a missing scene is skipped. $VELTRA_TRACE_DIV divides the image size (default 1);
// $VELTRA_TRACE_ITERS fixes the number of iterations (for instruction counts under callgrind);
// $VELTRA_OCTREE_MEMORY sets octreeMemory in MB (default: the renderer's default, 40).
// The counter `answers` hashes every ray's answer (hit instance, face, t, point, shadow result):
// two builds answer alike exactly when it agrees.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "../scenes/peer_scene.h"
#include "veltra_test/octree_scene.h"

namespace {

using namespace veltra;
using namespace veltra::octree_test;

struct Counts {
  uint64_t primary = 0, hits = 0, shadow = 0, blocked = 0;
  uint64_t answers = 0;  // sum of a hash of every ray's answer (any thread order)
};

// A hash of one pixel's answers: the hit's instance, face, t and point, and the shadow result,
// so that two builds can be checked to answer exactly alike.
uint64_t answerHash(int x, int y, const RayHit* hit, int blocked) {
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return uint64_t(u);
  };
  uint64_t h = uint64_t(y) * 0x9e3779b97f4a7c15ull ^ uint64_t(x);
  auto mix = [&h](uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
  };
  if (hit) {
    mix(uint64_t(hit->instance->objectOctree->tableIndex));
    mix(uint64_t(hit->face));
    mix(bits(hit->t));
    mix(bits(hit->point.x) << 32 | bits(hit->point.y));
    mix(bits(hit->point.z));
    mix(uint64_t(blocked) + 2);
  }
  return h;
}

struct Loaded {
  peer::Scene peer;
  std::unique_ptr<OctreeScene> scene;
  int width = 0, height = 0;
};

std::string sceneDir() {
  const char* d = std::getenv("VELTRA_PEER_SCENES");
  return d ? d : "/tmp/peers/scenes";
}

int traceDiv() {
  const char* d = std::getenv("VELTRA_TRACE_DIV");
  return d ? std::max(1, std::atoi(d)) : 1;
}

// One octree per scene and thread count, built on first use.
Loaded* loaded(const std::string& name, int threads) {
  static std::map<std::pair<std::string, int>, std::unique_ptr<Loaded>> cache;
  auto& slot = cache[{name, threads}];
  if (slot) return slot.get();
  auto l = std::make_unique<Loaded>();
  std::string error;
  if (!peer::load(sceneDir() + "/" + name + ".json", l->peer, error)) return nullptr;
  l->scene = std::make_unique<OctreeScene>(threads);
  if (const char* m = std::getenv("VELTRA_OCTREE_MEMORY"))
    l->scene->r->rc.octreeMemory = std::max(1, std::atoi(m));
  for (const peer::Group& g : l->peer.groups) {
    std::vector<Point3> vs;
    vs.reserve(g.verts.size());
    for (const peer::Vec& v : g.verts) vs.push_back(Point3(v.x, v.y, v.z));
    std::vector<std::array<int, 3>> fs(g.tris.size() / 3);
    for (size_t t = 0; t < fs.size(); ++t)
      fs[t] = {int(g.tris[3 * t]), int(g.tris[3 * t + 1]), int(g.tris[3 * t + 2])};
    l->scene->add(makeMesh(vs, fs), g.name.c_str());
  }
  if (l->scene->build(1, 1) != 1) return nullptr;
  l->width = l->peer.width / traceDiv();
  l->height = l->peer.height / traceDiv();
  slot = std::move(l);
  return slot.get();
}

// One worker's rows; out of line so callgrind can count the tracing alone.
__attribute__((noinline)) void traceRows(Loaded& l, int thread, std::atomic<int>& nextRow,
                                         Counts& c) {
  SceneOctree* octree = l.scene->octree;
  const peer::Scene& sc = l.peer;
  const Point3 light(sc.lights[0].x, sc.lights[0].y, sc.lights[0].z);
  // The records are reused from ray to ray, as a renderer's per-thread scratch would be.
  TraceRay ray, shadow;
  RayHit hit;
  hit.threadIndex = thread;
  hit.depth = 0;
  for (int y; (y = nextRow.fetch_add(1)) < l.height;) {
    for (int x = 0; x < l.width; ++x) {
      const peer::Vec d = sc.direction(x * sc.width / l.width, y * sc.height / l.height);
      ray.P = Point3(0, 0, 0);
      ray.D = Point3(d.x, d.y, d.z);
      ++c.primary;
      if (!octree->NearestHit(ray, nullptr, hit)) {
        c.answers += answerHash(x, y, nullptr, 0);
        continue;
      }
      ++c.hits;
      const Point3 v = light - hit.point;
      const float dist = v.Length();
      shadow.P = hit.point;
      shadow.D = v / dist;
      AColor colour(1, 1, 1, 1);
      ++c.shadow;
      const int blocked = octree->ShadowQuery(nullptr, shadow, dist, colour, 0, hit, 0);
      c.blocked += uint64_t(blocked);
      c.answers += answerHash(x, y, &hit, blocked);
    }
  }
}

void BM_Trace(benchmark::State& state, std::string name, int threads) {
  Loaded* l = loaded(name, threads);
  if (!l) {
    state.SkipWithError(("scene " + name + " not found under " + sceneDir()).c_str());
    return;
  }
  Counts total;
  for (auto _ : state) {
    std::atomic<int> nextRow{0};
    std::vector<Counts> per(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
      pool.emplace_back([&, t] { traceRows(*l, t, nextRow, per[size_t(t)]); });
    traceRows(*l, 0, nextRow, per[0]);
    for (auto& t : pool) t.join();
    total = Counts();
    for (const Counts& c : per) {
      total.primary += c.primary;
      total.hits += c.hits;
      total.shadow += c.shadow;
      total.blocked += c.blocked;
      total.answers += c.answers;
    }
  }
  const double rays = double(total.primary + total.shadow);
  state.counters["rays_s"] =
      benchmark::Counter(rays * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["primary"] = double(total.primary);
  state.counters["hits"] = double(total.hits);
  state.counters["blocked"] = double(total.blocked);
  // The low 48 bits of the answer hash (exact in a double): equal in two builds that answer alike.
  state.counters["answers"] = double(total.answers & 0xffffffffffffull);
  state.counters["tris"] = double(l->peer.triangles());
  state.counters["octree_MB"] =
      double(l->scene->r->octreeVoxelMemory + l->scene->r->octreeListMemory) / 1e6;
  state.counters["accel_MB"] = double(l->scene->octree->accelerationBytes()) / 1e6;
}

const int registered = [] {
  const int all = std::max(1, int(std::thread::hardware_concurrency()));
  const char* iters = std::getenv("VELTRA_TRACE_ITERS");
  for (const char* name : {"shadows", "mirrors", "bigmesh"})
    for (int threads : {1, all}) {
      auto* b = benchmark::RegisterBenchmark(
          ("BM_Trace/" + std::string(name) + "/threads:" + std::to_string(threads)).c_str(),
          BM_Trace, std::string(name), threads);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (iters)
        b->Iterations(std::max(1, std::atoi(iters)));
      else
        b->MinTime(1.0);
    }
  return 0;
}();

}  // namespace
