// The renderer's record of one scene light or one of the host's default lights: the light
// descriptor that illuminates shading points, the light's transform, its include/exclude list
// resolved to instance indices, its soft-shadow settings and one sample-cache block per worker
// thread for the soft-shadow sampling.
//
// Created in Open, updated on the main thread every frame; during the threaded pass each worker
// touches only its own cache block (block index = thread index).
#pragma once

#include "host/light.h"
#include "host/render.h"

namespace veltra {

class RaytraceRenderer;

// One worker thread's table of soft-shadow sample colours (8 x 8 cells).
struct ThreadCache {
  AColor samples[8][8];
};

class RenderLight {
 public:
  // A scene light.
  RenderLight(RaytraceRenderer* renderer, INode* node, MtlBaseLib& lib);
  // A default light of the host.
  explicit RenderLight(const DefaultLight& dl);
  ~RenderLight();

  // Per-frame update at t (main thread), then the view-dependent update with worldToCam.
  void update(TimeValue t, RaytraceRenderer* renderer);
  void updateViewDependent(const Matrix3& worldToCam);
  bool isDefault() const { return node == nullptr; }

  INode* node = nullptr;
  ObjLightDesc* desc = nullptr;
  LightObject* lightObject = nullptr;
  Object* softShadowHelper = nullptr;
  Class_ID lightClassID{0xffffffffu, 0xffffffffu};
  ThreadCache threadCaches[16];
  RaytraceRenderer* renderer = nullptr;
  Matrix3 transform;
  float shadowBias = 0.0f;
  ExclList* exclList = nullptr;
  DWORD exclFlags = 0;
  BitArray exclSet;
  LightState defaultState;
  Point3 position;
  Color defaultColor;

  // Soft-shadow settings (from the helper) and what the shadow generator derives from them.
  short softEnable = 0;
  short softMaxLevel = 0;
  short softGrid = 0;
  short softThreshold = 0;
  float softSize = 0.0f;
  short softSettingsSet = 0;
  float softThresholdF = 0.0f;   // threshold / 255
  int softCells = 0;             // n x n
  float softHalfCell = 0.0f;
  float cellX[8][8] = {}, cellY[8][8] = {};
  Point3 direction;              // camera-space direction of a directional light
  int hasRaytracedShadows = 0;
  int generatorIndex = -1;
  float sceneBias = 0.0f;        // scene-derived shadow-map bias
};

}  // namespace veltra
