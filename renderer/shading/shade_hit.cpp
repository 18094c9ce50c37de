#include "shading/shade_hit.h"

#include <algorithm>

#include "octree/ray_ops.h"
#include "octree/scene_octree.h"
#include "scene/instance.h"
#include "scene/mirror_clip.h"
#include "shading/background_context.h"
#include "shading/scontext.h"
#include "state/frame_state.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

constexpr float ONE_THIRD = 1.0f / 3.0f;
constexpr float ATMOSPHERE_REACH = 1e10f;  // a ray that hits nothing runs this far

ThreadRecord* recordOf(const FrameView& v, int index) {
  if (index < 0 || size_t(index) >= v.job.threadRecords.size()) return nullptr;
  return v.job.threadRecords[size_t(index)];
}

bool letsLightThrough(const Color& tau) {
  return tau.r > TRANSPARENCY_LIMIT || tau.g > TRANSPARENCY_LIMIT || tau.b > TRANSPARENCY_LIMIT;
}

float average(const Color& c) { return (c.r + c.g + c.b) * ONE_THIRD; }

// A surface over what lies behind it: colour = tau x behind + surface; the transparency left is
// behind's times the surface's average transparency.
AColor overBehind(const AColor& surface, const Color& tau, const AColor& behind) {
  return AColor(tau.r * behind.r + surface.r, tau.g * behind.g + surface.g,
                tau.b * behind.b + surface.b, behind.a * average(tau));
}

// Whether a face met by a continued ray is a culled back face: two-sided rendering not forced,
// the node culls back faces, the face's material is not two-sided and the face is back-facing
// (for a primary ray of the first-hit buffers by the rasterised back-face bit, otherwise along
// the ray).
bool culledBackFace(const FrameView& v, int depth, const Instance* inst, int face,
                    const Point3& dir, int& back) {
  const bool rasterBit =
      depth == 0 && !v.frame.primaryRaysTraced && face < inst->backFacing.GetSize();
  back = rasterBit ? int(inst->backFacing[face]) : int(backFacingAlong(inst, face, dir));
  return back && v.frame.backfaceCull && inst->nodeBackCull && !faceTwoSided(inst, face);
}

// The part of ShadeFirstHit after ShadeHit: alpha, or the continuation behind a transparent
// surface.
void finishFirstHit(const FrameView& v, RayHit& hit, const AColor& surface, AColor& colour, float x,
                    float y) {
  const Color& tau = hit.transparency;
  if (!letsLightThrough(tau)) {
    colour = AColor(surface.r, surface.g, surface.b, 1.0f);
  } else if (hit.atmosphereFree) {
    colour = AColor(surface.r, surface.g, surface.b, 1.0f - average(tau));
  } else {
    AColor behind;
    ContinueThrough(v, hit, behind, x, y, 0);
    colour = overBehind(surface, tau, behind);
    colour.a = 1.0f - colour.a;
  }
}

}  // namespace

int depthLimitFor(const FrameView& v, const Instance* inst) {
  const RenderContext& rc = v.rc;
  if (inst->raytraceFlags & RT_REFRACTS) return rc.refractionTraceLevel;
  if (inst->raytraceFlags & RT_REFLECTS) return rc.reflectionTraceLevel;
  return std::max(rc.reflectionTraceLevel, rc.refractionTraceLevel);
}

bool backFacingAlong(const Instance* inst, int face, const Point3& dir) {
  const Mesh* mesh = inst->mesh;
  if (!mesh || face < 0 || size_t(face) >= mesh->faceNormals.size()) return false;
  return (mesh->faceNormals[size_t(face)] % dir) > 0.0f;
}

// ---------------------------------------------------------------------------------------------
// ShadeHit

void ShadeHit(RayHit& hit, const FrameView& v) {
  const RenderContext& rc = v.rc;
  Instance* inst = hit.instance;

  // The background context and the hit's context.
  BackgroundContext bg(v.hostContext());
  SContext sc(v, &bg);
  // The hit: material, view, raster position, point, caches, shadows, back face, lights.
  sc.setupHit(hit);

  // The node's material (a multi-material picks the face's sub-material itself).
  if (inst->mtl) {
    inst->mtl->Shade(sc);
  } else {
    sc.out.c = Color(0, 0, 0);
    sc.out.t = Color(0, 0, 0);
  }

  // Atmosphere, unless the material asks for none.
  hit.atmosphereFree = 0;
  if (!inst->raytraceMaterial && (sc.shadedMtlFlags & MTLREQ_NOATMOS)) {
    hit.atmosphereFree = 1;
  } else if (rc.atmos) {
    // A primary ray's segment runs from the eye to P, a secondary ray's from P back to where
    // the ray started.
    const Point3 p0 = hit.depth == 0 ? hit.ray.P : hit.point;
    const Point3 p1 = hit.depth == 0 ? hit.point : hit.rayOrigin;
    bg.setRaster(hit.rasterX, hit.rasterY);
    bg.setPoint(p0);
    bg.SetView(hit.ray.D);
    rc.atmos->Shade(bg, p0, p1, sc.out.c, sc.out.t, 0);
  }

  // G-buffer data of primary rays.
  if (hit.depth == 0 && v.frame.gbufferRequested) {
    hit.gbufUvw = inst->mesh->mapSupport(0) ? sc.UVW(0) : Point3(0, 0, 0);
    hit.gbufNormal = (sc.cacheFlags & SC_CACHE_PERTURBED) ? sc.firstPerturbedNormal : sc.Normal();
    hit.gbufNodeId = inst->node ? inst->node->GetGBufID() : 0;
  }

  // Results.
  hit.gbufId = sc.out.gbufId & 0xff;
  if (hit.colour) *hit.colour = AColor(sc.out.c, 1.0f);
  hit.transparency = sc.out.t;
}

