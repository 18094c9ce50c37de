// Lights: light objects and their evaluated state, light descriptors that illuminate shading
// points, include/exclude lists, and the shadow-generator interfaces a renderer supplies.
//
// A light object (super class 0x30) evaluates into a LightState and makes an ObjLightDesc for its
// node. The renderer updates the descriptor every frame with a RendContext; a light that casts
// shadows asks that context for a shadow generator (a shadow map or raytraced shadows) and
// samples it while it illuminates. The renderer implements the generators; the host's lights use
// them through the interfaces below.
#pragma once

#include <string>
#include <vector>

#include "host/mtl.h"
#include "host/node.h"
#include "host/shade.h"

class RenderGlobalContext;
class ShadowMapGenerator;
class RaytracedShadowGenerator;

// Light types.
constexpr int OMNI_LGT = 0;
constexpr int SPOT_LGT = 1;
constexpr int DIRECT_LGT = 2;
constexpr int AMBIENT_LGT = 3;

// Spot and directional light shapes.
constexpr int RECT_LIGHT = 0;
constexpr int CIRCLE_LIGHT = 1;

// Attenuation decay.
constexpr int DECAY_NONE = 0;
constexpr int DECAY_INV = 1;    // inverse distance
constexpr int DECAY_INVSQ = 2;  // inverse square

// Shadow kinds of a light.
constexpr int SHADOW_MAP = 0;
constexpr int SHADOW_RAYTRACED = 1;

// The evaluated state of a light: 33 32-bit words.
struct LightState {
  int type = OMNI_LGT;
  Matrix3 tm;  // light-to-world
  Color color{1, 1, 1};
  float intens = 1.0f;     // multiplier
  float hotsize = 43.0f;   // hotspot cone, degrees (full angle)
  float fallsize = 45.0f;  // falloff cone, degrees; width for a directional light
  int useNearAtten = 0;
  float nearAttenStart = 0.0f;
  float nearAttenEnd = 40.0f;
  int useAtten = 0;
  float attenStart = 80.0f;
  float attenEnd = 200.0f;
  int decay = DECAY_NONE;
  int shape = CIRCLE_LIGHT;
  float aspect = 1.0f;
  int overshoot = 0;
  int shadow = 0;  // the light casts shadows
  int on = 1;
  int affectDiffuse = 1;
  int affectSpecular = 1;
};
static_assert(sizeof(LightState) == 33 * 4, "the light state is 33 words");

// What the host passes to a renderer for each default light.
struct DefaultLight {
  LightState ls;
  Matrix3 tm;
};

// An include/exclude list: node names and three switches.
constexpr DWORD NT_INCLUDE = 1;
constexpr DWORD NT_AFFECT_ILLUM = 2;
constexpr DWORD NT_AFFECT_SHADOWCAST = 4;

class ExclList {
 public:
  int Count() const { return names.Count(); }
  const char* operator[](int i) const { return names[i]; }
  bool TestFlag(DWORD f) const { return (flags & f) != 0; }
  void SetFlag(DWORD f, bool on) { flags = on ? (flags | f) : (flags & ~f); }
  bool Contains(const char* name) const { return names.FindName(name) >= 0; }
  NameTab names;
  DWORD flags = NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST;  // an exclude list by default
};

// The renderer's side of a light update. Its first two operations create the renderer's shadow
// generators (owned and deleted by the light through their Release / DeleteThis).
class RendContext {
 public:
  virtual ~RendContext() = default;
  virtual ShadowMapGenerator* NewShadowMapGenerator() const { return nullptr; }
  virtual RaytracedShadowGenerator* NewRaytracedShadowGenerator() const { return nullptr; }
  // Progress of lengthy updates; 0 asks the light to stop.
  virtual int Progress(int done, int total) const { return 1; }
  // The frame's global light level (multiplies every light).
  virtual Color GlobalLightLevel() const = 0;
};

// The light descriptor of a light node: the light's state and transforms for the frame.
class ObjLightDesc : public LightDesc {
 public:
  LightState ls;
  INode* inode = nullptr;
  BOOL uniformScale = 1;
  Point3 lightPos;  // camera space
  Matrix3 lightToWorld;
  Matrix3 worldToLight;
  Matrix3 lightToCam;
  Matrix3 camToLight;
  int renderNo = 0;

