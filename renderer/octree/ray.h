// The ray record of the renderer's queries and the hit record. A RayHit is also the context of
// every secondary ray that leaves it: it carries the hit point, the ray that found it, the
// refraction stack, the raster position and the trace depth.
//
// All rays are in the camera space of the render camera (the space the meshes are in while the
// lines of a pass are rendered).
#pragma once

#include "host/geom.h"
#include "scene/ior_stack.h"

namespace veltra {

class Instance;
class ObjectOctree;
struct OctreeVoxel;
struct Fragment;

struct TraceRay {
  Point3 P;                     // origin
  Point3 D;                     // unit direction; distances t are measured along it
  float invD[3] = {0, 0, 0};    // 1 / D per axis (set by setup for non-zero components)
  int nonZero[3] = {0, 0, 0};   // D != 0 per axis
  int positive[3] = {0, 0, 0};  // D > 0 per axis
  IorStack iors;                // the media the ray is inside
  int sampleColumn = 0;         // anti-aliasing sample column and row within the pixel
  int sampleRow = 0;
  int blurSampleIndex = 0;  // object-motion-blur copy index the ray sees

  // Starts the record again for another query: clears what setup fills and what a query
  // changes, so that it answers as a fresh record would.
  void restart() {
    for (int a = 0; a < 3; ++a) invD[a] = 0.0f, nonZero[a] = 0, positive[a] = 0;
    iors.reset();
  }

  // Fills the reciprocal and flag fields from D.
  void setup() {
    for (int a = 0; a < 3; ++a) {
      if (D[a] != 0.0f) {
        invD[a] = 1.0f / D[a];
        nonZero[a] = 1;
        positive[a] = D[a] > 0.0f;
      } else {
        nonZero[a] = 0;
      }
    }
  }
};

struct RayHit {
  // Geometry of the hit.
  float t = 0.0f;                // distance along the ray
  int face = 0;                  // triangle index within the instance
  Point3 point;                  // hit point
  Point3 bary;                   // barycentric coordinates
  Instance* instance = nullptr;  // the hit instance; null: nothing hit
  OctreeVoxel* leaf = nullptr;   // the leaf that contained the hit
  ObjectOctree* objectOctree = nullptr;

  // The ray that found the hit.
  TraceRay ray;
  Point3 rayOrigin;                 // origin of that ray
  int depth = 0;                    // trace depth: 0 primary, 1 or more secondary
  int threadIndex = 0;              // ThreadRecord index of the tracing thread
  float weight = 1.0f;              // accumulated weight of the ray
  float rasterX = 0, rasterY = 0;   // raster position of the sample (floats)
  int totalInternalReflection = 0;  // the ray is a total internal reflection
  int cacheSet = 0;                 // occluder cache set of shadow queries from this hit

  // Shading results.
  AColor* colour = nullptr;  // where the shading writes its colour
  Color transparency;        // transparency of the shaded surface
  int gbufId = 0;            // material G-buffer id byte
  Point3 gbufNormal;         // normal for the G-buffer
  Point3 gbufUvw;            // texture coordinates for the G-buffer
  int gbufNodeId = 0;        // node G-buffer id
  int atmosphereFree = 0;    // the material asked for no atmosphere (0x2000)
  int backFace = 0;          // the face is back-facing for this ray

  // Coverage-buffer shading: the fragment the hit came from (its coverage mask), or null.
  const Fragment* fragment = nullptr;
};

}  // namespace veltra
