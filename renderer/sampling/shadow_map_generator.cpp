#include "sampling/shadow_map_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "octree/ray_ops.h"
#include "sampling/first_hit_pass.h"
#include "sampling/zbuffer_renderer.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "state/frame_state.h"

namespace veltra {

namespace {

// The cone of a perspective map is held inside (0, 180) degrees: a wider one has no finite
// projection, a cone of 0 no raster.
constexpr float MIN_CONE = 0.001f;
constexpr float MAX_CONE = 3.1241393f;  // 179 degrees
// A distance no point of the map can reach: texels outside the map read it (nothing is lit
// there), empty texels its negation.
constexpr float OUTSIDE_DISTANCE = FAR_DEPTH;

// The shadow camera's z-buffer: the light's own culling test instead of the render camera's.
class ShadowZBuffer final : public ZBufferRenderer {
 public:
  ShadowZBuffer(const RenderState& rs, const ShadowMapGeneratorImpl* g)
      : ZBufferRenderer(rs), owner(g) {}

  // A face whose front turns away from the light is dropped where the render camera would drop
  // its back faces (culling on for the frame and the node, material not two-sided). The map's
  // raster has the render camera's orientation (lines grow downward), so a front face has a
  // positive doubled area; the light transform's and the instance's mirroring each swap it.
  // The instance's backFacing bits belong to the render camera and are left alone.
  bool cullTriangle(Instance* inst, int face, const RasterPoint p[3]) override {
    return cullTriangleQuiet(inst, face, p);
  }
  bool cullTriangleQuiet(Instance* inst, int face, const RasterPoint p[3],
                         int* = nullptr) const override {
    const float c = (p[2].y - p[1].y) * (p[0].x - p[1].x) - (p[0].y - p[1].y) * (p[2].x - p[1].x);
    bool back = c < 0.0f;
    if (owner->mirrors) back = !back;
    if (inst->negParity) back = !back;
    return back && state.frame.backfaceCull && inst->nodeBackCull && !faceTwoSided(inst, face);
  }

 private:
  const ShadowMapGeneratorImpl* owner;
};

// A window texel coordinate: truncated toward zero; -1 or the map size for positions off the
// map (also NaN), so that no float outside the int range is converted.
int windowTexel(float v, int size) {
  if (!(v > -1.0f)) return -1;
  if (!(v < float(size))) return size;
  return int(v);
}

// The normal matrix of a point transform whose inverse is inv: the transposed 3 x 3 of inv.
Matrix3 normalMatrixOfInverse(const Matrix3& inv) {
  Matrix3 n;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) n.m[i][j] = inv.m[j][i];
  n.NoTrans();
  return n;
}

}  // namespace

ShadowMapGeneratorImpl::ShadowMapGeneratorImpl(const RenderState& rs) : state(rs) {}

ShadowMapGeneratorImpl::~ShadowMapGeneratorImpl() {
  freeCamera();
  leaveTable();
}

// ---------------------------------------------------------------------------------------------
// Update

