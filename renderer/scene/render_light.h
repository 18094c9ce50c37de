// The renderer's record of one scene light or one of the host's default lights: the light
// descriptor that illuminates shading points, the light's transform, its include/exclude list
// resolved to instance indices, its soft-shadow settings and one sample-cache block per worker
// thread for the soft-shadow sampling.
//
// Created in Open, updated on the main thread every frame (per-frame update, then the
// view-dependent update); during the threaded pass each worker touches only its own cache block
// (block index = thread index) and the descriptor is read only.
#pragma once

#include <memory>

#include "host/light.h"
#include "host/render.h"

namespace veltra {

class RaytraceRenderer;
class RenderContext;
struct FrameView;
class Instance;

// Deletes a light descriptor the way the host deletes its objects.
struct LightDescDeleter {
  void operator()(ObjLightDesc* desc) const { desc->DeleteThis(); }
};

// One worker thread's table of soft-shadow sample colours (8 x 8 cells).
struct ThreadCache {
  AColor samples[8][8];
};

// The descriptor of a default light: constant colour, no attenuation, no shadow.
class DefaultLightDesc : public ObjLightDesc {
 public:
  DefaultLightDesc(const LightState& state, const Matrix3& tm);
  // Lights the point when it faces the light: dot = d . N with d towards the light.
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                  float& diffuseCoef) override;
  ExclList* GetExclList() override { return nullptr; }
  // The colour: the state's colour times its intensity.
  int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
             BOOL shadowGeomChanged) override;
  int UpdateViewDepParams(const Matrix3& worldToCam) override;
  void UpdateGlobalLightLevel(Color globLightLevel) override {}
  Color colour;  // computed by Update
};

// The render context a light's update receives: the frame's global light level, a progress
// that always goes on, and the renderer's shadow generators (made by the renderer:
// frame/render_context.cpp).
class LightRendContext : public RendContext {
 public:
  explicit LightRendContext(RaytraceRenderer* r) : renderer(r) {}
  ShadowMapGenerator* NewShadowMapGenerator() const override;
  RaytracedShadowGenerator* NewRaytracedShadowGenerator() const override;
  int Progress(int done, int total) const override { return 1; }
  Color GlobalLightLevel() const override;
  RaytraceRenderer* renderer;
};

class RenderLight {
 public:
  // A scene light: its descriptor, shadow bias and class, its maps added to lib.
  RenderLight(RaytraceRenderer* renderer, INode* node, MtlBaseLib& lib);
  // A default light of the host.
  explicit RenderLight(const DefaultLight& dl);
  ~RenderLight();
  RenderLight(const RenderLight&) = delete;
  RenderLight& operator=(const RenderLight&) = delete;

  // Per-frame update at t (main thread), then the view-dependent update with worldToCam.
  void update(TimeValue t, RenderContext& rc, LightRendContext& lightContext);
  void updateViewDependent(const Matrix3& worldToCam);
  bool isDefault() const { return node == nullptr; }
  // Whether the include/exclude list names the instance's node (directly, or a group it is a
  // member of at any depth).
  static bool listNames(const ExclList& list, INode* node);
  // The first soft-shadow helper below node (children first; hidden nodes are not tested).
  static Object* findSoftShadowHelper(INode* node, TimeValue t);

  INode* node = nullptr;  // null for a default light
  std::unique_ptr<ObjLightDesc, LightDescDeleter> desc;
  LightObject* lightObject = nullptr;  // the evaluated light object; null for a default light
  Object* softShadowHelper = nullptr;  // the helper found below the node, or null
  Class_ID lightClassID{0xffffffffu, 0xffffffffu};
  ThreadCache threadCaches[16];          // one block per worker thread
  RaytraceRenderer* renderer = nullptr;  // null for a default light
  Matrix3 transform;                     // light to world at the frame time
  float shadowBias = 0.0f;               // the light's bias setting (shadow cameras replace it)
  ExclList* exclList = nullptr;          // null when absent or naming no instance this frame
  DWORD exclFlags = 0;                   // NT_INCLUDE, NT_AFFECT_ILLUM, NT_AFFECT_SHADOWCAST
  BitArray exclSet;                      // bit per instance index: named by the list
  LightState defaultState;               // default light: its state
  Point3 position;                       // default light: translation of its transform
  Color defaultColor;                    // default light: the colour of the word 1

  // Soft-shadow settings (from the helper) and what the shadow generator derives from them.
  short softEnable = 0;
  short softMaxLevel = 0;  // highest ray level that still gets soft shadows
  short softGrid = 0;      // samples per axis
  short softThreshold = 0;
  float softSize = 0.0f;
  short softSettingsSet = 0;
  float softThresholdF = 0.0f;  // threshold / 255
  int softCells = 0;            // n x n
  float softHalfCell = 0.0f;
  float cellX[8][8] = {}, cellY[8][8] = {};
  Point3 direction;  // camera-space direction of a directional light
  int hasRaytracedShadows = 0;
  int generatorIndex = -1;
  float sceneBias = 0.0f;  // scene-derived shadow-map bias
};

// Resolves every render light's list to instance indices for the frame (exclSet); a list that
// names no instance is dropped for the frame.
void buildExclusionSets(const FrameView& v);
// The instance's light and shadow-light lists from the light table and the lists.
void BuildLightTab(const FrameView& v, Instance* inst);
// BuildLightTab for every instance, linking the instance chain in table order.
void buildLightTables(const FrameView& v);

}  // namespace veltra
