// The host's helper objects: a dummy and the soft-shadow helper a renderer looks for below a
// light's node.
#pragma once

#include <cstddef>

#include "host/node.h"

class DummyObject : public HelperObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x876234, 0); }
  void GetClassName(CStr& s) override { s = "Dummy"; }
  ReferenceTarget* Clone() override { return new DummyObject(*this); }
};

// The settings record the soft-shadow helper answers: the light size as the first float, the
// enable switch in byte 7, the colour threshold as the 16-bit value at byte 8 and the highest ray
// level that still gets soft shadows as the 16-bit value at byte 10.
struct SoftShadowSettings {
  float size = 10.0f;
  UBYTE reserved[3] = {0, 0, 0};
  UBYTE enable = 1;
  uint16_t threshold = 20;
  uint16_t maxLevel = 1;
};
static_assert(offsetof(SoftShadowSettings, enable) == 7);
static_assert(offsetof(SoftShadowSettings, threshold) == 8);
static_assert(offsetof(SoftShadowSettings, maxLevel) == 10);

class SoftShadowHelper : public HelperObject {
 public:
  Class_ID ClassID() override { return SOFT_SHADOW_HELPER_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Soft Shadow"; }
  // The settings at t; the record stays valid until the next call or the object's deletion.
  virtual const void* QuerySettings(TimeValue t) { return &settings; }
  ReferenceTarget* Clone() override { return new SoftShadowHelper(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  SoftShadowSettings settings;
};
