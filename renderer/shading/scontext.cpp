/*
 * Answers a material's questions about one ray hit and sends its secondary rays. setupHit binds
 * the context to a hit and clears the caches; it has to run before the surface queries, which read
 * the instance, face and corners it stores. Normals, derivatives and texture values are then
 * computed on first request and kept under bits in cacheFlags or in a channel's ready mask, and
 * changing the normal or the view drops cached vectors built from the old one. The trace methods
 * take direction, media and weight from the hit, while GetBGColor passes the lookup on to the
 * background context.
 */
#include "shading/scontext.h"

#include <algorithm>
#include <cmath>

#include "octree/ray_ops.h"
#include "octree/shadow_filter.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "shading/background_context.h"
#include "shading/shade_hit.h"
#include "state/frame_state.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

// Components below this are taken as 0 in the object-space and texture derivatives.
constexpr float DERIVATIVE_FLOOR = 1e-6f;

Point3 Abs(const Point3& p) { return Point3(std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)); }

// Negative components become 0 too, but the callers pass sums of absolute values, so only tiny
// changes are cut: (2e-6, 5e-7, 0) becomes (2e-6, 0, 0).
Point3 FloorSmall(Point3 p) {
  for (int a = 0; a < 3; ++a)
    if (p[a] < DERIVATIVE_FLOOR) p[a] = 0.0f;
  return p;
}

// The reflection of I about N (N turned against I). Not normalised: for the unit incoming
// direction and the unit normal a material passes it keeps unit length.
Point3 ReflectAbout(const Point3& I, Point3 N) {
  float g = I % N;
  if (g >= 0.0f)
    N = -N;
  else
    g = -g;
  // Either side of N gives the same result: I = (0, 0, -1) with N = (0, 0, 1) or (0, 0, -1) ends
  // with N = (0, 0, 1) and g = 1, so the answer is (0, 0, 1).
  return I + N * (2.0f * g);
}

}  // namespace

// Leaves a neutral state without lights. bg may be null, in which case GetBGColor answers with the
// frame's plain background colour.
SContext::SContext(const FrameView& v, BackgroundContext* bg) : frameView(&v), background(bg) {
  mode = SCMODE_NORMAL;
  shadow = 1;
  nLights = 0;
  rayLevel = 0;
  globContext = nullptr;
}

