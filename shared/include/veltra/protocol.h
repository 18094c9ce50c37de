// The protocol between the raytrace renderer (veltrarend) and the raytrace material
// (veltramtl). The two libraries never link each other; they meet only through the host's object
// model and these conventions:
//
//  1. Recognition: a class name containing kClassNameWord ("Veltra R2" for the renderer,
//     "Veltra" for the material).
//  2. Render begin: the renderer sends RenderBegin(t, kRenderBeginFlags) to a raytrace material
//     when it starts rendering a node that uses it; the material then knows the raytrace
//     renderer is active (if the host's current renderer is one of ours).
//  3. Query: Requirements(kRaytraceQuery) answers kQueryReflects and/or kQueryRefracts instead of
//     the ordinary requirements.
//  4. Shade-context extension: every shade context the renderer hands to a material while it
//     renders is a RaytraceShadeContext, which adds five operations after the host's 58.
//
// Both libraries include this header; it holds values and an abstract interface only.
#pragma once

#include <cstring>

#include "host/shade.h"

namespace veltra::protocol {

// The word both class names contain.
inline constexpr const char* kClassNameWord = "Veltra";
// RenderBegin flags value: the raytrace renderer is starting a render.
inline constexpr unsigned long kRenderBeginFlags = 1001;
// Sub-material number of the raytrace query.
inline constexpr int kRaytraceQuery = 1999222999;
// Answer bits of the query.
inline constexpr unsigned long kQueryReflects = 0x2000;  // the reflect colour is not black
inline constexpr unsigned long kQueryRefracts = 0x4000;  // the refract colour is not black

inline bool HasClassNameWord(const char* className) {
  return className != nullptr && std::strstr(className, kClassNameWord) != nullptr;
}

}  // namespace veltra::protocol

// The ray record the material hands to TraceRefraction and TraceReflection: two vectors, the
// first not read by the renderer, the second the shading normal to reflect or refract about.
struct TraceRecord {
  Point3 unused;
  Point3 normal;
};

// The renderer's shade context as the material sees it: the host's ShadeContext followed by five
// operations (positions 58 to 62 of the operations table). The material calls them only while
// the raytrace renderer is active.
class RaytraceShadeContext : public ShadeContext {
 public:
  // Traces the refracted ray about ray.normal with index of refraction ior; weight is the
  // refraction's share of the pixel, factor the average of the reflect colour. colour receives
  // what the ray sees; *id the G-buffer id of the surface it hit. Returns 1 when a ray was traced.
  /* 58 */ virtual int TraceRefraction(TraceRecord& ray, Color& colour, float weight, float ior,
                                       float factor, int* id) = 0;
  // Traces the reflected ray about ray.normal; flag is the material's internal-reflection
  // switch, factor the average of the refract colour.
  /* 59 */ virtual int TraceReflection(TraceRecord& ray, Color& colour, float weight, int flag,
                                       float factor, int* id) = 0;
  // Index of the anti-aliasing sample being shaded: K x row + column.
  /* 60 */ virtual int SampleIndex() = 0;
  // K: anti-aliasing samples per pixel axis (at most 8).
  /* 61 */ virtual int SamplesPerAxis() = 0;
  // Distance from the ray origin to the point; in shadow mode scaled by the light.
  /* 62 */ virtual float RayDistance() = 0;
};
