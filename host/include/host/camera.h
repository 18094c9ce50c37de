// Cameras: camera objects (super class 0x20) and their evaluated state.
//
// The renderer's view evaluation reads a camera node's object transform and its CameraState:
// field of view, manual clipping planes and environment ranges. A target camera's node turns its
// -Z axis towards its target node (a look-at transform controller, see controller.h).
#pragma once

#include "host/node.h"

struct CameraState {
  BOOL isOrtho = 0;       // orthographic camera
  float fov = 0.785398f;  // horizontal field of view, radians
  float tdist = 160.0f;   // target distance
  BOOL horzLine = 0;
  int manualClip = 0;      // clipping planes set by hand
  float hither = 1.0f;     // near clipping distance (positive)
  float yon = 1000.0f;     // far clipping distance (positive)
  float nearRange = 0.0f;  // environment ranges
  float farRange = 1000.0f;
};

class CameraObject : public Object {
 public:
  SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
  int IsRenderable() override { return 0; }
  virtual RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) = 0;
  virtual int GetManualClip() = 0;
  virtual float GetFOV(TimeValue t) = 0;
  virtual BOOL IsOrtho() = 0;
};
