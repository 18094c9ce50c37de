// The renderer's shade context: what materials, texture maps, lights and atmospheres ask about a
// ray hit while it is shaded, answered lazily from the RayHit and the hit Instance and cached
// for the rest of the hit.
//
// SContextBase adds the five operations of the renderer-material protocol after the host's 58
// (RaytraceShadeContext) with neutral answers; SContext implements every operation for a hit.
// ShadeHit (shading/shade_hit.h) builds one SContext on its stack per hit; the shadow-mode
// transmission of transparent occluders builds one in shadow mode. A context belongs to one
// worker thread and lives for one shading call; it reads only frame data (instances, lights,
// parameters, camera), which stays unchanged while the workers run.
#pragma once

#include "host/render.h"
#include "octree/ray.h"
#include "veltra/protocol.h"

namespace veltra {

struct FrameView;
class Instance;
class BackgroundContext;
class ShadowFilter;

constexpr Class_ID SCONTEXT_CLASS_ID(0x6d9619e6, 0x3402483a);

// The cache flags of an SContext (cleared for every hit).
constexpr ULONG SC_CACHE_NORMAL = 0x1;              // interpolated normal computed
constexpr ULONG SC_CACHE_VERTEX_NORMALS = 0x2;      // the face's vertex normals fetched
constexpr ULONG SC_CACHE_REFLECT = 0x8;             // reflection vector
constexpr ULONG SC_CACHE_REFRACT = 0x10;            // refraction vector
constexpr ULONG SC_CACHE_POBJ = 0x200;              // object-space point
constexpr ULONG SC_CACHE_DPOBJ = 0x400;             // object-space derivative
constexpr ULONG SC_CACHE_DP = 0x1000;               // screen derivative estimate
constexpr ULONG SC_CACHE_BARY = 0x2000;             // barycentric coordinates
constexpr ULONG SC_CACHE_SHADOW_BACKFACE = 0x8000;  // shadow-mode back face decided
constexpr ULONG SC_CACHE_PERTURBED = 0x10000;       // the normal was perturbed
// What SetView invalidates.
constexpr ULONG SC_VIEW_DEPENDENT =
    SC_CACHE_REFLECT | SC_CACHE_REFRACT | SC_CACHE_POBJ | SC_CACHE_DPOBJ | SC_CACHE_DP;

// Texture channels whose per-hit data are cached: the two that maps use (higher channels are
// computed on each call; every context clears its caches, so fewer slots cost less per hit).
constexpr int SC_CACHED_CHANNELS = 2;

// The renderer's abstract shade context: the five extension operations with neutral answers.
// Never created on its own.
class SContextBase : public RaytraceShadeContext {
 public:
  // The traces do nothing and leave the colour unchanged.
  int TraceRefraction(TraceRecord& ray, Color& colour, float weight, float ior, float factor,
                      int* id) override {
    return 0;
  }
  int TraceReflection(TraceRecord& ray, Color& colour, float weight, int flag, float factor,
                      int* id) override {
    return 0;
  }
  int SampleIndex() override { return 1; }
  int SamplesPerAxis() override { return 8; }
  float RayDistance() override { return 1.0f; }
};

class SContext : public SContextBase {
 public:
  // A context of the renderer with the host base initialised as the host does (mode 0, shadows
  // 1, no lights, ray level 0, no render context) and every cache empty; bg is the background
  // context used by GetBGColor (may be null: GetBGColor then answers the frame's background).
  SContext(const FrameView& view, BackgroundContext* bg);

  // Prepares the context for one hit (ShadeHit's set-up): base data, material and
  // sub-material by face id, view, raster position, point, the face's vertex normals, cache
  // flags cleared, ray level, t, derivative mode, shadows, filter maps, back face and lights.
  void setupHit(RayHit& hit);

