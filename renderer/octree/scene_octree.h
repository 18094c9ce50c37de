// The two-level octree over the scene (instances by their camera-space boxes) and over each
// instance (its triangles), and the ray queries on it: nearest hit, shadow, and the host's world
// intersection.
//
// Built once per pass on the main thread before the workers start; read-only while they trace.
#pragma once

#include <mutex>
#include <vector>

#include "host/render.h"
#include "octree/ray.h"

namespace veltra {

class RaytraceRenderer;
class Instance;
class RaytracedShadowGeneratorImpl;

class SceneOctree {
 public:
  explicit SceneOctree(RaytraceRenderer* renderer);
  virtual ~SceneOctree();

  // 1 = ready, 0 = failed or aborted (the frame is not rendered).
  virtual int Build();
  // Releases everything Build allocated and publishes usedOctreeMemory.
  virtual void Free();
  virtual void noop() {}
  // 1 = blocked (colour holds the transmitted light), 0 = the light arrives.
  virtual int ShadowQuery(RaytracedShadowGeneratorImpl* gen, TraceRay& ray, float distance,
                          AColor& colour, int cacheSet, const RayHit& context, int light);
  // 1 = hit (out holds it). out.depth and context are set by the caller.
  virtual int NearestHit(TraceRay& ray, const RayHit* context, RayHit& out);
  virtual int reserved0() { return 1; }
  virtual int reserved1() { return 1; }
  virtual int reserved2() { return 1; }

  // The host's world intersection (claims a spare ThreadRecord under the lock).
  int traceWorldRay(const Point3& origin, const Point3& dir, int skipIndex, ISect& hit,
                    ISectList& list);

  RaytraceRenderer* renderer;
  std::mutex lock;
};

}  // namespace veltra
