// RaytraceMtlMaps: the raytrace material's container of sixteen texture-map slots (reference 1
// of the material).
//
// Each slot holds an amount, an optional amount controller (reference 2k), the map (reference
// 2k+1) and an on flag. The material reads the slots directly while it shades; it changes them
// through the operations below (main thread only). Containers of older scene files keep the map
// of slot k in reference k; `oldFormat` marks such a container until its post-load step.
#pragma once

#include "host/controller.h"
#include "host/mtl.h"
#include "params/mtl_flags.h"

namespace veltra::material {

class RaytraceMtl;

constexpr Class_ID RAYTRACE_MTL_MAPS_CLASS_ID(0x44DE42FE, 0x32874B64);
constexpr const char* RAYTRACE_MTL_MAPS_CLASS_NAME = "VT Texmaps";

// A map slot as the library describes it.
struct SlotInfo {
  int nameId;        // string id of the slot name, 0 when the table has none
  const char* name;  // the slot name the host shows
  const char* key;   // the name scene files use ("bump")
  int kind;          // MAPSLOT_TEXTURE or MAPSLOT_ENVIRON
  float amountLo;    // accepted amount range (the panel's range, in amount units)
  float amountHi;
};
const SlotInfo& GetSlotInfo(int slot);
// Whether v is an amount slot k takes: a finite number in the slot's range (the one test of
// setting by name and of loading a container).
bool AmountInRange(int slot, float v);

class RaytraceMtlMaps : public ReferenceTarget {
 public:
  struct Slot {
    float amount = 1.0f;            // amount at the last update or edit
    Control* amountCtrl = nullptr;  // reference 2k; animates the amount when present
    Texmap* map = nullptr;          // reference 2k+1
    BOOL on = 0;                    // the slot's check box
  };

  RaytraceMtlMaps() = default;
  ~RaytraceMtlMaps() override;

  Class_ID ClassID() override { return RAYTRACE_MTL_MAPS_CLASS_ID; }
  SClass_ID SuperClassID() override { return TEXMAP_CONTAINER_CLASS_ID; }
  void GetClassName(CStr& s) override { s = RAYTRACE_MTL_MAPS_CLASS_NAME; }

  // A slot is active when it has a map, is on, and has an amount controller or an amount other
  // than 0. Safe from any thread while no edit runs.
  bool IsActive(int k) const {
    const Slot& s = slots[k];
    return s.map && s.on && (s.amountCtrl || s.amount != 0.0f);
  }
  // The amount of slot k at t (through its controller when it has one).
  float GetAmount(int k, TimeValue t);
  // Writes the amount of slot k at t (a key of its controller when it has one). Tells nobody.
  void SetAmount(int k, float v, TimeValue t);
  // Puts m into slot k and switches it on; gives the slot an amount controller holding its
  // amount when it has none yet. A null m removes the map as RemoveMap does.
  void AssignMap(int k, Texmap* m);
  // Removes the map and the amount controller of slot k, sets the amount back to its default
  // (0.3 for bump, 1.0 otherwise) and switches the slot off.
  void RemoveMap(int k);
  // Reads the amounts of the slots with controllers at t and updates every active map, narrowing
  // valid. Main thread.
  void Update(TimeValue t, Interval& valid);

  // References: 2k amount controller, 2k+1 map (k in old-format containers).
  int NumRefs() override { return 2 * NUM_MAP_SLOTS; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  RefResult NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                             RefMessage message) override;
  // Sub-animatables: the same numbering as the references.
  int NumSubs() override { return 2 * NUM_MAP_SLOTS; }
  Animatable* SubAnim(int i) override;
  CStr SubAnimName(int i) override;

  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  Slot slots[NUM_MAP_SLOTS];
  RaytraceMtl* mtl = nullptr;  // the material that holds the container (set by the material)
  bool oldFormat = false;      // references are maps by slot (older files), until post-load
};

}  // namespace veltra::material
