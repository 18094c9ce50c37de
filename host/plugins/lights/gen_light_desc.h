// The light descriptor of the host's omni, spot and directional lights: it evaluates the light
// for a frame, keeps the renderer's shadow generators across frames, and illuminates shading
// points (cone, attenuation, projector map, shadows).
//
// A renderer creates it through GenLight::CreateLightDesc, calls Update once per frame on its
// main thread, then UpdateViewDepParams with the frame's world-to-camera transform, and calls
// Illuminate from any number of shading threads (Illuminate only reads the descriptor).
#pragma once

#include "host/builtin/lights.h"

namespace veltra {

class GenLightDesc : public ObjLightDesc {
 public:
  GenLightDesc(INode* node, GenLight* light);
  // Releases the shadow generators the renderer made for this light.
  ~GenLightDesc() override;

  ExclList* GetExclList() override;
  // Evaluates the light at t (state, transform, colour times multiplier and the render's global
  // light level) and, when the light casts shadows and the render asks for shadows, gets its
  // shadow generator from rc on the first frame and updates it every frame.
  int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
             BOOL shadowGeomChanged) override;
  int UpdateViewDepParams(const Matrix3& worldToCam) override;
  void UpdateGlobalLightLevel(Color globLightLevel) override;
  // The light reaching sc.P() (camera space) with surface normal `normal`. Answers 0 when the
  // point is outside the cone or the attenuation range, faces away from the light or lies in
  // full shadow; `color` is then black.
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                  float& diffuseCoef) override;

 private:
  void PrepareCone();
  void UpdateShadows(const RendContext& rc, BOOL shadows);
  void ReleaseMapGenerators();
  void ReleaseRaytracedGenerator();
  // Spot and directional cone factor of a light-space point (1 inside the hotspot, 0 outside
  // the falloff).
  float Cone(const Point3& pl) const;
  float Attenuation(float dist) const;
  Color ProjectorColor(ShadeContext& sc, const Point3& pl, float dist) const;
  float ShadowMapFraction(const Point3& p, const Point3& pl) const;

  GenLight* light_;
  Color globalLevel_{1, 1, 1};
  Color color_;  // colour x multiplier x global light level
  Texmap* projMap_ = nullptr;
  Matrix3 camToLightN_;         // camera space to the light's unscaled frame
  Point3 dirToLight_{0, 0, 1};  // directional lights: camera-space unit vector towards the light
  // Cone half angles (radians) of a spot, or half widths of a directional beam, along the
  // light's x and y (rectangles stretch x by sqrt(aspect) and shrink y by it).
  float hotX_ = 0, hotY_ = 0, fallX_ = 0, fallY_ = 0;
  float hotHalf_ = 0, fallHalf_ = 0;
  bool rect_ = false;
  // Whether Attenuation can answer anything but 1, and whether an omni's illumination needs
  // the point in the light's frame (projector map, shadow maps).
  bool attenuates_ = true, needsLightFrame_ = true;

  // Shadows: one raytraced generator, or shadow maps (one, or six cube faces for an omni).
  ShadowMapGenerator* mapGens_[6] = {};
  int numMapGens_ = 0;
  RaytracedShadowGenerator* rayGen_ = nullptr;
  bool shadowsActive_ = false;
};

}  // namespace veltra
