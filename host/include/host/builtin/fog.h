// The host's fog atmosphere: a colour blended in by distance between the near and far fog
// ranges (fractions of the camera's environment ranges), optionally exponential, optionally
// over the background.
#pragma once

#include "host/mtl.h"

class FogAtmos : public Atmospheric {
 public:
  Class_ID ClassID() override { return FOG_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Fog"; }
  void Update(TimeValue t, Interval& valid) override {}
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG = 0) override;
  ReferenceTarget* Clone() override { return new FogAtmos(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  Color color{1, 1, 1};
  float density = 0.5f;     // fog at the far range (0..1)
  float nearFrac = 0.0f;    // fog at the near range, 0..1
  float farFrac = 1.0f;     // fog at the far range, 0..1 (times density)
  bool exponential = false;
  bool fogBackground = true;
  // Distances used when the renderer reports no environment ranges.
  float nearRange = 0.0f, farRange = 1000.0f;
  bool useCameraRanges = true;
};
