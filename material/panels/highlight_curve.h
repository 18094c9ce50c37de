// The Basic page's highlight curve: the shading model's highlight across the angle from the
// centre to the edge of the highlight, drawn as mirrored vertical bars into a framed area.
#pragma once

#include <cstdint>

#include "host/ui.h"

namespace veltra::material {

// The system colours the curve uses.
constexpr uint32_t CURVE_BUTTON_FACE = 0xC0C0C0;
constexpr uint32_t CURVE_BUTTON_SHADOW = 0x808080;
constexpr uint32_t CURVE_WHITE = 0xFFFFFF;

// Draws the curve of shading type `shading` (0..3) for shininess and strength (0..1).
void DrawHighlightCurve(FramedArea& area, int shading, float shininess, float strength);

}  // namespace veltra::material
