// What the shadow query asks of a raytraced shadow generator: the colour filter of a
// transparent occluder, the back-face test in the light's own space, and the atmosphere's
// attenuation of an unblocked shadow ray.
//
// Implemented by the renderer's raytraced shadow generator (RaytracedShadowGeneratorImpl);
// called by SceneOctree::ShadowQuery on the worker threads, concurrently, so implementations
// must only read shared data and write the colour they are given. Without a generator the query
// treats a transparent occluder as multiplying the colour by its material's transparency
// (Mtl::GetXParency of the face's sub-material) and skips the light-space and atmosphere steps.
#pragma once

#include "host/geom.h"
#include "octree/ray.h"

namespace veltra {

class Instance;

class ShadowFilter {
 public:
  virtual ~ShadowFilter() = default;

  // Filters colour through the transparent occluder: occluder holds t, face, hit point,
  // instance, barycentrics, the shadow ray (occluder.ray) and trace depth 0. light is the light
  // number of the query; lightFacing is 1 or 0 when the light-space back-face test was made for
  // this occluder (its answer, to be used as the occluder's back-face flag), -1 otherwise.
  virtual void Transmission(const RayHit& occluder, AColor& colour, int light, int lightFacing) = 0;

  // 1 when the face of inst is back-facing as seen from the light (in the generator's light
  // space); asked only for instances that cull back faces and are not two-sided, with
  // two-sided rendering not forced.
  virtual int LightSpaceBackFacing(const Instance* inst, int face) = 0;

  // Attenuates colour by the atmosphere between the shadow ray's origin and the light, for a
  // shadow ray that no opaque occluder blocked. shadowHit is the context of the query (the
  // shaded point), distance the distance to the light.
  virtual void AtmosphericShadow(const RayHit& shadowHit, float distance, const TraceRay& ray,
                                 AColor& colour) = 0;
};

}  // namespace veltra
