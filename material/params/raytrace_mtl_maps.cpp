/*
 * Holds the state of the map slots and shows it to the host as numbered references and
 * sub-animatables. Assigning, removing and cloning go through the host's reference calls, while
 * SetReference is the function here that writes the slot pointers. Update copies animated amounts
 * into the plain amount fields that IsActive reads, and GetAmount evaluates another time without
 * touching them. The constant table is indexed by the same slot number as the slots, so its row
 * order must match the slot numbering.
 */
#include "params/raytrace_mtl_maps.h"

#include <cmath>

#include "resources/string_table.h"

namespace veltra::material {

namespace {

constexpr float kAmt = 1.0f;       // 0..100 in the panel
constexpr float kBumpAmt = 9.99f;  // -999..999 in the panel

// Slot name, scene-file key, kind and amount range. The displacement slot has no name in the
// string table; the library calls it "Displacement" as the maps page does.
// clang-format off
const SlotInfo kSlots[NUM_MAP_SLOTS] = {
    {IDS_AMBIENT, "Ambient", "ambient", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_DIFFUSE, "Diffuse", "diffuse", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_SPECULAR, "Specular", "specular", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_SHININESS, "Shininess", "shininess", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_SHIN_STRENGTH, "Shininess Strength", "shininessStrength", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_SELF_ILLUM, "Self-Illumination", "selfIllumination", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_OPACITY_SLOT, "Opacity", "opacity", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_FILTER_COLOR, "Filter Color", "filterColor", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_BUMP, "Bump", "bump", MAPSLOT_TEXTURE, -kBumpAmt, kBumpAmt},
    {IDS_REFLECTION, "Reflection", "reflection", MAPSLOT_ENVIRON, 0, kAmt},
    {IDS_REFRACTION, "Refraction", "refraction", MAPSLOT_ENVIRON, 0, kAmt},
    {0, "Displacement", "displacement", MAPSLOT_TEXTURE, -kBumpAmt, kBumpAmt},
    {IDS_VT_REFLECTION_SLOT, "Veltra Relfection", "raytraceReflection", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_VT_REFRACTION_SLOT, "Veltra Refraction", "raytraceRefraction", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_IOR_SLOT, "IOR", "ior", MAPSLOT_TEXTURE, 0, kAmt},
    {IDS_VT_FILTER_SLOT, "Valtra Filter", "raytraceFilter", MAPSLOT_TEXTURE, 0, kAmt},
};
// clang-format on

bool SlotOk(int k) { return k >= 0 && k < NUM_MAP_SLOTS; }

}  // namespace

const SlotInfo& GetSlotInfo(int slot) {
  assert1(SlotOk(slot));
  // Where the assertion does not stop the program, a bad index yields slot 0's row, so the
  // returned reference is always valid.
  return kSlots[SlotOk(slot) ? slot : 0];
}

bool AmountInRange(int slot, float v) {
  const SlotInfo& s = GetSlotInfo(slot);
  // Both bounds are inclusive. An amount of -5 passes for bump (slot 8, -9.99 to 9.99) but fails
  // for ambient, whose low bound is 0.
  return std::isfinite(v) && v >= s.amountLo && v <= s.amountHi;
}

RaytraceMtlMaps::~RaytraceMtlMaps() { DeleteAllRefs(); }

float RaytraceMtlMaps::GetAmount(int k, TimeValue t) {
  assert1(SlotOk(k));
  if (!SlotOk(k)) return 0.0f;
  Slot& s = slots[k];
  if (!s.amountCtrl) return s.amount;
  // The controller writes into a local copy and a throwaway interval, so asking for another time
  // leaves the amount used for shading as the last Update set it.
  float v = s.amount;
  Interval iv = FOREVER;
  s.amountCtrl->GetValue(t, &v, iv);
  return v;
}

void RaytraceMtlMaps::SetAmount(int k, float v, TimeValue t) {
  assert1(SlotOk(k));
  if (!SlotOk(k)) return;
  Slot& s = slots[k];
  if (s.amountCtrl) s.amountCtrl->SetValue(t, &v);
  // The plain field is written even when a controller exists, so readers of the slot see the new
  // amount before the next Update.
  s.amount = v;
}

void RaytraceMtlMaps::AssignMap(int k, Texmap* m) {
  assert1(SlotOk(k));
  if (!SlotOk(k)) return;
  if (!m) {
    RemoveMap(k);
    return;
  }
  ReplaceReference(2 * k + 1, m);
  slots[k].on = 1;
  // A new controller starts from the slot's present amount, so adding it does not change the
  // strength of the map. An existing controller stays, and its animation carries over to the new
  // map.
  if (!slots[k].amountCtrl) ReplaceReference(2 * k, new FloatControl(slots[k].amount));
}

void RaytraceMtlMaps::RemoveMap(int k) {
  assert1(SlotOk(k));
  if (!SlotOk(k)) return;
  DeleteReference(2 * k + 1);
  DeleteReference(2 * k);
  // The default goes straight into the field because the controller is gone by now. A later
  // AssignMap seeds its new controller from this value.
  slots[k].amount = DefaultSlotAmount(k);
  slots[k].on = 0;
}

void RaytraceMtlMaps::Update(TimeValue t, Interval& valid) {
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    Slot& s = slots[k];
    // The amount is refreshed in place and valid shrinks to the controller's interval, even for a
    // slot that is switched off or has no map.
    if (s.amountCtrl) s.amountCtrl->GetValue(t, &s.amount, valid);
    if (IsActive(k)) s.map->Update(t, valid);
  }
}

