// The material's side of the renderer-material protocol (veltra/protocol.h).
//
// raytracerActive tells every material of the library that the raytrace renderer is rendering:
// RenderBegin(t, 1001) sets it when the host's current renderer has "Veltra" in its class name,
// RenderEnd clears it. It is written on the host's main thread before and after rendering and
// read by the render threads while they shade, so it is an atomic.
//
// The raytrace query answers which of reflection and refraction a material traces, from its
// reflect and refract colours rounded to 8-bit channels.
#pragma once

#include <atomic>

#include "host/geom.h"

namespace veltra::material {

// 1 while the raytrace renderer renders; 0 when the library loads.
extern std::atomic<int> raytracerActive;

inline bool RaytracerActive() { return raytracerActive.load(std::memory_order_relaxed) != 0; }

// A colour channel as an 8-bit value: trunc(0.5 + 255 x c) modulo 256.
int ToByteChannel(float c);
// Whether every channel of c gives 0 as an 8-bit value.
bool RoundsToBlack(const Color& c);
// The query answer: kQueryReflects when reflect is not black on the 8-bit scale, plus
// kQueryRefracts when refract is not.
ULONG RaytraceQueryAnswer(const Color& reflect, const Color& refract);

}  // namespace veltra::material
