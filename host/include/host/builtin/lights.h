// The host's lights: omni, spot (circle or rectangle) and directional lights with colour,
// multiplier, attenuation, hotspot and falloff, shadows (shadow map or raytraced, through the
// renderer's generators), a projector map and an include/exclude list. Their descriptors
// illuminate shading points.
#pragma once

#include "host/light.h"

constexpr Class_ID OMNI_LIGHT_CLASS_ID(0x1011, 0);
constexpr Class_ID SPOT_LIGHT_CLASS_ID(0x1012, 0);
constexpr Class_ID DIR_LIGHT_CLASS_ID(0x1013, 0);

class GenLight : public LightObject {
 public:
  explicit GenLight(int type = OMNI_LGT);
  ~GenLight() override;
  Class_ID ClassID() override;
  void GetClassName(CStr& s) override;
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  ObjLightDesc* CreateLightDesc(INode* n) override;
  ExclList& GetExclusionList() override { return exclList; }
  int Type() override { return type; }
  int GetShadow() override { return castShadows; }
  int GetShadowType() override { return shadowType; }
  Texmap* GetProjMap() override { return projMap_; }
  int GetShadowBiasSetting() override { return shadowBiasSetting; }

  // Reference 0: the projector map; 1: the multiplier track (optional animation).
  int NumRefs() override { return 2; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  void SetProjMap(Texmap* m) { ReplaceReference(0, (ReferenceTarget*)m); }
  FloatControl* MultiplierTrack() { return multTrack_; }
  void SetMultiplierTrack(FloatControl* c) { ReplaceReference(1, c); }
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  int type;
  int on = 1;
  Color color{1, 1, 1};
  float multiplier = 1.0f;
  float hotspot = 43.0f;   // degrees (full cone angle); directional: hotspot width
  float falloff = 45.0f;   // degrees; directional: falloff width
  int shape = CIRCLE_LIGHT;
  float aspect = 1.0f;
  int overshoot = 0;
  int useNearAtten = 0;
  float nearAttenStart = 0.0f, nearAttenEnd = 40.0f;
  int useAtten = 0;
  float attenStart = 80.0f, attenEnd = 200.0f;
  int decay = DECAY_NONE;
  float decayStart = 40.0f;
  int affectDiffuse = 1, affectSpecular = 1;
  int castShadows = 0;
  int shadowType = SHADOW_RAYTRACED;
  int mapSize = 512;
  float mapBias = 1.0f;
  float mapRange = 4.0f;   // shadow-map sample range (filter size)
  int absMapBias = 0;      // bias mode 1: the renderer's scene-derived bias
  int shadowBiasSetting = 1;
  ExclList exclList;

 private:
  Texmap* projMap_ = nullptr;
  FloatControl* multTrack_ = nullptr;
};