int ShadowMapGeneratorImpl::Update(const LightState& ls, const RendContext& rc,
                                   const Matrix3& lightToWorld, int size, float pixelAspect,
                                   float param, float lightBias, float sampSize, int mode) {
  const RenderState& rs = state;

  // Settings, the light's record and the window steps.
  mapSize = size;
  bias = lightBias;
  biasMode = mode;
  filterSize = sampSize >= 1.0f ? sampSize : 1.0f;  // NaN and ranges below one texel: one texel
  invFilterSize = 1.0f / filterSize;
  filterSide = std::clamp(int(std::lround(std::min(filterSize, float(SHADOW_MAX_FILTER_SIDE)))), 1,
                          SHADOW_MAX_FILTER_SIDE);
  filterSamples = filterSide * filterSide;
  lightNumber = rs.frame.currentLight;
  renderLight = (lightNumber >= 0 && lightNumber < rs.job.lightTable.Count())
                    ? rs.job.lightTable[lightNumber]
                    : nullptr;
  const float invSize = size > 0 ? 1.0f / float(size) : 0.0f;
  windowStepX = windowStepY = invSize;
  windowStartX = windowStartY = -filterSize * 0.5f * invSize;

  // The light's position and axes in the render camera's space.
  lightTransform = lightToWorld;
  const Matrix3& W = rs.rc.worldToCam;
  lightPosition = lightToWorld.GetTrans() * W;
  const Point3 axes[3] = {VectorTransform(W, lightToWorld.GetRow(0)),
                          VectorTransform(W, lightToWorld.GetRow(1)),
                          VectorTransform(W, lightToWorld.GetRow(2))};
  lightToCam = Matrix3(axes[0], axes[1], axes[2], lightPosition);
  camToLight = Inverse(lightToCam);
  mirrors = lightToWorld.Parity() ? 1 : 0;
  kind = ls.type;
  aspect = pixelAspect >= 0.01f ? pixelAspect : 1.0f;
  focalFactor = scaleX = scaleY = parallelScale = parallelOffset = 0.0f;
  if (kind == SHADOW_LIGHT_PARALLEL) {
    parallelScale = param > 0.0f && std::isfinite(param) ? float(size) * 0.5f / param : 0.0f;
    parallelOffset = float(size) * 0.5f;
  } else {
    const float cone = std::clamp(std::isfinite(param) ? param : MIN_CONE, MIN_CONE, MAX_CONE);
    focalFactor = -1.0f / std::tan(cone * 0.5f);
    scaleX = float(size) * 0.5f * -focalFactor;
    scaleY = scaleX * aspect;
  }

  // The shadow camera, only while the renderer renders shadows.
  if (!rs.rc.shadows) return 1;
  if (renderLight) renderLight->direction = axes[2];
  if (size < 1 || (kind == SHADOW_LIGHT_PARALLEL && parallelScale <= 0.0f)) {
    // Nothing to map: the light renders without shadows.
    freeCamera();
    leaveTable();
    return 1;
  }
  if (!cameraCreated) createCamera();
  setupCamera();
  return 1;
}

void ShadowMapGeneratorImpl::createCamera() {
  const float cone = kind == SHADOW_LIGHT_PARALLEL ? 0.0f : -2.0f * std::atan(1.0f / focalFactor);
  camera = std::make_unique<CameraProjection>(&state.view, cone, "ShadowCamera", 1);
  zbuffer = std::make_unique<ShadowZBuffer>(state, this);
  if (std::find(state.job.shadowCameras.begin(), state.job.shadowCameras.end(), this) ==
      state.job.shadowCameras.end())
    state.job.shadowCameras.push_back(this);
  cameraCreated = 1;
}

void ShadowMapGeneratorImpl::setupCamera() {
  mapReady = 0;
  // Projection: a square raster of the map size, one sample per texel, no supersampling.
  if (kind == SHADOW_LIGHT_PARALLEL) {
    camera->setParallel();
    camera->setupFrame(mapSize, mapSize, 1.0f, aspect, parallelScale, parallelScale * aspect, 1, 0);
    camera->clipper->setRange(0.0f, aspect, SHADOW_CLIP_NEAR, SHADOW_CLIP_FAR);
  } else {
    const float cone = -2.0f * std::atan(1.0f / focalFactor);
    camera->setStandard();
    camera->viewFov = cone;
    camera->setupFrame(mapSize, mapSize, -focalFactor, aspect, 1.0f, 1.0f, 1, 0);
    camera->clipper->setRange(cone, aspect, SHADOW_CLIP_NEAR, SHADOW_CLIP_FAR);
  }
  camera->blowup.on = 0;
  // The z-buffer holds the whole map in one band (made again when the size changed).
  if (zbuffer->width != mapSize || zbuffer->height != mapSize || !zbuffer->pixelDepth)
    zbuffer->init(1, mapSize, mapSize, 0, 1, camera.get());
  zbuffer->shadowLight = renderLight;
}

void ShadowMapGeneratorImpl::freeCamera() {
  if (zbuffer) zbuffer->release();
  zbuffer.reset();  // before the camera it renders through
  camera.reset();
  cameraCreated = 0;
  mapReady = 0;
}

void ShadowMapGeneratorImpl::leaveTable() {
  auto& table = state.job.shadowCameras;
  table.erase(std::remove(table.begin(), table.end(), this), table.end());
}