  // --- The host's operations.
  /*  0 */ Class_ID ClassID() override { return SCONTEXT_CLASS_ID; }
  /*  1 */ BOOL InMtlEditor() override;
  /*  2 */ int Antialias() override { return antiAliasing; }
  /*  3 */ int ProjType() override;
  // Shadow mode: the light being shadowed. Otherwise the instance's n-th light; n beyond the
  // list shows "SContext::Light(%d) AnzLight = %d" and answers light 0 (null without lights).
  /*  4 */ LightDesc* Light(int n) override;
  /*  5 */ TimeValue CurTime() override;
  /*  6 */ int NodeID() override;
  /*  7 */ INode* Node() override;
  /*  8 */ Object* GetEvalObject() override;
  /*  9 */ Point3 BarycentricCoords() override;
  /* 10 */ int FaceNumber() override { return faceNumber; }
  // The interpolated shading normal (current normal), negated on a back face when two-sided
  // rendering is forced or the face's material is two-sided.
  /* 11 */ Point3 Normal() override;
  /* 12 */ void SetNormal(Point3 n) override;
  /* 13 */ Point3 OrigNormal() override;
  /* 14 */ Point3 GNormal() override;
  /* 15 */ float Curve() override;
  /* 16 */ Point3 V() override { return view; }
  /* 17 */ void SetView(Point3 v) override;
  /* 18 */ Point3 OrigView() override { return startView; }
  /* 19 */ Point3 ReflectVector() override;
  // Cached for the rest of the hit: later calls answer the first result whatever their index.
  /* 20 */ Point3 RefractVector(float ior) override;
  /* 21 */ void SetIOR(float i) override { ior = i; }
  /* 22 */ float GetIOR() override { return ior; }
  /* 23 */ Point3 CamPos() override { return camPos; }
  /* 24 */ Point3 P() override { return point; }
  /* 25 */ void DP(Point3& dpdx, Point3& dpdy) override {}
  /* 26 */ Point3 DP() override;
  /* 27 */ Point3 PObj() override;
  /* 28 */ Point3 DPObj() override;
  /* 29 */ Box3 ObjectBox() override;
  /* 30 */ Point3 PObjRelBox() override;
  /* 31 */ Point3 DPObjRelBox() override;
  /* 32 */ void ScreenUV(Point2& uv, Point2& duv) override;
  /* 33 */ Point2 ScreenCoord() override { return Point2(float(ix), float(iy)); }
  /* 34 */ Point3 UVW(int channel = 0) override;
  /* 35 */ Point3 DUVW(int channel = 0) override;
  /* 36 */ void DPdUVW(Point3 dP[3], int channel = 0) override;
  /* 37 */ Point3 UVWNormal(int channel = 0) override;
  /* 38 */ float RayDiam() override { return Length(DP()); }
  /* 39 */ float RayConeAngle() override { return t != 0.0f ? RayDiam() / t : 0.0f; }
  // 40 EvalEnvironMap: the host's implementation.
  /* 41 */ void GetBGColor(Color& bgcol, Color& transp, BOOL fogBG = 1) override;
  // 42 CamNearRange: the host's default (0).
  /* 43 */ float CamFarRange() override;
  /* 44 */ Point3 PointTo(const Point3& p, int toFrame) override;
  /* 45 */ Point3 PointFrom(const Point3& p, int fromFrame) override;
  /* 46 */ Point3 VectorTo(const Point3& p, int toFrame) override;
  /* 47 */ Point3 VectorFrom(const Point3& p, int fromFrame) override;
  // 48..57: the host's defaults.

  // --- The renderer's extension.
  // Both trace from the hit (its point, its incoming direction, its refraction stack) about
  // ray.normal; colour receives what the new ray sees (black at the thread's depth limit) and
  // *id the G-buffer id byte of the surface it hit. Return 1 when a ray was traced.
  /* 58 */ int TraceRefraction(TraceRecord& ray, Color& colour, float weight, float ior,
                               float factor, int* id) override;
  /* 59 */ int TraceReflection(TraceRecord& ray, Color& colour, float weight, int flag,
                               float factor, int* id) override;
  /* 60 */ int SampleIndex() override;
  /* 61 */ int SamplesPerAxis() override;
  /* 62 */ float RayDistance() override;