// Only a pointer to h is kept, so the hit has to outlive the shading done with this context: the
// trace methods still read its ray, weight and depth.
void SContext::setupHit(RayHit& h) {
  const RenderContext& rc = frameView->rc;
  hit = &h;
  instance = h.instance;
  Mesh* mesh = instance->mesh;
  faceNumber = h.face;
  face = &mesh->faces[size_t(h.face)];

  // The host base and the frame's values.
  mode = SCMODE_NORMAL;
  doMaps = rc.mapping;
  filterMaps = 0;
  backFace = 0;
  ambientLight = rc.frameAmbient;
  rayLevel = h.depth;
  globContext = frameView->hostContext();
  xshadeID = 0;
  camPos = Point3(0, 0, 0);
  antiAliasing = rc.antiAliasing;
  faceNormal = size_t(h.face) < mesh->faceNormals.size() ? mesh->faceNormals[size_t(h.face)]
                                                         : Point3(0, 0, 1);

  // The material, or the face's sub-material of a multi-material.
  mtlNum = 0;
  shadedMtl = instance->mtl;
  shadedMtlFlags = instance->mtlFlags;
  if (instance->subMtlCount > 0 && instance->mtl) {
    // The face's ID wraps around the number of sub-materials: ID 7 with 3 of them picks number 1.
    // An empty slot keeps the multi-material itself, together with its flags.
    mtlNum = int(face->getMatID()) % instance->subMtlCount;
    if (Mtl* sub = instance->mtl->GetSubMtl(mtlNum)) {
      shadedMtl = sub;
      shadedMtlFlags = sub->Requirements(0);
    }
  }

  // View, raster position, point and the face's corners.
  view = startView = h.ray.D;
  rasterX = h.rasterX;
  rasterY = h.rasterY;
  ix = int(h.rasterX);
  iy = int(h.rasterY);
  // The pixel centre rather than the sample's own position: x = 10.7 gives ix = 10 and fx = 10.5.
  // neighbourPoints steps one pixel left and one pixel up from here.
  fx = float(ix) + 0.5f;
  fy = float(iy) + 0.5f;
  point = h.point;
  // The face's corners straight from the mesh (a face outside it has zeros, as the instance
  // answers); while the instance renders its mesh is in camera space already.
  const int space = instance->meshSpace;
  const bool inside = h.face >= 0 && h.face < mesh->getNumFaces();
  if (inside) {
    mesh->getFaceVerts(h.face, faceVerts);
    if (space != MESH_SPACE_CAMERA)
      for (Point3& p : faceVerts) p = instance->convertPoint(p, space, MESH_SPACE_CAMERA);
  } else {
    faceVerts[0] = faceVerts[1] = faceVerts[2] = Point3(0, 0, 0);
  }
  // The vertex normals are fetched when a normal is first asked for (ensureVertexNormals).
  cacheFlags = 0;
  for (Channel& c : channels) c.ready = 0;
  traceDepth = h.depth;
  t = h.t;
  const CameraProjection* camera = rc.cameraProjection;
  // Neighbour points come from camera rays through adjacent pixels and say nothing about a hit
  // further down the ray tree. For those hits, and when the camera's lens is ready, DP, DPObj and
  // DUVW use their estimates instead.
  noNeighbourDerivatives = (h.depth != 0 || (camera && camera->lensReady)) ? 1 : 0;
  rayOrigin = h.rayOrigin;
  lastLight = 0;
  ior = 0.0f;

  // Shadows, filtering, the back face and the lights.
  shadow = rc.shadows ? instance->receiveShadows : 0;
  filterMaps = rc.filterMaps;
  backFace = h.backFace;
  nLights = instance->lightCount;
  ResetOutput();
}

// ---------------------------------------------------------------------------------------------
// Simple answers

BOOL SContext::InMtlEditor() { return frameView->rc.inMtlEdit; }

int SContext::ProjType() { return frameView->rc.projType; }

TimeValue SContext::CurTime() { return frameView->rc.time; }

int SContext::NodeID() { return instance ? instance->nodeID : -1; }

INode* SContext::Node() { return instance ? instance->node : nullptr; }

Object* SContext::GetEvalObject() { return instance ? instance->evalObject : nullptr; }

float SContext::CamFarRange() { return frameView->rc.farRange; }

// In shadow mode the index is ignored and the one shadow light is returned. Otherwise an index out
// of range brings up a message box, which holds this thread until it is dismissed, and then falls
// back to light 0: Light(5) with 2 lights answers light 0, and with an empty table the result is
// null. lastLight keeps the index as it was asked for.
LightDesc* SContext::Light(int n) {
  if (mode == SCMODE_SHADOW) return shadowLight;
  lastLight = n;
  const int count = instance ? instance->lightCount : 0;
  if (n < 0 || n >= count) {
    CStr text;
    text.printf("SContext::Light(%d) AnzLight = %d", n, count);
    MessageBox(nullptr, text, "Message", MB_OK);
    n = 0;
  }
  if (!instance || n >= instance->lights.Count()) return nullptr;
  return instance->lights[n];
}

// ---------------------------------------------------------------------------------------------
// Barycentric coordinates and normals

Point3 SContext::BarycentricCoords() {
  if (!(cacheFlags & SC_CACHE_BARY)) {
    const Point3* v = faceVerts;
    // Three times -1 marks a face without coordinates. It cannot be mistaken for a real result,
    // because barycentric coordinates add up to 1.
    Point3 b = BaryCoords(v[0], v[1], v[2], point);
    // A degenerate face has no coordinates; its corners weigh the same.
    if (b.x == -1.0f && b.y == -1.0f && b.z == -1.0f) b = Point3(1.0f / 3, 1.0f / 3, 1.0f / 3);
    bary = b;
    cacheFlags |= SC_CACHE_BARY;
  }
  return bary;
}