// ---------------------------------------------------------------------------------------------
// Secondary rays and continuation

float TraceSecondary(const FrameView& v, TraceRay& ray, AColor& colour, float weight, float x,
                     float y, const RayHit* context, RayHit& out, int mark) {
  const RenderContext& rc = v.rc;
  colour = AColor(0, 0, 0, 0);
  out.instance = nullptr;
  out.t = 0.0f;

  // Abort and the depth limit.
  if (v.pass.abortRequested) return 0.0f;
  const int threadIndex = context ? context->threadIndex : out.threadIndex;
  const ThreadRecord* tr = recordOf(v, threadIndex);
  int depth = 1;
  if (context) {
    depth = context->depth + 1;
    if (!tr || depth > tr->traceDepthLimit) return 0.0f;
  } else if (rc.traceLevel < 0) {
    return 0.0f;
  }
  // Too little weight left.
  if (weight < rc.minimumWeight) return 0.0f;

  // The nearest surface, shaded and continued while it lets light through.
  out.depth = depth;
  out.threadIndex = threadIndex;
  out.weight = weight;
  out.rasterX = x;
  out.rasterY = y;
  out.totalInternalReflection = mark;
  out.cacheSet = 1;
  if (v.frame.octree && v.frame.octree->NearestHit(ray, context, out)) {
    out.ray = ray;
    out.rayOrigin = ray.P;
    out.backFace = backFacingAlong(out.instance, out.face, ray.D);
    AColor surface;
    out.colour = &surface;
    ShadeHit(out, v);
    out.colour = nullptr;
    const Color& tau = out.transparency;
    if (!letsLightThrough(tau)) {
      colour = AColor(surface.r, surface.g, surface.b, 0.0f);
    } else if (out.atmosphereFree) {
      colour = AColor(surface.r, surface.g, surface.b, average(tau));
    } else {
      AColor behind;
      ContinueThrough(v, out, behind, x, y, 0);
      colour = overBehind(surface, tau, behind);
    }
  } else {
    // Nothing hit: the background.
    out.instance = nullptr;
    out.ray = ray;
    out.rayOrigin = ray.P;
    ShadeBackground(v, ray.P, ray.D, colour, x, y);
  }
  return out.instance ? out.t : 0.0f;
}

