// The host's fog atmosphere: a colour laid over what is seen through it, by the length of the
// segment the light travels.
//
// Linear fog: a segment of length L gets the fraction density x lerp(nearFrac, farFrac, s) of
// fog colour, s = (L - near) / (far - near) clamped to 0..1; a primary ray's segment starts at
// the camera, so this is the usual fog by distance from the camera. Exponential fog:
// 1 - exp(-k L), with k chosen so that a segment as long as the far range gets
// density x farFrac. A segment to the background gets the fog of an endless segment when
// fogBackground is set, and none otherwise. The ranges are the camera's environment ranges
// when the shade context reports them (far above near) and useCameraRanges is set, else
// nearRange and farRange.
#pragma once

#include "host/mtl.h"

class FogAtmos : public Atmospheric {
 public:
  Class_ID ClassID() override { return FOG_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Fog"; }
  void Update(TimeValue t, Interval& valid) override {}
  // color = color (1 - f) + fog colour f, trans = trans (1 - f), f the fog of the segment.
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG = 0) override;
  ReferenceTarget* Clone() override { return new FogAtmos(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // The fog fraction 0..1 of a segment of length len under the given ranges.
  float Amount(float len, float nearR, float farR) const;

  Color color{1, 1, 1};
  float density = 0.5f;   // scales the near and far fractions (0..1)
  float nearFrac = 0.0f;  // fog at the near range, 0..1
  float farFrac = 1.0f;   // fog at the far range, 0..1
  bool exponential = false;
  bool fogBackground = true;
  // Distances used when the renderer reports no environment ranges (or useCameraRanges is off).
  float nearRange = 0.0f, farRange = 1000.0f;
  bool useCameraRanges = true;
};