void SContext::ensureVertexNormals() {
  if (cacheFlags & SC_CACHE_VERTEX_NORMALS) return;
  cacheFlags |= SC_CACHE_VERTEX_NORMALS;
  const Mesh* mesh = instance->mesh;
  // The smooth normals are read only if the mesh has a render vertex for each vertex and a normal
  // for each face. Otherwise all three corners take the face normal and the face is shaded flat.
  const bool renderNormals =
      mesh->rVerts.size() >= mesh->verts.size() && mesh->faceNormals.size() == mesh->faces.size();
  if (!renderNormals) {
    vertexNormals[0] = vertexNormals[1] = vertexNormals[2] = faceNormal;
    return;
  }
  // Straight from the mesh (a face outside it has zeros, as the instance answers); while the
  // instance renders its mesh is in camera space already.
  const int space = instance->meshSpace;
  const bool inside = faceNumber >= 0 && faceNumber < mesh->getNumFaces();
  for (int k = 0; k < 3; ++k) {
    const Point3 n = inside ? mesh->getFaceVertexNormal(faceNumber, k) : Point3(0, 0, 0);
    vertexNormals[k] =
        space == MESH_SPACE_CAMERA ? n : instance->convertVector(n, space, MESH_SPACE_CAMERA);
  }
}

void SContext::ensureNormal() {
  if (!(cacheFlags & SC_CACHE_NORMAL)) {
    ensureVertexNormals();
    const Point3 b = BarycentricCoords();
    Point3 N = Normalize(vertexNormals[0] * b.x + vertexNormals[1] * b.y + vertexNormals[2] * b.z);
    // Corner normals that cancel out, or are all zero, leave no direction to normalise, so the
    // face normal stands in.
    if (N.LengthSquared() == 0.0f) N = faceNormal;
    currentNormal = unperturbedNormal = N;
    cacheFlags |= SC_CACHE_NORMAL;
  }
  // A shadow ray at level 0 decides the back face in the light's own space.
  if (mode == SCMODE_SHADOW && rayLevel == 0 && !(cacheFlags & SC_CACHE_SHADOW_BACKFACE)) {
    cacheFlags |= SC_CACHE_SHADOW_BACKFACE;
    if (lightFacing >= 0)
      backFace = lightFacing;
    else
      backFace = shadowGenerator ? shadowGenerator->LightSpaceBackFacing(instance, faceNumber) : 0;
  }
}

// Call this after ensureNormal, which may replace backFace for a shadow ray. A back face is
// flipped only when two-sided rendering is forced or the face's material is two-sided.
bool SContext::flipsNormal() {
  if (!backFace) return false;
  return frameView->rc.forceTwoSided || (instance->mtl && faceTwoSided(instance, faceNumber));
}

Point3 SContext::Normal() {
  ensureNormal();
  return flipsNormal() ? -currentNormal : currentNormal;
}

void SContext::SetNormal(Point3 n) {
  ensureNormal();
  // n is given as Normal answers it (turned towards the viewer on a flipped back face); the
  // current normal is kept unflipped so that SetNormal(Normal()) changes nothing.
  const bool flip = flipsNormal();
  const Point3 shown = flip ? -currentNormal : currentNormal;
  // Only the first normal that differs from the shown one is recorded here; later calls change
  // currentNormal but leave firstPerturbedNormal alone.
  if (!(cacheFlags & SC_CACHE_PERTURBED) && n != shown) {
    firstPerturbedNormal = n;
    cacheFlags |= SC_CACHE_PERTURBED;
  }
  // On a flipped face a stored (0, 0, -1) is shown as (0, 0, 1); setting (0, 0, 1) negates it
  // again and stores (0, 0, -1). The cached reflection and refraction vectors were built from the
  // old normal and have to go.
  currentNormal = flip ? -n : n;
  cacheFlags &= ~(SC_CACHE_REFLECT | SC_CACHE_REFRACT);
}

Point3 SContext::OrigNormal() {
  ensureNormal();
  return flipsNormal() ? -unperturbedNormal : unperturbedNormal;
}

Point3 SContext::GNormal() {
  ensureNormal();
  return flipsNormal() ? -faceNormal : faceNormal;
}

