// The host's camera object: a free or target camera (a target camera is a camera node whose
// transform controller looks at a target node).
#pragma once

#include "host/camera.h"

constexpr Class_ID GENCAMERA_CLASS_ID(0x1001, 0);

class GenCamera : public CameraObject {
 public:
  Class_ID ClassID() override { return GENCAMERA_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Camera"; }
  RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
  int GetManualClip() override { return manualClip; }
  float GetFOV(TimeValue t) override { return fov; }
  BOOL IsOrtho() override { return isOrtho; }
  ReferenceTarget* Clone() override { return new GenCamera(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  float fov = 0.785398f;  // horizontal field of view, radians (reported inside (0, pi))
  float tdist = 160.0f;   // target distance (a target camera's node looks at its target)
  BOOL isOrtho = 0;
  int manualClip = 0;  // use hither and yon (positive distances along the view)
  float hither = 1.0f, yon = 1000.0f;
  float nearRange = 0.0f, farRange = 1000.0f;  // environment ranges (fog and the like)
};
