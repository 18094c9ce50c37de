// embree_rays: the Embree side of the octree comparison. Traces exactly the rays of the Veltra
// trace benchmark (bench/micro/trace_bench.cpp) on the same camera-space triangles: one primary
// nearest-hit ray per pixel centre (rtcIntersect1) and, for each hit, one shadow ray towards the
// scene's first light (rtcOccluded1). Single-ray calls, one BVH of medium build quality, threads
// over image rows.
//
//   embree_rays SCENE.json [--threads N] [--repeat R] [--div D]
//
// Prints "RESULT scene=... threads=N tris=... build_s=... primary=... hits=... shadow=...
// blocked=... render_s=... mrays_s=..." (render_s: the best of R runs).
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../peer_scene.h"

namespace {

// Each worker fills its own Counts and main adds them up after the joins, so plain integers are
// enough.
struct Counts {
  uint64_t primary = 0, hits = 0, shadow = 0, blocked = 0;
};

// What the workers share, read-only. Both sc and scene are borrowed from main and must outlive the
// threads; width and height are the traced size, after --div.
struct Job {
  const peer::Scene* sc;
  RTCScene scene;
  int width, height;
};

// One worker's rows; out of line so callgrind can count the tracing alone.
__attribute__((noinline)) void traceRows(const Job& job, std::atomic<int>& nextRow, Counts& c) {
  const peer::Scene& sc = *job.sc;
  // peer::load refuses a scene without lights, so index 0 exists.
  const peer::Vec L = sc.lights[0];
  // fetch_add gives each row to exactly one worker. A worker stops when it draws a row past the
  // end, so every repeat needs a fresh counter.
  for (int y; (y = nextRow.fetch_add(1)) < job.height;) {
    for (int x = 0; x < job.width; ++x) {
      // Maps the reduced image back to full-size pixels, multiplying before the integer division:
      // with widths 1920 and 960, x = 5 takes the direction of pixel 10.
      const peer::Vec d = sc.direction(x * sc.width / job.width, y * sc.height / job.height);
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      RTCRayHit rh;
      rh.ray.org_x = rh.ray.org_y = rh.ray.org_z = 0.0f;
      rh.ray.dir_x = d.x;
      rh.ray.dir_y = d.y;
      rh.ray.dir_z = d.z;
      rh.ray.tnear = 0.0f;
      rh.ray.tfar = std::numeric_limits<float>::infinity();
      rh.ray.time = 0;
      rh.ray.mask = ~0u;
      rh.ray.id = 0;
      rh.ray.flags = 0;
      // A miss leaves this value untouched, which is how the test after the call recognises one.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(job.scene, &ctx, &rh);
      ++c.primary;
      if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
      ++c.hits;
      // The ray starts at the origin, so direction times tfar, now the hit distance, is the hit
      // point.
      const peer::Vec p{d.x * rh.ray.tfar, d.y * rh.ray.tfar, d.z * rh.ray.tfar};
      peer::Vec to = peer::sub(L, p);
      const float dist = std::sqrt(peer::dot(to, to));
      to = {to.x / dist, to.y / dist, to.z / dist};
      RTCRay sr;
      sr.org_x = p.x;
      sr.org_y = p.y;
      sr.org_z = p.z;
      sr.dir_x = to.x;
      sr.dir_y = to.y;
      sr.dir_z = to.z;
      // Both ends are pulled in so that neither the surface just hit nor one at the light counts
      // as a blocker: for dist = 10 the ray covers 0.0001 to 9.999.
      sr.tnear = 1e-4f;
      sr.tfar = dist * (1 - 1e-4f);
      sr.time = 0;
      sr.mask = ~0u;
      sr.id = 0;
      sr.flags = 0;
      RTCIntersectContext sctx;
      rtcInitIntersectContext(&sctx);
      rtcOccluded1(job.scene, &sctx, &sr);
      ++c.shadow;
      // Embree reports an occluded ray by setting its tfar to minus infinity.
      if (sr.tfar == -std::numeric_limits<float>::infinity()) ++c.blocked;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: embree_rays SCENE.json [--threads N] [--repeat R] [--div D]\n");
    return 2;
  }
  int threads = int(std::thread::hardware_concurrency()), repeat = 3, div = 1;
  // Options are read in pairs; an unknown one, or a last one without a value, is passed over
  // silently.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--threads"))
      threads = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--repeat"))
      repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--div"))
      div = std::max(1, std::atoi(argv[i + 1]));
  }
  peer::Scene sc;
  std::string error;
  if (!peer::load(argv[1], sc, error)) {
    std::fprintf(stderr, "embree_rays: %s\n", error.c_str());
    return 1;
  }
  // Sets the threads Embree builds with; the tracing threads are started separately below.
  const std::string cfg = "threads=" + std::to_string(threads);
  RTCDevice dev = rtcNewDevice(cfg.c_str());
  RTCScene scene = rtcNewScene(dev);
  rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
  for (const peer::Group& g : sc.groups) {
    RTCGeometry geom = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates this buffer and the geometry owns it, so the vertices are copied in and vb
    // must not be freed.
    float* vb = static_cast<float*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), g.verts.size()));
    for (size_t v = 0; v < g.verts.size(); ++v) {
      vb[3 * v] = g.verts[v].x;
      vb[3 * v + 1] = g.verts[v].y;
      vb[3 * v + 2] = g.verts[v].z;
    }
    unsigned* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), g.tris.size() / 3));
    std::copy(g.tris.begin(), g.tris.end(), ib);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    // The scene holds its own reference once attached, so only the local one is dropped.
    rtcReleaseGeometry(geom);
  }
  // Only the scene commit, which builds the BVH, is timed; filling the buffers is not.
  const auto b0 = std::chrono::steady_clock::now();
  rtcCommitScene(scene);
  const double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();

  Job job{&sc, scene, sc.width / div, sc.height / div};
  double best = 1e30;
  Counts total;
  for (int rep = 0; rep < repeat; ++rep) {
    std::atomic<int> nextRow{0};
    std::vector<Counts> per(static_cast<size_t>(threads));
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    // Starts at 1 because the main thread is worker 0, so N threads trace in total. Starting and
    // joining them counts towards the time.
    for (int t = 1; t < threads; ++t)
      pool.emplace_back([&, t] { traceRows(job, nextRow, per[size_t(t)]); });
    traceRows(job, nextRow, per[0]);
    for (auto& t : pool) t.join();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Reset for each repeat, so the printed counts are those of one run, not a sum over repeats.
    total = Counts();
    for (const Counts& c : per) {
      total.primary += c.primary;
      total.hits += c.hits;
      total.shadow += c.shadow;
      total.blocked += c.blocked;
    }
  }
  // Primary and shadow rays both count: 2 million plus 1 million in 0.5 s gives 6 Mrays/s.
  const uint64_t rays = total.primary + total.shadow;
  std::printf(
      "RESULT scene=%s threads=%d tris=%zu build_s=%.4f primary=%llu hits=%llu shadow=%llu "
      "blocked=%llu "
      "render_s=%.4f mrays_s=%.3f\n",
      argv[1], threads, sc.triangles(), build, (unsigned long long)total.primary,
      (unsigned long long)total.hits, (unsigned long long)total.shadow,
      (unsigned long long)total.blocked, best, double(rays) / best * 1e-6);
  rtcReleaseScene(scene);
  rtcReleaseDevice(dev);
  return 0;
}