float SContext::Curve() {
  ensureVertexNormals();
  const Point3* v = faceVerts;
  const Point3 nBar = (vertexNormals[0] + vertexNormals[1] + vertexNormals[2]) / 3.0f;
  const Point3 pBar = (v[0] + v[1] + v[2]) / 3.0f;
  // The vertex whose normal turns fastest away from the mean (the later one on a tie).
  float k = 0.0f, best = -1.0f;
  for (int i = 0; i < 3; ++i) {
    const Point3 dpos = v[i] - pBar;
    const float l2 = dpos.LengthSquared();
    if (l2 == 0.0f) continue;
    // The change of the normal along the offset, per unit of length. On a sphere of radius 10 the
    // normal changes by dpos / 10, so ki = 0.1; a footprint of 0.02 then gives a curvature of
    // 0.002. A corner lying on the mean point is skipped above, as it would divide by zero.
    const float ki = ((vertexNormals[i] - nBar) % dpos) / l2;
    if (std::fabs(ki) >= best) {
      best = std::fabs(ki);
      k = ki;
    }
  }
  const float c = k * RayDiam();
  return backFace ? -c : c;
}

// ---------------------------------------------------------------------------------------------
// View-dependent vectors

void SContext::SetView(Point3 v) {
  // startView is left as it is, so GetBGColor keeps looking along the hit's own ray after a
  // material has turned the view.
  view = v;
  cacheFlags &= ~SC_VIEW_DEPENDENT;
}

Point3 SContext::vectorNormal() const {
  // Computes nothing itself: until ensureNormal has run, the flat face normal is used, so the
  // order of a material's calls matters. The result is not flipped for back faces. ReflectVector
  // gives the same vector for N and -N, and RefractVector turns N itself.
  return (cacheFlags & SC_CACHE_NORMAL) ? currentNormal : faceNormal;
}

Point3 SContext::ReflectVector() {
  if (!(cacheFlags & SC_CACHE_REFLECT)) {
    const Point3 N = vectorNormal();
    reflectVector = Normalize(view - N * (2.0f * (view % N)));
    cacheFlags |= SC_CACHE_REFLECT;
  }
  return reflectVector;
}

Point3 SContext::RefractVector(float index) {
  if (cacheFlags & SC_CACHE_REFRACT) return refractVector;
  // The normal on the side the view comes from, so that leaving a back face bends the right
  // way as well.
  Point3 N = vectorNormal();
  if ((view % N) > 0.0f) N = -N;
  // An index of 0 gives eta = 1 and the view passes straight on. An index of 1.5 gives 0.667 on
  // entering and 1.5 on leaving through a back face. Leaving at 45 degrees, c * c = 0.5 and k = 1
  // - 2.25 * 0.5 = -0.125, which is total reflection, so the reflection vector is returned.
  const float eta = index == 0.0f ? 1.0f : (backFace ? index : 1.0f / index);
  const float c = -(view % N);
  const float k = 1.0f - eta * eta * (1.0f - c * c);
  refractVector = k > 0.0f ? view * eta + N * (eta * c - std::sqrt(k)) : ReflectVector();
  cacheFlags |= SC_CACHE_REFRACT;
  return refractVector;
}

// ---------------------------------------------------------------------------------------------
// Points and derivatives