void ShadowMapGeneratorImpl::Release() {
  freeCamera();
  leaveTable();
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Rendering the map

int ShadowMapGeneratorImpl::renderMap() {
  const RenderState& rs = state;
  mapReady = 0;
  if (!cameraCreated || !zbuffer->pixelDepth) return 1;  // no map could be made: no shadows

  // Boxes, planes and the draw order in the light's space, outside any map pass.
  const int mapPass = rs.frame.mapPassActive;
  rs.frame.mapPassActive = 0;
  prepareFirstHitPass(rs, camera.get());
  rs.frame.mapPassActive = mapPass;

  // The light's scene-derived bias from the scene's extent as the light sees it.
  const Point3 extent = rs.frame.sceneBox.pmax - rs.frame.sceneBox.pmin;
  const float largest = std::max({extent.x, extent.y, extent.z});
  if (renderLight && largest > 0.0f) renderLight->shadowBias = SHADOW_SCENE_BIAS_FACTOR * largest;

  // The whole map in one band; texels no surface reached become -1e30.
  zbuffer->shadowLight = renderLight;
  const int ok = zbuffer->firstBand();
  zbuffer->finishBand();
  mapReady = ok;
  return ok;
}

int renderShadowCameras(const RenderState& rs) {
  if (!rs.rc.shadows) return 1;
  rs.pass.pushTitle("Preparing Lights ... ");
  const int supersampled = rs.frame.supersampledBuffers;
  rs.frame.supersampledBuffers = 0;

  // The owner of a mirror or reflect/refract map is left out of its own picture, but it still
  // casts shadows into the scene the picture shows.
  Instance* owner = nullptr;
  if ((rs.frame.mirrorMapPass || rs.frame.reflectMapPass) && rs.frame.mappedInstance &&
      !rs.frame.mappedInstance->active && rs.frame.mappedInstance->mesh) {
    owner = rs.frame.mappedInstance;
    owner->active = 1;
    owner->enterCameraSpace();
  }

  // Each map transforms the camera-space vertices and face normals into its light's space; the
  // camera-space originals come back unchanged afterwards.
  struct Original {
    Instance* inst;
    std::vector<Point3> verts, faceNormals;
  };
  std::vector<Original> originals;
  if (!rs.job.shadowCameras.empty())
    for (Instance* inst : rs.job.instanceTable)
      if (inst->active && inst->mesh && inst->meshSpace == MESH_SPACE_CAMERA)
        originals.push_back({inst, inst->mesh->verts, inst->mesh->faceNormals});

  int result = 1;
  for (ShadowMapGeneratorImpl* g : rs.job.shadowCameras) {
    if (!g->cameraCreated) continue;
    const Matrix3 normals = normalMatrixOfInverse(g->lightToCam);
    for (Original& o : originals) {
      o.inst->mesh->verts = o.verts;
      o.inst->mesh->faceNormals = o.faceNormals;
      o.inst->transformMesh(g->camToLight, normals, false);
    }
    if (!g->renderMap()) {
      result = 0;
      break;
    }
  }

  for (Original& o : originals) {
    o.inst->mesh->verts.swap(o.verts);
    o.inst->mesh->faceNormals.swap(o.faceNormals);
  }
  if (owner) {
    owner->leaveCameraSpace();
    owner->active = 0;
  }
  rs.frame.supersampledBuffers = supersampled;
  rs.pass.reportProgress(0, 100);
  rs.pass.popTitle();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Lookups

float ShadowMapGeneratorImpl::effectiveBias() const {
  return (biasMode == 1 && renderLight) ? renderLight->shadowBias : bias;
}

float ShadowMapGeneratorImpl::texelDistance(int x, int y) const {
  if (!zbuffer || x < 0 || y < 0 || x >= mapSize || y >= mapSize) return OUTSIDE_DISTANCE;
  return -zbuffer->zbufDepthAt(x, y);
}

bool ShadowMapGeneratorImpl::ProjectToMap(const Point3& camPoint, float& x, float& y,
                                          float& z) const {
  if (!mapReady) return false;
  const Point3 q = camPoint * camToLight;
  if (kind != SHADOW_LIGHT_PARALLEL && !(q.z < 0.0f)) return false;
  Point3 projected;
  RasterPoint raster{0, 0, 0};
  camera->projectToCamera(&q, &projected, 0);
  camera->projectToRaster(&projected, &raster, 0);
  x = raster.x;
  y = raster.y;
  z = -q.z;
  return true;
}

float ShadowMapGeneratorImpl::SampleWindow(float x, float y, float z, float xslope, float yslope) {
  if (!mapReady) return 0.0f;
  const float b = effectiveBias();
  const int first = -(filterSide / 2);
  int lit = 0;
  float v = windowStartY;
  for (int i = first; i < first + filterSide; ++i, v += windowStepY) {
    const int ty = windowTexel(y + float(i), mapSize);
    float u = windowStartX;
    for (int j = first; j < first + filterSide; ++j, u += windowStepX) {
      const int tx = windowTexel(x + float(j), mapSize);
      if (tx < 0 || ty < 0 || tx >= mapSize || ty >= mapSize) {
        ++lit;  // no texel there: nothing to shadow the point
        continue;
      }
      const float zt = z + yslope * v + xslope * u;
      if (zt - b <= texelDistance(tx, ty)) ++lit;
    }
  }
  return 1.0f - float(lit) / float(filterSamples);
}

int ShadowMapGeneratorImpl::SampleTexel(int x, int y, float z) {
  if (!mapReady) return 0;
  return z - effectiveBias() <= texelDistance(x, y) ? 0 : 1;
}

float ShadowMapGeneratorImpl::SampleNeighbours(int x, int y, float z, int wide) {
  if (!mapReady) return 0.0f;
  // Keep the neighbourhood on the map along the borders.
  if (x == 0)
    x = 1;
  else if (x >= mapSize - 1)
    x = mapSize - 2;
  if (y == 0)
    y = 1;
  else if (y >= mapSize - 1)
    y = mapSize - 2;
  static const int wideOffsets[8][2] = {{0, -1}, {0, 0}, {0, 1},   {1, -1},
                                        {1, 0},  {1, 1}, {-1, -1}, {-1, 1}};
  static const int narrowOffsets[4][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}};
  const int(*offsets)[2] = wide ? wideOffsets : narrowOffsets;
  const int count = wide ? 8 : 4;
  const float b = effectiveBias();
  int lit = 0;
  for (int k = 0; k < count; ++k)
    if (z - b < texelDistance(x + offsets[k][0], y + offsets[k][1])) ++lit;
  return 1.0f - float(lit) / float(count);
}

float ShadowMapGeneratorImpl::SampleLine(int x1, int y1, float z1, int x2, int y2, float z2) {
  if (!mapReady) return 0.0f;
  const float b = effectiveBias();
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const int64_t steps = std::max(adx, ady);
  if (steps == 0) return z1 - b < texelDistance(x1, y1) ? 0.0f : 1.0f;

  // The integer line: the major axis moves one texel per step; the minor coordinate of step k
  // is the nearest whole texel to k * minor / major (halves rounded up), both ends included.
  const bool xMajor = adx >= ady;
  const int64_t major0 = xMajor ? x1 : y1, minor0 = xMajor ? y1 : x1;
  const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t minorRun = xMajor ? ady : adx;
  const float dz = (z2 - z1) / float(steps);
  // Steps whose major coordinate lies off the map meet only texels outside it (shadowed): the
  // walk covers the others.
  const int64_t last = int64_t(mapSize) - 1;
  int64_t k0 = 0, k1 = steps;
  if (majorStep > 0) {
    k0 = std::max<int64_t>(k0, -major0);
    k1 = std::min<int64_t>(k1, last - major0);
  } else {
    k0 = std::max<int64_t>(k0, major0 - last);
    k1 = std::min<int64_t>(k1, major0);
  }
  int64_t lit = 0;
  for (int64_t k = k0; k <= k1; ++k) {
    const __int128 num = __int128(2) * k * minorRun + steps;
    const int64_t minor = minor0 + minorStep * int64_t(num / (__int128(2) * steps));
    const int64_t major = major0 + majorStep * k;
    const int64_t tx = xMajor ? major : minor, ty = xMajor ? minor : major;
    if (ty < 0 || ty > last) continue;
    if (z1 + float(k) * dz - b < texelDistance(int(tx), int(ty))) ++lit;
  }
  return 1.0f - float(double(lit) / double(steps + 1));
}

}  // namespace veltra