  explicit ObjLightDesc(INode* n) : inode(n) {}
  ~ObjLightDesc() override = default;
  virtual ExclList* GetExclList() { return nullptr; }
  // Evaluates the light for the frame at t. Returns 1.
  virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                     BOOL shadowGeomChanged);
  // Recomputes what depends on the view; lightToCam and camToLight are already set. Returns 1.
  virtual int UpdateViewDepParams(const Matrix3& worldToCam);
  virtual void UpdateGlobalLightLevel(Color globLightLevel) {}
  Point3 LightPosition() override { return lightPos; }
};

// Light objects (super class 0x30).
class LightObject : public Object {
 public:
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  int IsRenderable() override { return 0; }
  virtual RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) = 0;
  // A new descriptor for the node, or null when the light cannot illuminate.
  virtual ObjLightDesc* CreateLightDesc(INode* n) { return nullptr; }
  virtual ExclList& GetExclusionList() = 0;
  virtual int Type() = 0;
  virtual int GetShadow() = 0;      // casts shadows
  virtual int GetShadowType() = 0;  // SHADOW_MAP or SHADOW_RAYTRACED
  virtual Texmap* GetProjMap() { return nullptr; }
  // The shadow-bias setting as an integer, as the light reports it.
  virtual int GetShadowBiasSetting() { return 1; }
};

// ---------------------------------------------------------------------------------------------
// Shadow generators (implemented by the renderer, used by the lights while they illuminate).

// A depth map rendered from the light. The light projects a shading point into the map (x, y in
// texels, z its light-space depth) and asks one of four lookups for the shadowed fraction.
class ShadowMapGenerator {
 public:
  virtual ~ShadowMapGenerator() = default;
  // Sets the map up for the frame: the light's state (its type word tells a parallel light), a
  // value the generator does not read, the light's transform, the map size in texels, the pixel
  // aspect, the cone angle in radians (the width for a parallel light), the bias, the filter size
  // (sample range) and the bias mode (1 = use the bias the renderer derives from the scene).
  virtual int Update(const LightState& ls, const RendContext& rc, const Matrix3& lightToWorld,
                     int size, float aspect, float param, float bias, float sampSize,
                     int biasMode) = 0;
  virtual int UpdateViewDepParams(const Matrix3& worldToCam) { return 1; }
  // The shadowed fraction of a filter window of the sample range centred on (x, y).
  virtual float SampleWindow(float x, float y, float z, float xslope, float yslope) = 0;
  // 1 when the point is shadowed at texel (x, y).
  virtual int SampleTexel(int x, int y, float z) = 0;
  // The shadowed fraction over the 8 (wide) or 4 neighbours of (x, y).
  virtual float SampleNeighbours(int x, int y, float z, int wide) = 0;
  // The shadowed fraction along the texel line from (x1, y1, z1) to (x2, y2, z2).
  virtual float SampleLine(int x1, int y1, float z1, int x2, int y2, float z2) = 0;
  // Releases the map and deletes the generator.
  virtual void Release() = 0;
  virtual int Reserved() { return 0; }
  // How the light maps a camera-space point to (x, y, z) of the map. Filled by Update.
  virtual bool ProjectToMap(const Point3& camPoint, float& x, float& y, float& z) const = 0;
};

// Raytraced shadows: the light asks whether a point sees it and filters its colour through
// transparent occluders.
class RaytracedShadowGenerator {
 public:
  virtual ~RaytracedShadowGenerator() = default;
  // Called by the light for every frame with its state and transform and two further values.
  virtual int Update(const LightState& ls, const Matrix3& lightToWorld, float a, float b) = 0;
  virtual int UpdateViewDepParams(const Matrix3& worldToCam) { return 1; }
  // 1 = the light reaches p (colour possibly filtered), 0 = p is in shadow.
  virtual float Sample(ShadeContext& sc, const Point3& p, Color& color) = 0;
  // Clears the generator's registration with its renderer.
  virtual void Reset() = 0;
  virtual int Reserved() { return 0; }
  // Deletes the generator.
  virtual void DeleteThis() { delete this; }
};
