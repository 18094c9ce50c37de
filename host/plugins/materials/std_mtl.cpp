// The standard material's settings, map slots, requirements and storage. Its shading is in
// std_mtl_shade.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/builtin/materials.h"
#include "host/chunks.h"

using namespace veltra;

namespace {

// Indexed by slot number, so the order must follow the slot ids.
const char* const kSlotNames[STD_NUM_MAPS] = {
    "Ambient", "Diffuse",      "Specular", "Shininess",  "Shininess Strength", "Self-Illumination",
    "Opacity", "Filter Color", "Bump",     "Reflection", "Refraction",         "Displacement"};

// A bump map's default amount (the others start at 1).
constexpr float kDefaultBumpAmount = 0.3f;

bool ValidSlot(int i) { return i >= 0 && i < STD_NUM_MAPS; }

}  // namespace

StdMtl::StdMtl() { Reset(); }

StdMtl::~StdMtl() { DeleteAllRefs(); }

// Maps are released through the reference calls first; the settings are then replaced as a whole.
void StdMtl::Reset() {
  for (int i = 0; i < STD_NUM_MAPS; ++i)
    if (maps_[i]) DeleteReference(i);
  static_cast<StdMtlSettings&>(*this) = StdMtlSettings();
  // Must follow the assignment above, which puts every slot's amount back to its default.
  slots[ID_BU].amount = kDefaultBumpAmount;
}

// ---------------------------------------------------------------------------------------------
// Map slots

Texmap* StdMtl::GetSubTexmap(int i) { return ValidSlot(i) ? maps_[i] : nullptr; }

// Setting a map also switches its slot on, and clearing it switches the slot off. SetReference
// leaves the switch alone, which Clone relies on.
void StdMtl::SetSubTexmap(int i, Texmap* m) {
  assert1(ValidSlot(i));
  if (!ValidSlot(i)) return;
  ReplaceReference(i, (ReferenceTarget*)m);
  slots[i].on = m != nullptr;
}

// Needs both a map and the switch; MapEnabled reports the switch alone and can be true for an
// empty slot.
int StdMtl::SubTexmapOn(int i) { return ValidSlot(i) && maps_[i] && slots[i].on; }

CStr StdMtl::GetSubTexmapSlotName(int i) { return ValidSlot(i) ? CStr(kSlotNames[i]) : CStr(); }

void StdMtl::EnableMap(int i, BOOL onoff) {
  assert1(ValidSlot(i));
  if (ValidSlot(i)) slots[i].on = onoff;
}

BOOL StdMtl::MapEnabled(int i) { return ValidSlot(i) && slots[i].on; }

void StdMtl::SetTexmapAmt(int i, float amt, TimeValue t) {
  assert1(ValidSlot(i));
  // The amount is not animated: t is ignored and one value holds for all times.
  if (ValidSlot(i)) slots[i].amount = amt;
}

float StdMtl::GetTexmapAmt(int i, TimeValue t) { return ValidSlot(i) ? slots[i].amount : 0.0f; }

ReferenceTarget* StdMtl::GetReference(int i) { return ValidSlot(i) ? maps_[i] : nullptr; }

void StdMtl::SetReference(int i, ReferenceTarget* r) {
  if (ValidSlot(i)) maps_[i] = static_cast<Texmap*>(r);
}

// ---------------------------------------------------------------------------------------------
// Settings through the StdMat interface

void StdMtl::SetTransparencyType(int type) {
  // Any unknown type falls back to subtractive. Load passes the stored value through here for the
  // same reason.
  transparencyType = (type == TRANSP_ADDITIVE || type == TRANSP_FILTER) ? type : TRANSP_SUBTRACTIVE;
}

void StdMtl::SetShading(int s) {
  // The range test relies on the shading constants being consecutive from SHADE_CONST to
  // SHADE_BLINN.
  shading = (s >= SHADE_CONST && s <= SHADE_BLINN) ? s : SHADE_BLINN;
}