// ---------------------------------------------------------------------------------------------
// References and sub-animatables

ReferenceTarget* RaytraceMtlMaps::GetReference(int i) {
  if (i < 0 || i >= NumRefs()) return nullptr;
  // Old containers use only the first 16 of the 32 reference numbers, one map per slot; the rest
  // read as null.
  if (oldFormat) return i < NUM_MAP_SLOTS ? slots[i].map : nullptr;
  // Halving the index gives the slot and the low bit picks the member: 16 is the amount controller
  // of slot 8 (bump) and 17 is its map.
  const Slot& s = slots[i / 2];
  return (i & 1) ? static_cast<ReferenceTarget*>(s.map) : s.amountCtrl;
}

// The casts are checked at run time, so an object of the wrong type is stored as null. In an old
// container an index past the last slot is ignored.
void RaytraceMtlMaps::SetReference(int i, ReferenceTarget* r) {
  if (i < 0 || i >= NumRefs()) return;
  if (oldFormat) {
    if (i < NUM_MAP_SLOTS) slots[i].map = dynamic_cast<Texmap*>(r);
    return;
  }
  Slot& s = slots[i / 2];
  if (i & 1)
    s.map = dynamic_cast<Texmap*>(r);
  else
    s.amountCtrl = dynamic_cast<Control*>(r);
}

RefResult RaytraceMtlMaps::NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage) {
  // A map or an amount controller changed: the material hears of it through propagation.
  return REF_SUCCEED;
}

Animatable* RaytraceMtlMaps::SubAnim(int i) {
  assert1(i >= 0 && i < NumSubs());
  if (i < 0 || i >= NumSubs()) return nullptr;
  const Slot& s = slots[i / 2];
  return (i & 1) ? static_cast<Animatable*>(s.map) : s.amountCtrl;
}

CStr RaytraceMtlMaps::SubAnimName(int i) {
  assert1(i >= 0 && i < NumSubs());
  if (i < 0 || i >= NumSubs()) return CStr();
  const Slot& s = slots[i / 2];
  const char* slotName = kSlots[i / 2].name;
  if (i & 1) return s.map ? s.map->GetFullName() : CStr(slotName);
  // The suffix text begins with a space, so index 16 reads "Bump Amount".
  return CStr(slotName) + GetString(IDS_AMOUNT_SUFFIX);
}

ReferenceTarget* RaytraceMtlMaps::Clone() {
  // The copy starts with oldFormat false, so the 2k and 2k+1 numbering below applies to it.
  // AssignMap would not do here: it switches the slot on and adds controllers the source may lack.
  auto* c = new RaytraceMtlMaps();
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    const Slot& s = slots[k];
    c->slots[k].amount = s.amount;
    c->slots[k].on = s.on;
    if (s.amountCtrl) {
      ReferenceTarget* ctrl = s.amountCtrl->Clone();
      // A controller that returns no copy is shared, so the copied slot stays animated.
      c->ReplaceReference(2 * k, ctrl ? ctrl : s.amountCtrl);
    }
    if (s.map) {
      // A map that cannot copy itself is shared by both containers.
      ReferenceTarget* m = s.map->Clone();
      c->ReplaceReference(2 * k + 1, m ? m : s.map);
    }
  }
  return c;
}

}  // namespace veltra::material
