#include "gen_light_desc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "../common/forwarding_context.h"

namespace veltra {

namespace {

constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// A spot cone wider than this has no finite extent on the light's image plane.
constexpr float kMaxHalfAngle = 89.5f * kDeg;
// Cone of each of an omni's six shadow-map faces: a little wider than the 90 degrees of a cube
// face, so that a filter window next to a face's border still finds texels.
constexpr float kCubeFaceCone = 100.0f * kDeg;
constexpr int kMinMapSize = 8, kMaxMapSize = 8192;

// 1 at or inside h, 0 at or outside f, a smooth step in between.
float Ramp(float a, float h, float f) {
  if (a >= f) return 0.0f;
  if (a <= h) return 1.0f;
  float t = (f - a) / (f - h);
  return t * t * (3.0f - 2.0f * t);
}

// The transforms of an omni's cube faces: face i looks along +X, -X, +Y, -Y, +Z, -Z of the light.
Matrix3 CubeFaceToLight(int i) {
  static const Point3 dirs[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                 {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
  Point3 up = i >= 4 ? Point3(0, 1, 0) : Point3(0, 0, 1);
  return LookAtRotation(dirs[i], up, 0.0f);
}

int CubeFace(const Point3& pl) {
  float ax = std::fabs(pl.x), ay = std::fabs(pl.y), az = std::fabs(pl.z);
  if (ax >= ay && ax >= az) return pl.x > 0 ? 0 : 1;
  if (ay >= az) return pl.y > 0 ? 2 : 3;
  return pl.z > 0 ? 4 : 5;
}

Matrix3 WithoutScale(Matrix3 m) {
  m.NoScale();
  return m;
}

// The shading point as a projector map sees it: texture coordinates (every channel) and screen
// coordinates are the point's position on the light's image.
class ProjectorContext : public ForwardingShadeContext {
 public:
  ProjectorContext(ShadeContext& sc, const Point3& uvw, const Point3& duvw)
      : ForwardingShadeContext(sc), uvw_(uvw), duvw_(duvw) {}
  Point3 UVW(int) override { return uvw_; }
  Point3 DUVW(int) override { return duvw_; }
  void ScreenUV(Point2& uv, Point2& duv) override {
    uv = Point2(uvw_.x, uvw_.y);
    duv = Point2(duvw_.x, duvw_.y);
  }

 private:
  Point3 uvw_, duvw_;
};

}  // namespace

GenLightDesc::GenLightDesc(INode* node, GenLight* light) : ObjLightDesc(node), light_(light) {
  Interval valid = FOREVER;
  light_->EvalLightState(0, valid, &ls);
  PrepareCone();
}

GenLightDesc::~GenLightDesc() {
  ReleaseMapGenerators();
  ReleaseRaytracedGenerator();
}

ExclList* GenLightDesc::GetExclList() {
  return light_->exclList.Count() > 0 ? &light_->exclList : nullptr;
}

int GenLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                         BOOL shadowGeomChanged) {
  Interval valid = FOREVER;
  light_->EvalLightState(t, valid, &ls);
  ObjLightDesc::Update(t, rc, rgc, shadows, shadowGeomChanged);  // transform from the node
  affectDiffuse = ls.affectDiffuse;
  affectSpecular = ls.affectSpecular;
  globalLevel_ = rc.GlobalLightLevel();
  PrepareCone();
  projMap_ = light_->GetProjMap();
  if (projMap_) projMap_->Update(t, valid);
  UpdateShadows(rc, shadows);
  needsLightFrame_ = projMap_ != nullptr || numMapGens_ > 0;
  return 1;
}

int GenLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
  ObjLightDesc::UpdateViewDepParams(worldToCam);
  Matrix3 lightToCamN = WithoutScale(lightToWorld) * worldToCam;
  camToLightN_ = Inverse(lightToCamN);
  // A directional light shines along its -Z axis: the way to the light is its +Z axis.
  dirToLight_ = Normalize(VectorTransform(lightToCamN, Point3(0, 0, 1)));
  for (int i = 0; i < numMapGens_; ++i) mapGens_[i]->UpdateViewDepParams(worldToCam);
  if (rayGen_) rayGen_->UpdateViewDepParams(worldToCam);
  return 1;
}

void GenLightDesc::UpdateGlobalLightLevel(Color level) {
  globalLevel_ = level;
  PrepareCone();
}

void GenLightDesc::PrepareCone() {
  color_ = ls.on ? ls.color * ls.intens * globalLevel_ : Color(0, 0, 0);
  rect_ = ls.shape == RECT_LIGHT && ls.type != OMNI_LGT;
  const float sa = rect_ ? std::sqrt(std::max(ls.aspect, 1e-4f)) : 1.0f;
  if (ls.type == SPOT_LGT) {
    hotHalf_ = std::clamp(0.5f * ls.hotsize * kDeg, 0.0f, kMaxHalfAngle);
    fallHalf_ = std::clamp(0.5f * ls.fallsize * kDeg, 0.0f, kMaxHalfAngle);
    hotX_ = std::tan(hotHalf_) * sa, hotY_ = std::tan(hotHalf_) / sa;
    fallX_ = std::tan(fallHalf_) * sa, fallY_ = std::tan(fallHalf_) / sa;
  } else {
    hotHalf_ = ls.hotsize, fallHalf_ = ls.fallsize;
    hotX_ = ls.hotsize * sa, hotY_ = ls.hotsize / sa;
    fallX_ = ls.fallsize * sa, fallY_ = ls.fallsize / sa;
  }
  // Attenuation that always answers 1 is left out.
  attenuates_ =
      ls.useNearAtten || ls.useAtten || (ls.decay != DECAY_NONE && light_->decayStart > 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Shadow generators

void GenLightDesc::ReleaseMapGenerators() {
  for (int i = 0; i < numMapGens_; ++i) mapGens_[i]->Release();
  numMapGens_ = 0;
}

void GenLightDesc::ReleaseRaytracedGenerator() {
  if (rayGen_) rayGen_->DeleteThis();
  rayGen_ = nullptr;
}

void GenLightDesc::UpdateShadows(const RendContext& rc, BOOL shadows) {
  shadowsActive_ = false;
  if (!shadows || !ls.shadow || !ls.on) return;  // the generators stay for a later frame
  const Matrix3 tm = WithoutScale(lightToWorld);
  if (light_->shadowType == SHADOW_RAYTRACED) {
    ReleaseMapGenerators();
    if (!rayGen_) rayGen_ = rc.NewRaytracedShadowGenerator();
    if (!rayGen_) return;
    rayGen_->Update(ls, tm, light_->mapBias, light_->mapRange);
    shadowsActive_ = true;
    return;
  }
  ReleaseRaytracedGenerator();
  const bool cube = ls.type == OMNI_LGT;
  const int need = cube ? 6 : 1;
  if (numMapGens_ != need) {
    ReleaseMapGenerators();
    for (int i = 0; i < need; ++i) {
      ShadowMapGenerator* g = rc.NewShadowMapGenerator();
      if (!g) {
        ReleaseMapGenerators();
        return;
      }
      mapGens_[numMapGens_++] = g;
    }
  }
  const int size = std::clamp(light_->mapSize, kMinMapSize, kMaxMapSize);
  const float aspect = rect_ ? ls.aspect : 1.0f;
  for (int i = 0; i < numMapGens_; ++i) {
    // A spot passes its falloff cone, a directional light its beam radius, an omni face the
    // cube-face cone. The map's y scale is its x scale times the aspect, so a rectangle passes
    // its wider x extent (its y extent, that over the aspect, follows).
    float param = ls.type == SPOT_LGT ? 2.0f * std::atan(fallX_) : (cube ? kCubeFaceCone : fallX_);
    Matrix3 faceTM = cube ? CubeFaceToLight(i) * tm : tm;
    mapGens_[i]->Update(ls, rc, faceTM, size, cube ? 1.0f : aspect, param, light_->mapBias,
                        light_->mapRange, light_->absMapBias);
  }
  shadowsActive_ = true;
}

float GenLightDesc::ShadowMapFraction(const Point3& p, const Point3& pl) const {
  ShadowMapGenerator* g = mapGens_[numMapGens_ == 6 ? CubeFace(pl) : 0];
  float x, y, z;
  if (!g->ProjectToMap(p, x, y, z)) return 0.0f;  // outside the map: no shadow information
  return std::clamp(g->SampleWindow(x, y, z, 0.0f, 0.0f), 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Illumination

float GenLightDesc::Cone(const Point3& pl) const {
  if (ls.overshoot || ls.type == OMNI_LGT) return 1.0f;
  if (ls.type == SPOT_LGT) {
    if (pl.z >= 0.0f) return 0.0f;  // beside or behind the light
    if (!rect_) {
      float c = std::min(1.0f, -pl.z / pl.Length());
      return Ramp(std::acos(c), hotHalf_, fallHalf_);
    }
    float x = std::fabs(pl.x / pl.z), y = std::fabs(pl.y / pl.z);
    return Ramp(x, hotX_, fallX_) * Ramp(y, hotY_, fallY_);
  }
  // Directional: a beam along the light's -Z axis.
  if (!rect_) return Ramp(std::sqrt(pl.x * pl.x + pl.y * pl.y), hotHalf_, fallHalf_);
  return Ramp(std::fabs(pl.x), hotX_, fallX_) * Ramp(std::fabs(pl.y), hotY_, fallY_);
}

float GenLightDesc::Attenuation(float d) const {
  float k = 1.0f;
  if (ls.useNearAtten) {
    if (d <= ls.nearAttenStart) return 0.0f;
    if (d < ls.nearAttenEnd) k *= (d - ls.nearAttenStart) / (ls.nearAttenEnd - ls.nearAttenStart);
  }
  if (ls.useAtten) {
    if (d >= ls.attenEnd) return 0.0f;
    if (d > ls.attenStart) k *= (ls.attenEnd - d) / (ls.attenEnd - ls.attenStart);
  }
  const float ds = light_->decayStart;
  if (ls.decay != DECAY_NONE && ds > 0.0f && d > ds) {
    float r = ds / d;
    k *= ls.decay == DECAY_INVSQ ? r * r : r;
  }
  return k;
}

Color GenLightDesc::ProjectorColor(ShadeContext& sc, const Point3& pl, float dist) const {
  // Position on the light's image (u right, v up, 0..1 across the falloff) and the footprint
  // of the shaded point there.
  float u, v, du, dv;
  const float diam = sc.RayDiam();
  if (ls.type == SPOT_LGT) {
    if (pl.z >= 0.0f) return Color(0, 0, 0);
    float depth = -pl.z;
    u = 0.5f + 0.5f * (pl.x / depth) / fallX_;
    v = 0.5f + 0.5f * (pl.y / depth) / fallY_;
    du = diam / (2.0f * depth * fallX_), dv = diam / (2.0f * depth * fallY_);
  } else if (ls.type == DIRECT_LGT) {
    u = 0.5f + 0.5f * pl.x / fallX_;
    v = 0.5f + 0.5f * pl.y / fallY_;
    du = diam / (2.0f * fallX_), dv = diam / (2.0f * fallY_);
  } else {
    Point3 d = Normalize(pl);
    u = 0.5f + std::atan2(d.x, -d.z) / kTwoPi;
    v = 0.5f + std::asin(std::clamp(d.y, -1.0f, 1.0f)) / std::numbers::pi_v<float>;
    du = dv = diam / (kTwoPi * std::max(dist, 1e-6f));
  }
  ProjectorContext pc(sc, Point3(u, v, 0.0f), Point3(du, dv, 0.0f));
  AColor c = projMap_->EvalColor(pc);
  return Color(c.r, c.g, c.b);
}

BOOL GenLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                              float& dot_nl, float& diffuseCoef) {
  color = Color(0, 0, 0);
  dot_nl = diffuseCoef = 0.0f;
  if (!ls.on) return 0;
  const Point3 p = sc.P();
  // The point in the light's frame: an omni without a projector map or shadow maps never
  // asks for it.
  const Point3 pl = ls.type == OMNI_LGT && !needsLightFrame_ ? Point3(0, 0, 0) : p * camToLightN_;

  // Direction to the light and the distance that attenuation uses (along the beam for a
  // directional light).
  float dist;
  if (ls.type == DIRECT_LGT) {
    dir = dirToLight_;
    dist = std::max(0.0f, -pl.z);
  } else {
    Point3 v = lightPos - p;
    dist = v.Length();
    if (dist <= 0.0f) return 0;
    dir = v / dist;
  }
  dot_nl = diffuseCoef = normal % dir;
  if (dot_nl <= 0.0f) return 0;

  float k = Cone(pl);
  if (k > 0.0f && attenuates_) k *= Attenuation(dist);
  if (k <= 0.0f) return 0;
  Color c = color_ * k;
  if (projMap_ && sc.doMaps) c *= ProjectorColor(sc, pl, dist);

  if (sc.shadow && shadowsActive_) {
    if (rayGen_) {
      if (rayGen_->Sample(sc, p, c) <= 0.0f) return 0;
    } else if (numMapGens_ > 0) {
      float shadowed = ShadowMapFraction(p, pl);
      if (shadowed >= 1.0f) return 0;
      c *= 1.0f - shadowed;
    }
  }
  color = c;
  return 1;
}

}  // namespace veltra
