#include "protocol/render_protocol.h"

#include <cmath>

#include "host/core.h"
#include "host/render.h"
#include "params/raytrace_mtl.h"
#include "veltra/protocol.h"

namespace veltra::material {

std::atomic<int> raytracerActive{0};

int ToByteChannel(float c) {
  float v = 0.5f + 255.0f * c;
  // Channels far outside 0..1 (or not numbers) do not fit an int; take the modulo in floats.
  if (!(std::fabs(v) < 2.0e9f)) {
    float m = std::fmod(std::trunc(v), 256.0f);
    if (m != m) return 1;  // not a number: not black
    return int(m < 0 ? m + 256.0f : m);
  }
  return int(v) & 0xFF;
}

bool RoundsToBlack(const Color& c) {
  return ToByteChannel(c.r) == 0 && ToByteChannel(c.g) == 0 && ToByteChannel(c.b) == 0;
}

ULONG RaytraceQueryAnswer(const Color& reflect, const Color& refract) {
  ULONG answer = 0;
  if (!RoundsToBlack(reflect)) answer |= protocol::kQueryReflects;
  if (!RoundsToBlack(refract)) answer |= protocol::kQueryRefracts;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// RaytraceMtl: render notifications and the query

int RaytraceMtl::renderBegin(TimeValue t, ULONG flagsValue) {
  // Main thread, no shading runs: the jitter tables replaced during the last render can go.
  jitter.ReleaseRetired();
  CoreInterface* core = GetCoreInterface();
  Renderer* current = core ? core->GetCurrentRenderer() : nullptr;
  if (!current) return 0;
  CStr name;
  current->GetClassName(name);
  if (protocol::HasClassNameWord(name.c_str()) && flagsValue == protocol::kRenderBeginFlags)
    raytracerActive.store(1, std::memory_order_relaxed);
  return 0;
}

int RaytraceMtl::renderEnd(TimeValue t) {
  raytracerActive.store(0, std::memory_order_relaxed);
  jitter.ReleaseRetired();
  return 0;
}

ULONG RaytraceMtl::RaytraceQuery() const {
  return RaytraceQueryAnswer(cache.Col(PB_REFLECT_COLOR), cache.Col(PB_REFRACT_COLOR));
}

}  // namespace veltra::material
