// The fog atmosphere (see fog.h for the model).
#include <algorithm>
#include <cmath>
#include <limits>

#include "host/builtin/fog.h"
#include "host/chunks.h"

using namespace veltra;

// Turns the length of a ray segment into a fog fraction and blends the fog color over what lies
// behind it. Shade settles the ranges and the length, Amount answers a fraction from 0 to 1, and
// Shade mixes by it. Save and Load share one field table.
float FogAtmos::Amount(float len, float nearR, float farR) const {
  const float farFog = std::clamp(density, 0.0f, 1.0f) * std::clamp(farFrac, 0.0f, 1.0f);
  if (!(len > 0.0f)) return 0.0f;
  if (exponential) {
    if (farFog <= 0.0f) return 0.0f;
    if (farFog >= 1.0f || farR <= 0.0f) return 1.0f;
    // Makes the curve pass through farFog at farR: for farFog 0.75 and farR 100, k is about
    // 0.01386 and a length of 50 gives 0.5.
    const float k = -std::log(1.0f - farFog) / farR;
    return std::isinf(len) ? 1.0f : 1.0f - std::exp(-k * len);
  }
  const float nearFog = std::clamp(density, 0.0f, 1.0f) * std::clamp(nearFrac, 0.0f, 1.0f);
  // Equal or reversed ranges become a step at farR, which avoids a division by zero.
  const float s = farR > nearR ? std::clamp((len - nearR) / (farR - nearR), 0.0f, 1.0f)
                               : (len >= farR ? 1.0f : 0.0f);
  return nearFog + (farFog - nearFog) * s;
}

void FogAtmos::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& col, Color& trans,
                     BOOL isBG) {
  if (isBG && !fogBackground) return;
  float nearR = nearRange, farR = farRange;
  if (useCameraRanges) {
    const float cn = sc.CamNearRange(), cf = sc.CamFarRange();
    if (cf > cn) nearR = cn, farR = cf;
  }
  // The background counts as infinitely far: linear fog gives it farFog, exponential fog gives 1
  // unless farFog is 0.
  const float len = isBG ? std::numeric_limits<float>::infinity() : Length(p1 - p0);
  const float f = Amount(len, nearR, farR);
  if (f <= 0.0f) return;
  col = col * (1.0f - f) + color * f;
  trans *= 1.0f - f;
}

namespace {
std::vector<chunks::Field> Fields(FogAtmos& f) {
  using namespace chunks;
  return {ColorField(0x0100, f.color),         FloatField(0x0101, f.density),
          FloatField(0x0102, f.nearFrac),      FloatField(0x0103, f.farFrac),
          BoolField(0x0104, f.exponential),    BoolField(0x0105, f.fogBackground),
          FloatField(0x0106, f.nearRange),     FloatField(0x0107, f.farRange),
          BoolField(0x0108, f.useCameraRanges)};
}
}  // namespace

int FogAtmos::Save(ISave* s) {
  chunks::PutFields(s, Fields(*this));
  return IO_OK;
}

int FogAtmos::Load(ILoad* l) { return chunks::GetFields(l, Fields(*this)); }