void ContinueThrough(const FrameView& v, const RayHit& hit, AColor& colour, float x, float y,
                     int depth) {
  const RenderContext& rc = v.rc;
  colour = AColor(0, 0, 0, 0);
  if (depth > MAX_CONTINUE_DEPTH) return;

  // The same direction from the hit point, in the same media.
  TraceRay ray;
  ray.P = hit.point;
  ray.D = hit.ray.D;
  ray.iors.copyFrom(hit.ray.iors);
  ray.sampleColumn = hit.ray.sampleColumn;
  ray.sampleRow = hit.ray.sampleRow;
  ray.blurSampleIndex = hit.ray.blurSampleIndex;

  // The query leaves the surface like a secondary ray, so that the surface's own instance (the
  // far side of a glass) is found too; culled back faces and, in a selection render, unselected
  // instances are stepped over while the face changes.
  RayHit from = hit;
  from.depth = std::max(hit.depth, 1);
  RayHit found;
  int back = 0;
  bool any = false;
  for (int step = 0; step < MAX_CONTINUE_STEPS && v.frame.octree; ++step) {
    RayHit out;
    out.threadIndex = hit.threadIndex;
    out.depth = from.depth;
    if (!v.frame.octree->NearestHit(ray, &from, out)) break;
    const bool culled = culledBackFace(v, hit.depth, out.instance, out.face, ray.D, back);
    const bool unselected =
        hit.depth == 0 && rc.rendType == RENDTYPE_SELECT && !out.instance->selected;
    if (!culled && !unselected) {
      found = out;
      any = true;
      break;
    }
    if (out.instance == from.instance && out.face == from.face) break;
    from = out;
    ray.P = out.point;
  }
  if (!any) {
    ShadeBackground(v, ray.P, ray.D, colour, x, y);
    return;
  }

  // A real surface: shaded, and continued while it lets light through.
  found.depth = hit.depth;
  found.threadIndex = hit.threadIndex;
  found.weight = 1.0f;
  found.rasterX = x;
  found.rasterY = y;
  found.ray = ray;
  found.rayOrigin = ray.P;
  found.backFace = back;
  found.cacheSet = hit.cacheSet;
  AColor surface;
  found.colour = &surface;
  ShadeHit(found, v);
  found.colour = nullptr;
  const Color& tau = found.transparency;
  if (letsLightThrough(tau) && !found.atmosphereFree) {
    AColor behind;
    ContinueThrough(v, found, behind, x, y, depth + 1);
    colour = overBehind(surface, tau, behind);
  } else {
    colour = AColor(surface.r, surface.g, surface.b, letsLightThrough(tau) ? average(tau) : 0.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Background

void ShadeBackground(const FrameView& v, const Point3& origin, const Point3& dir, AColor& colour,
                     float x, float y) {
  const RenderContext& rc = v.rc;
  const bool environment = rc.envMap && rc.mapping;
  // Without a map or an atmosphere to ask, the frame's background colour, nothing in front.
  if (!environment && !rc.atmos) {
    colour = AColor(rc.frameBackground, 1.0f);
    return;
  }
  BackgroundContext bg(v.hostContext());
  bg.setRaster(x, y);
  bg.setPoint(origin);
  bg.SetView(dir);
  Color c = rc.frameBackground;
  if (environment) {
    const AColor e = bg.EvalEnvironMap(rc.envMap, dir);
    c = Color(e.r, e.g, e.b);
  }
  float transparency = 1.0f;
  if (rc.atmos) {
    Color tau(1, 1, 1);
    rc.atmos->Shade(bg, origin, origin + dir * ATMOSPHERE_REACH, c, tau, 1);
    transparency = (tau.r + tau.g + tau.b) * ONE_THIRD;
  }
  colour = AColor(c, transparency);
}

AColor BackgroundAt(const FrameView& v, float x, float y, const PrimaryRay* given) {
  PrimaryRay ray;
  if (given) {
    ray = *given;
  } else {
    const CameraProjection* camera = v.rc.cameraProjection;
    if (!camera || !camera->generateRay(0, x, y, ray)) return AColor(0, 0, 0, 0);
  }
  AColor c;
  ShadeBackground(v, ray.origin, ray.dir, c, x, y);
  return AColor(c.r, c.g, c.b, 1.0f - c.a);
}

void BackgroundLine(const FrameView& v, ThreadRecord& tr, int line) {
  int from = 0, to = std::min(v.rc.width, tr.width) - 1;
  if (v.rc.rendType == RENDTYPE_REGION) {
    from = std::max(from, std::min(v.frame.renderWindow.x0, v.frame.renderWindow.x1));
    to = std::min(to, std::max(v.frame.renderWindow.x0, v.frame.renderWindow.x1));
  }
  for (int i = from; i <= to; ++i) {
    const AColor c = BackgroundAt(v, float(i) + 0.5f, float(line) + 0.5f);
    tr.lineColor[i] = c;
    tr.lineRealColor[i] = Color(c.r, c.g, c.b);
  }
}

// ---------------------------------------------------------------------------------------------
// The samplers' entries

float TracePrimary(const FrameView& v, const PrimaryRay& primary, AColor& colour, float x, float y,
                   RayHit& hit) {
  const RenderContext& rc = v.rc;
  TraceRay ray;
  ray.P = primary.origin;
  ray.D = primary.dir;
  ray.iors.reset();
  ray.sampleColumn = hit.ray.sampleColumn;
  ray.sampleRow = hit.ray.sampleRow;
  ray.blurSampleIndex = hit.ray.blurSampleIndex;

  RayHit out;
  out.threadIndex = hit.threadIndex;
  out.depth = 0;
  // A mirror map sees only what lies in front of the mirror.
  const MapPassState* mirror = v.frame.mirrorMapPass ? v.frame.mapPassState : nullptr;
  const bool reaches =
      !mirror || !mirror->clipToMirror || advanceToMirrorPlane(*mirror, ray.P, ray.D);
  if (!reaches || !v.frame.octree || !v.frame.octree->NearestHit(ray, nullptr, out)) {
    hit.instance = nullptr;
    return -1.0f;
  }
  if (ThreadRecord* tr = recordOf(v, out.threadIndex))
    tr->traceDepthLimit = depthLimitFor(v, out.instance);
  out.rasterX = rc.antiAliasing ? x * v.frame.invK : x;
  out.rasterY = rc.antiAliasing ? y * v.frame.invK : y;
  out.ray = ray;
  out.rayOrigin = ray.P;
  out.weight = 1.0f;
  out.cacheSet = 0;
  out.backFace = backFacingAlong(out.instance, out.face, ray.D);
  AColor surface;
  out.colour = &surface;
  ShadeHit(out, v);
  finishFirstHit(v, out, surface, colour, out.rasterX, out.rasterY);
  out.colour = nullptr;
  hit = out;
  return out.t;
}

float ShadeFirstHit(const FrameView& v, RayHit& hit, AColor& colour, float x, float y) {
  AColor surface;
  AColor* given = hit.colour;
  hit.colour = &surface;
  ShadeHit(hit, v);
  hit.colour = given;
  finishFirstHit(v, hit, surface, colour, x, y);
  return hit.t;
}

}  // namespace veltra