bool SContext::planePoint(float x, float y, Point3& out) const {
  // Intersects the camera ray through (x, y) with the plane of the face, not with the triangle, so
  // the point may lie outside the face. For the normal (0, 0, 1), a corner at z = -10 and a ray
  // from the origin along (0, 0, -1), nd = -1 and d = 10, so tt = 10. False means no camera, no
  // ray, a ray parallel to the plane or a result that is not finite; out must not be used then.
  const CameraProjection* camera = frameView->rc.cameraProjection;
  if (!camera) return false;
  PrimaryRay ray;
  if (!camera->generateRay(0, x, y, ray)) return false;
  const Point3* v = faceVerts;
  const float nd = faceNormal % ray.dir;
  if (nd == 0.0f) return false;
  const float d = -(faceNormal % v[2]);
  const float tt = -((faceNormal % ray.origin) + d) / nd;
  out = ray.origin + ray.dir * tt;
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

bool SContext::neighbourPoints(Point3& left, Point3& up) const {
  return planePoint(fx - 1.0f, fy, left) && planePoint(fx, fy - 1.0f, up);
}

Point3 SContext::DP() {
  if (cacheFlags & SC_CACHE_DP) return dp;
  Point3 left, up;
  if (!noNeighbourDerivatives && neighbourPoints(left, up)) {
    dp = Abs(up - point) + Abs(left - point);
  } else {
    // An estimate from the viewing angle alone: 0.01 when the face is seen head on, rising to 0.11
    // at a grazing angle. The added 0.1 keeps the divisor away from zero.
    const float a = 0.011f / (std::fabs(view % Normal()) + 0.1f);
    dp = Point3(a, a, a);
  }
  cacheFlags |= SC_CACHE_DP;
  return dp;
}

Point3 SContext::PObj() {
  if (!(cacheFlags & SC_CACHE_POBJ)) {
    objectPoint = instance->convertPoint(point, MESH_SPACE_CAMERA, MESH_SPACE_OBJECT);
    cacheFlags |= SC_CACHE_POBJ;
  }
  return objectPoint;
}

Point3 SContext::DPObj() {
  if (cacheFlags & SC_CACHE_DPOBJ) return objectDp;
  Point3 left, up;
  if (!noNeighbourDerivatives && neighbourPoints(left, up)) {
    // The neighbours are converted to object space before the differences are taken, so the
    // object's scale and rotation are included. The estimate in the other branch has the shape of
    // DP's but is ten times as large, from 0.1 to 1.1.
    const Point3 p = PObj();
    const Point3 l = instance->convertPoint(left, MESH_SPACE_CAMERA, MESH_SPACE_OBJECT);
    const Point3 u = instance->convertPoint(up, MESH_SPACE_CAMERA, MESH_SPACE_OBJECT);
    objectDp = FloorSmall(Abs(u - p) + Abs(l - p));
  } else {
    const float a = 0.11f / (std::fabs(view % Normal()) + 0.1f);
    objectDp = Point3(a, a, a);
  }
  cacheFlags |= SC_CACHE_DPOBJ;
  return objectDp;
}

Box3 SContext::ObjectBox() { return instance->obBox; }

Point3 SContext::PObjRelBox() {
  const Point3 p = PObj();
  const Box3& b = instance->obBox;
  Point3 r;
  for (int a = 0; a < 3; ++a) {
    const float e = b.pmax[a] - b.pmin[a];
    // Maps the box to -1..1 on each axis: in a box from 2 to 6, a point at 5 gives 2 * 3 / 4 - 1 =
    // 0.5. An axis without extent answers 0 instead of dividing by zero.
    r[a] = e != 0.0f ? 2.0f * (p[a] - b.pmin[a]) / e - 1.0f : 0.0f;
  }
  return r;
}

Point3 SContext::DPObjRelBox() {
  const Point3 d = DPObj();
  const Box3& b = instance->obBox;
  Point3 r;
  for (int a = 0; a < 3; ++a) {
    const float e = b.pmax[a] - b.pmin[a];
    // The scale of PObjRelBox without its offset, since a difference does not move with the box:
    // 0.4 across an extent of 4 becomes 0.2.
    r[a] = e != 0.0f ? d[a] * 2.0f / e : 0.0f;
  }
  return r;
}

void SContext::ScreenUV(Point2& uv, Point2& duv) {
  const RenderContext& rc = frameView->rc;
  const float xc = rc.xc != 0.0f ? rc.xc : 1.0f;
  const float yc = rc.yc != 0.0f ? rc.yc : 1.0f;
  // Raster rows run downwards while v runs upwards: with yc = 240, row 0 gives v = 1 and row 240
  // gives 0.5. A centre of 0 is replaced by 1 above to keep the divisions defined.
  uv = Point2(((float(ix) - xc + 0.5f) / xc + 1.0f) * 0.5f, 1.0f - (float(iy) / yc) * 0.5f);
  duv = Point2(rc.invWidth, rc.invHeight);
}

// ---------------------------------------------------------------------------------------------
// Texture channels

SContext::Channel* SContext::cachedChannel(int channel) {
  // Null for a channel outside the cached range; the callers then compute the value anew each
  // time. The bits of a channel's ready mask are 1 for the corners' texture coordinates, 2 for
  // UVW, 4 for DUVW and 8 for the bump vectors.
  return channel >= 0 && channel < SC_CACHED_CHANNELS ? &channels[channel] : nullptr;
}

bool SContext::channelFace(int channel, Point3 tv[3]) {
  Channel* c = cachedChannel(channel);
  if (c && (c->ready & 1)) {
    std::copy(c->tv, c->tv + 3, tv);
    return true;
  }
  const Mesh* mesh = instance->mesh;
  if (!mesh->mapSupport(channel)) return false;
  const MeshMap& map = mesh->maps[size_t(channel)];
  const TVFace& tf = map.tf[size_t(faceNumber)];
  for (int k = 0; k < 3; ++k) {
    // An index past the channel's vertices makes the whole face count as unmapped. tv may be
    // partly written by then, so callers must not read it after false.
    if (tf.t[k] >= map.tv.size()) return false;
    tv[k] = map.tv[tf.t[k]];
  }
  if (c) {
    std::copy(tv, tv + 3, c->tv);
    c->ready |= 1;
  }
  return true;
}

Point3 SContext::uvwAt(const Point3 tv[3], const Point3& p) const {
  const Point3* v = faceVerts;
  // The point may lie beyond the face's edges, as neighbour points often do. A coordinate then
  // turns negative and the texture is extrapolated linearly across the plane.
  Point3 b = BaryCoords(v[0], v[1], v[2], p);
  if (b.x == -1.0f && b.y == -1.0f && b.z == -1.0f) b = Point3(1.0f / 3, 1.0f / 3, 1.0f / 3);
  return tv[0] * b.x + tv[1] * b.y + tv[2] * b.z;
}

Point3 SContext::UVW(int channel) {
  Channel* c = cachedChannel(channel);
  if (c && (c->ready & 2)) return c->uvw;
  Point3 tv[3];
  Point3 uvw(0, 0, 0);
  if (channelFace(channel, tv)) {
    const Point3 b = BarycentricCoords();
    uvw = tv[0] * b.x + tv[1] * b.y + tv[2] * b.z;
  }
  // The zeros of an unmapped channel are cached like a real value, so the mesh is not searched
  // again for this hit.
  if (c) {
    c->uvw = uvw;
    c->ready |= 2;
  }
  return uvw;
}

Point3 SContext::DUVW(int channel) {
  Channel* c = cachedChannel(channel);
  if (c && (c->ready & 4)) return c->duvw;
  Point3 tv[3];
  Point3 d(0, 0, 0);
  if (channelFace(channel, tv)) {
    const CameraProjection* camera = frameView->rc.cameraProjection;
    const Point3 uvw = UVW(channel);
    Point3 left, up;
    if (!noNeighbourDerivatives && camera && camera->type == Standard &&
        neighbourPoints(left, up)) {
      d = FloorSmall(Abs(uvwAt(tv, left) - uvw) + Abs(uvwAt(tv, up) - uvw));
    } else {
      // The texture change per unit of length along the face's edges, over the footprint.
      const Point3* v = faceVerts;
      const float footprint = RayDiam();
      for (int e = 0; e < 3; ++e) {
        const float len = Length(v[(e + 1) % 3] - v[e]);
        if (len == 0.0f) continue;
        const Point3 dt = Abs(tv[(e + 1) % 3] - tv[e]) / len;
        // Each component keeps its largest change over the three edges. If u changes by 0.5 along
        // an edge of length 2, that is 0.25 per unit, and a footprint of 0.04 gives 0.01. Edges
        // without length are skipped.
        for (int a = 0; a < 3; ++a) d[a] = std::max(d[a], dt[a] * footprint);
      }
    }
  }
  if (c) {
    c->duvw = d;
    c->ready |= 4;
  }
  return d;
}

void SContext::DPdUVW(Point3 dP[3], int channel) {
  Channel* c = cachedChannel(channel);
  if (c && (c->ready & 8)) {
    std::copy(c->bump, c->bump + 3, dP);
    return;
  }
  Point3 tv[3];
  if (channelFace(channel, tv)) {
    const Point3* v = faceVerts;
    ComputeBumpVectors(tv, v, dP);
    // Only the directions are kept, so the scale of the texture mapping does not reach the bump
    // vectors. An unmapped face answers three zero vectors.
    for (int k = 0; k < 3; ++k) dP[k] = Normalize(dP[k]);
  } else {
    dP[0] = dP[1] = dP[2] = Point3(0, 0, 0);
  }
  if (c) {
    std::copy(dP, dP + 3, c->bump);
    c->ready |= 8;
  }
}

Point3 SContext::UVWNormal(int channel) {
  Point3 tv[3];
  if (!channelFace(channel, tv)) return Point3(0, 0, 1);
  // The sign follows the winding in texture space: (0,0,0), (1,0,0), (0,1,0) gives (0, 0, 1), and
  // a mirrored mapping gives (0, 0, -1). A texture triangle without area falls back to (0, 0, 1).
  const Point3 n = Normalize((tv[1] - tv[0]) ^ (tv[2] - tv[0]));
  return n.LengthSquared() > 0.0f ? n : Point3(0, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Background and spaces

void SContext::GetBGColor(Color& bgcol, Color& transp, BOOL fogBG) {
  const RenderContext& rc = frameView->rc;
  transp = Color(1, 1, 1);
  if (!background) {
    bgcol = rc.frameBackground;
    return;
  }
  // The order matters: setRaster derives a view of its own, which SetView then replaces with the
  // direction of the hit's ray. The atmosphere below runs from the hit point along that direction,
  // with 1e10 standing for infinity.
  background->setRaster(rasterX, rasterY);
  background->setPoint(point);
  background->SetView(startView);
  if (rc.envMap) {
    const AColor e = background->EvalEnvironMap(rc.envMap, startView);
    bgcol = Color(e.r, e.g, e.b);
  } else {
    bgcol = rc.frameBackground;
  }
  if (fogBG && rc.atmos)
    rc.atmos->Shade(*background, point, point + startView * 1e10f, bgcol, transp, 1);
}

Point3 SContext::PointTo(const Point3& p, int toFrame) {
  if (toFrame == REF_WORLD) return p * frameView->rc.camToWorld;
  // Object space goes through the instance's matrices, so it needs a hit that has been set up; the
  // world matrices come from the frame.
  if (toFrame == REF_OBJECT) return p * instance->camToObj;
  return p;
}

Point3 SContext::PointFrom(const Point3& p, int fromFrame) {
  if (fromFrame == REF_WORLD) return p * frameView->rc.worldToCam;
  if (fromFrame == REF_OBJECT) return p * instance->objToCam;
  return p;
}

Point3 SContext::VectorTo(const Point3& p, int toFrame) {
  // Directions go through VectorTransform, which leaves out the matrix's translation; the point
  // versions include it.
  if (toFrame == REF_WORLD) return VectorTransform(frameView->rc.camToWorld, p);
  if (toFrame == REF_OBJECT) return VectorTransform(instance->camToObj, p);
  return p;
}

Point3 SContext::VectorFrom(const Point3& p, int fromFrame) {
  if (fromFrame == REF_WORLD) return VectorTransform(frameView->rc.worldToCam, p);
  if (fromFrame == REF_OBJECT) return VectorTransform(instance->objToCam, p);
  return p;
}

// ---------------------------------------------------------------------------------------------
// The renderer's extension

bool SContext::belowDepthLimit() const {
  if (!hit) return false;
  const size_t ti = size_t(hit->threadIndex);
  if (ti >= frameView->job.threadRecords.size()) return false;
  // With a limit of 3, hits at depth 0, 1 and 2 may send further rays and a hit at depth 3 may
  // not. Without a hit or a record for its thread, nothing is traced.
  return hit->depth < frameView->job.threadRecords[ti]->traceDepthLimit;
}

int SContext::traceFromHit(TraceRay& ray, Color& colour, float weight, int mark, int* id) {
  // The caller has already filled the ray's direction and media. The sample position is copied so
  // that the new ray stays with the same sample, and the weights multiply down the tree: a hit of
  // weight 0.5 traced with 0.4 passes on 0.2. The result is 1 even if the ray hits nothing; id is
  // 0 in that case.
  ray.P = hit->point;
  ray.sampleColumn = hit->ray.sampleColumn;
  ray.sampleRow = hit->ray.sampleRow;
  ray.blurSampleIndex = hit->ray.blurSampleIndex;
  RayHit out;
  AColor c;
  TraceSecondary(*frameView, ray, c, hit->weight * weight, rasterX, rasterY, hit, out, mark);
  colour = Color(c.r, c.g, c.b);
  if (id) *id = out.instance ? out.gbufId : 0;
  return 1;
}

int SContext::TraceReflection(TraceRecord& rec, Color& colour, float weight, int flag, float factor,
                              int* id) {
  colour = Color(0, 0, 0);
  if (id) *id = 0;
  if (!belowDepthLimit()) return 0;
  // Inside an object the reflection of a refracting surface needs internal reflection on.
  if (!hit->ray.iors.empty() && factor != 0.0f && !(frameView->rc.internalReflection && flag))
    return 0;
  if (weight == 0.0f) return 0;

  TraceRay ray;
  ray.D = ReflectAbout(hit->ray.D, rec.normal);
  ray.iors.copyFrom(hit->ray.iors);
  return traceFromHit(ray, colour, weight, 0, id);
}

int SContext::TraceRefraction(TraceRecord& rec, Color& colour, float weight, float index,
                              float factor, int* id) {
  colour = Color(0, 0, 0);
  if (id) *id = 0;
  if (!belowDepthLimit() || weight == 0.0f) return 0;
  const RenderContext& rc = frameView->rc;
  // An index that is not positive cannot bend light: the medium counts as the outside's.
  if (!(index > 0.0f)) index = rc.outsideIor;

  // The normal against the incoming ray; the ratio of the indices from the ray's media.
  const Point3 I = hit->ray.D;
  Point3 N = rec.normal;
  if ((I % N) > 0.0f) N = -N;
  const float c = -(I % N);
  TraceRay ray;
  ray.iors.copyFrom(hit->ray.iors);
  // refract works on the new ray's copy of the media, so the hit's own list stays intact; the
  // total reflection branch below copies that list again to return to the medium the ray came
  // through.
  const float eta = ray.iors.refract(instance, index, rc.outsideIor);
  // At 45 degrees c * c = 0.5: eta = 0.667 gives k = 0.78 and the ray is bent, while eta = 1.5
  // gives k = -0.125 and the ray is reflected totally.
  const float k = 1.0f + eta * eta * (c * c - 1.0f);
  int mark = 0;
  if (k < 0.0f) {
    // Total internal reflection: the ray stays inside, in the medium it came through.
    if (factor == 1.0f) return 0;
    ray.iors.copyFrom(hit->ray.iors);
    ray.D = ReflectAbout(I, rec.normal);
    mark = 1;
  } else {
    ray.D = Normalize(I * eta + N * (eta * c - std::sqrt(k)));
  }
  return traceFromHit(ray, colour, weight, mark, id);
}

int SContext::SamplesPerAxis() { return std::max(1, frameView->frame.K); }

int SContext::SampleIndex() {
  if (!hit) return 0;
  // Numbers the samples row by row: with 4 per axis, row 2 and column 3 give 4 * 2 + 3 = 11.
  return SamplesPerAxis() * hit->ray.sampleRow + hit->ray.sampleColumn;
}

float SContext::RayDistance() {
  // Undoes the scale of a shadow ray's distance: t = 6 with a scale of 2 answers 3. A scale of 0
  // leaves t as it is.
  if (mode == SCMODE_SHADOW && shadowDistanceScale != 0.0f) return t / shadowDistanceScale;
  return t;
}

}  // namespace veltra