float StdMtl::GetXParency(int mtlNum, BOOL backFace) {
  // A nearly opaque material with falloff still reports 0.1, because the falloff makes parts of it
  // see-through. Opacity 1 with falloff 0.5 gives 0.1, opacity 0.6 gives 0.4, and opacity 0.95
  // without falloff gives 0.05.
  return (opacity > 0.9f && opacFalloff > 0.0f) ? 0.1f : 1.0f - opacity;
}

// The property numbers must match those in SetDynamicsProperty. An unknown number reads as 0 here
// and is ignored there.
float StdMtl::GetDynamicsProperty(TimeValue t, int mtlNum, int propID) {
  switch (propID) {
    case 1:
      return bounce;
    case 2:
      return staticFriction;
    case 3:
      return slidingFriction;
    default:
      return 0.0f;
  }
}

void StdMtl::SetDynamicsProperty(TimeValue t, int mtlNum, int propID, float value) {
  switch (propID) {
    case 1:
      bounce = value;
      break;
    case 2:
      staticFriction = value;
      break;
    case 3:
      slidingFriction = value;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Requirements and update

ULONG StdMtl::Requirements(int subMtlNum) {
  // Faceted shading must not merge the fragments of neighbouring faces; the others need
  // interpolated normals.
  ULONG r = shading == SHADE_CONST ? MTLREQ_DONTMERGE_FRAGMENTS : MTLREQ_PHONG;
  // Falloff counts even at full opacity, since Shade multiplies the opacity down by it.
  if (opacity != 1.0f || SubTexmapOn(ID_OP) || opacFalloff > 0.0f) r |= MTLREQ_TRANSP;
  for (int i = 0; i < STD_NUM_MAPS; ++i) {
    // A map that is switched off asks for nothing, so its coordinates need not be supplied.
    if (!SubTexmapOn(i)) continue;
    ULONG m = maps_[i]->Requirements(-1);
    r |= m;
    // Bump maps on texture coordinates also need the surface's directions along u and v, so the
    // bump bit of the same channel is added.
    if (i == ID_BU) {
      if (m & MTLREQ_UV) r |= MTLREQ_BUMPUV;
      if (m & MTLREQ_UV2) r |= MTLREQ_BUMPUV2;
    }
  }
  if (wire) r |= MTLREQ_WIRE;
  if (twoSided) r |= MTLREQ_2SIDE;
  if (wireUnits) r |= MTLREQ_WIRE_ABS;
  if (faceMap) r |= MTLREQ_FACEMAP;
  if (transparencyType == TRANSP_ADDITIVE) r |= MTLREQ_ADDITIVE_TRANSP;
  if (SubTexmapOn(ID_DP)) r |= MTLREQ_DISPLACEMAP;
  return r;
}

// Two to the power of ten times the shininess: 0 gives 1, 0.5 gives 32 and 1 gives 1024.
float StdMtl::Exponent(float shininess) { return std::exp2(10.0f * shininess); }

void StdMtl::Update(TimeValue t, Interval& valid) {
  // The highlight's exponent for this frame's shininess (Shade recomputes it for any other).
  preparedShininess_ = shininess;
  // Both prepared values must be written together: Shade compares the first with its own shininess
  // to decide whether the second applies.
  preparedExponent_ = Exponent(shininess);
  for (Texmap* m : maps_)
    if (m) m->Update(t, valid);
}

float StdMtl::EvalDisplacement(ShadeContext& sc) {
  if (!sc.doMaps || !SubTexmapOn(ID_DP)) return 0.0f;
  // The amount scales the map's brightness directly, so a negative amount pushes the other way.
  return slots[ID_DP].amount * maps_[ID_DP]->EvalMono(sc);
}

// ---------------------------------------------------------------------------------------------
// Clone and storage

ReferenceTarget* StdMtl::Clone() {
  auto* m = new StdMtl();
  // Copies the settings part, including each slot's switch and amount; the maps follow one by one
  // below.
  static_cast<StdMtlSettings&>(*m) = *this;
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  for (int i = 0; i < STD_NUM_MAPS; ++i)
    if (maps_[i]) {
      ReferenceTarget* c = maps_[i]->Clone();
      // ReplaceReference is used instead of SetSubTexmap, which would switch on a slot that the
      // original has switched off. A map that cannot be cloned is shared.
      m->ReplaceReference(i, c ? c : maps_[i]);
    }
  return m;
}

namespace {
constexpr USHORT CHUNK_BASE = 0x4000;      // container: the material base's data
// The slot number is added to the id, so slot 3 uses 0x5103 and 0x5203. The two ranges must stay
// clear of each other and of the field ids below.
constexpr USHORT CHUNK_SLOT_ON = 0x5100;   // + slot
constexpr USHORT CHUNK_SLOT_AMT = 0x5200;  // + slot

// Saving and loading share this table. The ids are part of the file format, so changing one would
// make existing files lose that setting.
std::vector<chunks::Field> Fields(StdMtlSettings& m) {
  using namespace chunks;
  return {IntField(0x5000, m.shading),          IntField(0x5001, m.soften),
          FloatField(0x5002, m.softenLevel),    IntField(0x5003, m.faceMap),
          IntField(0x5004, m.twoSided),         IntField(0x5005, m.wire),
          IntField(0x5006, m.wireUnits),        IntField(0x5007, m.falloffOut),
          IntField(0x5008, m.transparencyType), ColorField(0x5010, m.ambient),
          ColorField(0x5011, m.diffuse),        ColorField(0x5012, m.specular),
          ColorField(0x5013, m.filter),         FloatField(0x5020, m.shininess),
          FloatField(0x5021, m.shinStr),        FloatField(0x5022, m.selfIllum),
          FloatField(0x5023, m.opacity),        FloatField(0x5024, m.opacFalloff),
          FloatField(0x5025, m.wireSize),       FloatField(0x5026, m.ior),
          IntField(0x5027, m.ambDiffTexLock),   FloatField(0x5030, m.bounce),
          FloatField(0x5031, m.staticFriction), FloatField(0x5032, m.slidingFriction)};
}
}  // namespace

// The maps themselves are not written here, just each slot's switch and amount.
int StdMtl::Save(ISave* s) {
  s->BeginChunk(CHUNK_BASE);
  SaveBase(s);
  s->EndChunk();
  chunks::PutFields(s, Fields(*this));
  for (int i = 0; i < STD_NUM_MAPS; ++i) {
    chunks::PutBool(s, USHORT(CHUNK_SLOT_ON + i), slots[i].on != 0);
    chunks::Put(s, USHORT(CHUNK_SLOT_AMT + i), slots[i].amount);
  }
  return IO_OK;
}

int StdMtl::Load(ILoad* l) {
  // The table refers to this object's members, so GetField stores straight into the settings.
  auto fields = Fields(*this);
  IOResult r = chunks::ForEach(l, [&](USHORT id) -> IOResult {
    if (id == CHUNK_BASE) return LoadBase(l);
    if (id >= CHUNK_SLOT_ON && id < CHUNK_SLOT_ON + STD_NUM_MAPS)
      return chunks::GetInt(l, slots[id - CHUNK_SLOT_ON].on);
    if (id >= CHUNK_SLOT_AMT && id < CHUNK_SLOT_AMT + STD_NUM_MAPS)
      return chunks::Get(l, slots[id - CHUNK_SLOT_AMT].amount);
    return chunks::GetField(l, id, fields);
  });
  // The fields are read without a range check, so these setters bring unknown values back to a
  // supported mode. They run even after a failed read, so the modes are valid either way.
  SetShading(shading);
  SetTransparencyType(transparencyType);
  return r;
}