  // --- Fields, in order.
  const FrameView* frameView = nullptr;  // the prepared frame shaded
  Instance* instance = nullptr;          // the hit instance
  Point3 bary;                           // barycentric coordinates of P (cached, SC_CACHE_BARY)
  int faceNumber = 0;
  const Face* face = nullptr;            // the hit triangle's face record
  Point3 currentNormal;                  // shading normal (unflipped)
  Point3 unperturbedNormal;              // the interpolated normal
  Point3 firstPerturbedNormal;           // set by the first SetNormal that changes the normal
  int ix = 0, iy = 0;                    // integer raster position of the sample
  float fx = 0.5f, fy = 0.5f;            // the same plus 0.5 (pixel centre)
  float ior = 0.0f;                      // set by SetIOR
  float rasterX = 0.0f, rasterY = 0.0f;  // raster position as floats (for secondary rays)
  Point3 objectPoint;                    // P in object space (cached, SC_CACHE_POBJ)
  Point3 point;                          // P, camera space
  Point3 view, startView;                // V and the ray direction at the start of shading
  Point3 vertexNormals[3];               // the face's per-vertex normals (camera space, cached)
  Point3 faceVerts[3];                   // the face's corners (camera space)
  // Per-channel texture data of the face: vertex UVWs, UVW at P, derivative, bump basis.
  struct Channel {
    ULONG ready = 0;  // bit 1 face data, 2 uvw, 4 duvw, 8 bump vectors
    Point3 tv[3];
    Point3 uvw, duvw;
    Point3 bump[3];
  } channels[SC_CACHED_CHANNELS];
  Point3 dp;                       // screen derivative estimate (cached, SC_CACHE_DP)
  Point3 objectDp;                 // object-space derivative (cached, SC_CACHE_DPOBJ)
  Point3 camPos;                   // always the origin (camera space)
  int antiAliasing = 0;            // copy of antiAliasing
  int noNeighbourDerivatives = 0;  // secondary ray or depth of field: no neighbouring rays
  Point3 rayOrigin;                // origin of the hit's ray
  ULONG cacheFlags = 0;
  int traceDepth = 0;  // the hit's trace depth
  float t = 0.0f;      // hit distance
  Point3 reflectVector, refractVector;
  int lastLight = 0;         // the last light number asked for
  Point3 faceNormal;         // geometric normal (camera space)
  Mtl* shadedMtl = nullptr;  // the instance's material, or the face's sub-material
  ULONG shadedMtlFlags = 0;  // its requirement flags
  // Shadow mode (transmission through an occluder): the light being shadowed, its raytraced
  // shadow generator (null without one), the generator's light-space test answer (-1: not
  // made yet) and the light's distance scale of RayDistance.
  LightDesc* shadowLight = nullptr;
  ShadowFilter* shadowGenerator = nullptr;
  int lightFacing = -1;
  float shadowDistanceScale = 1.0f;
  RayHit* hit = nullptr;  // the hit being shaded
  BackgroundContext* background = nullptr;

 private:
  // The face's vertex normals (once per hit).
  void ensureVertexNormals();
  // The interpolated normal (once per hit) and the back-face decision of shadow mode.
  void ensureNormal();
  // Whether Normal and GNormal negate: a back face with two-sided rendering forced or a
  // two-sided material.
  bool flipsNormal();
  // The normal the reflection and refraction vectors use: the current normal once Normal has
  // been computed, else the face normal.
  Point3 vectorNormal() const;
  // The channel's face data (texture vertices), prepared on first use; false when the mesh has
  // no such channel.
  bool channelFace(int channel, Point3 tv[3]);
  Channel* cachedChannel(int channel);
  // The UVW of the channel at a point of the hit triangle's plane.
  Point3 uvwAt(const Point3 tv[3], const Point3& p) const;
  // Where the camera ray through raster position (x, y) meets the hit triangle's plane; false
  // when it runs along the plane.
  bool planePoint(float x, float y, Point3& out) const;
  // The two neighbouring raster positions' points on the plane (x - 1, y) and (x, y - 1); false
  // when either misses.
  bool neighbourPoints(Point3& left, Point3& up) const;
  // Whether the hit's trace depth is below its thread's depth limit (a new ray may start).
  bool belowDepthLimit() const;
  // Traces ray (its direction and media set) from the hit point with the hit's weight times
  // weight; colour and *id receive what it sees.
  int traceFromHit(TraceRay& ray, Color& colour, float weight, int mark, int* id);
};

}  // namespace veltra
