// The host's lights: omni, spot (circle or rectangle) and directional lights with colour,
// multiplier, attenuation, hotspot and falloff, shadows (shadow map or raytraced, through the
// renderer's generators), a projector map and an include/exclude list. Their descriptors
// illuminate shading points.
//
// Scene loaders create a GenLight of the wanted type and set its public settings; the renderer
// reaches it through the LightObject interface and its descriptor (CreateLightDesc).
#pragma once

#include "host/light.h"

constexpr Class_ID OMNI_LIGHT_CLASS_ID(0x1011, 0);
constexpr Class_ID SPOT_LIGHT_CLASS_ID(0x1012, 0);
constexpr Class_ID DIR_LIGHT_CLASS_ID(0x1013, 0);

// The plain settings of a light (copied as a whole by Clone).
struct GenLightSettings {
  int type = OMNI_LGT;  // OMNI_LGT, SPOT_LGT or DIRECT_LGT
  int on = 1;
  Color color{1, 1, 1};
  float multiplier = 1.0f;  // used unless the multiplier track is set
  // Spot: full cone angles in degrees. Directional: radii of the beam in scene units. A hotspot
  // larger than the falloff is treated as the falloff (a hard edge).
  float hotspot = 43.0f;
  float falloff = 45.0f;
  int shape = CIRCLE_LIGHT;  // spot and directional: CIRCLE_LIGHT or RECT_LIGHT
  // Rectangle: width / height. The rectangle's width is the cone's extent times sqrt(aspect)
  // and its height the extent divided by sqrt(aspect).
  float aspect = 1.0f;
  int overshoot = 0;  // spot and directional: light outside the falloff too (no cone)
  // Near attenuation: no light up to the start, full light from the end (linear in between).
  int useNearAtten = 0;
  float nearAttenStart = 0.0f, nearAttenEnd = 40.0f;
  // Far attenuation: full light up to the start, none from the end (linear in between).
  int useAtten = 0;
  float attenStart = 80.0f, attenEnd = 200.0f;
  // Decay beyond decayStart: DECAY_INV multiplies by decayStart / d, DECAY_INVSQ by its square.
  int decay = DECAY_NONE;
  float decayStart = 40.0f;
  int affectDiffuse = 1, affectSpecular = 1;
  int castShadows = 0;
  int shadowType = SHADOW_RAYTRACED;  // SHADOW_MAP or SHADOW_RAYTRACED
  // Shadow maps: size in texels (8..8192; an omni uses six maps of this size, one per cube
  // face), depth bias, sample range (filter size in texels), and the absolute-bias switch
  // (bias mode 1: the renderer derives the bias from the scene's size).
  int mapSize = 512;
  float mapBias = 1.0f;
  float mapRange = 4.0f;
  int absMapBias = 0;
  int shadowBiasSetting = 1;  // the integer shadow-bias setting reported to renderers
  ExclList exclList;          // include/exclude list (node names and switches)
};

class GenLight : public LightObject, public GenLightSettings {
 public:
  explicit GenLight(int type = OMNI_LGT);
  ~GenLight() override;
  Class_ID ClassID() override;
  void GetClassName(CStr& s) override;
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  // A GenLight descriptor for the node (deleted by whoever asked for it).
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

 private:
  Texmap* projMap_ = nullptr;
  FloatControl* multTrack_ = nullptr;
};
