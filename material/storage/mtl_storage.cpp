// Scene-file storage of RaytraceMtl and RaytraceMtlMaps, and the conversion of older files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "params/raytrace_mtl.h"
#include "storage/mtl_chunks.h"
#include "storage/old_file_conversion.h"

namespace veltra::material {

namespace {

// Writes and reads the raytrace material and its map container as id-tagged chunks, then brings
// loaded data up to date in post-load callbacks. Loading only copies fields and registers
// callbacks, because converting needs the references and the parameter block, which are complete
// only after all objects are loaded. Callback priority sets the order: the block converter (0),
// the end of old map numbering (1), the old-file conversion (5) and last the range check (6),
// which therefore judges converted values. Values go out as raw bytes, so callers pass fixed-width
// types to keep each chunk's size stable.
template <typename T>
void WriteChunk(ISave* isave, USHORT id, const T& value) {
  isave->BeginChunk(id);
  isave->Write(&value, sizeof value);
  isave->EndChunk();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RaytraceMtl

int RaytraceMtl::saveChunks(ISave* isave) {
  isave->BeginChunk(CHUNK_MTL_BASE);
  IOResult res = SaveBase(isave);
  isave->EndChunk();
  // The base chunk is closed before the result is tested, so a failed base save still leaves chunk
  // nesting balanced.
  if (res != IO_OK) return res;
  WriteChunk(isave, CHUNK_MTL_FLAGS, uint32_t(flags));
  WriteChunk(isave, CHUNK_MTL_SHADING, int32_t(shading));
  WriteChunk(isave, CHUNK_MTL_VERSION, int32_t(MTL_FILE_VERSION));
  WriteChunk(isave, CHUNK_MTL_ID_FLAGS, uint32_t(mtlIdFlags));
  // The chunk's presence is the value: it has no content, and loading sets the field to 1 on
  // meeting it. Without the chunk, loading leaves the field as it was.
  if (dimReflection) {
    isave->BeginChunk(CHUNK_MTL_DIM_REFL);
    isave->EndChunk();
  }
  if (rollupScroll != 0) WriteChunk(isave, CHUNK_MTL_ROLLUP_SCROLL, int32_t(rollupScroll));
  return IO_OK;
}

int RaytraceMtl::loadChunks(ILoad* iload) {
  // The block of an older version gets the current layout once it is loaded.
  iload->RegisterPostLoadCallback(
      new ParamBlockPLCB(kOldParamVersions, 2, &kCurParamVersion, this, 0));
  // Stays 0 when the file has no version chunk, which makes the material count as older than any
  // versioned file.
  int32_t version = 0;
  IOResult res;
  // Runs until OpenChunk returns something other than IO_OK; IO_END is the normal finish and
  // anything else is passed on as an error. Unknown ids keep res at IO_OK, so they are closed and
  // passed over.
  while ((res = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case CHUNK_MTL_BASE:
        res = LoadBase(iload);
        ivalid.SetEmpty();
        break;
      case CHUNK_MTL_FLAGS: {
        uint32_t v = 0;
        res = iload->Read(&v, 4);
        if (res == IO_OK) flags = v;
        break;
      }
      case CHUNK_MTL_SHADING: {
        int32_t v = 0;
        res = iload->Read(&v, 4);
        if (res == IO_OK) {
          // The type is checked before it is stored, and the shader is selected right after,
          // because shading calls go through shader_ and it must match the type.
          shading = (v >= 0 && v < NUM_SHADINGS) ? v : SHADE_PHONG;
          SelectShader();
        }
        break;
      }
      case CHUNK_MTL_VERSION:
        res = iload->Read(&version, 4);
        break;
      case CHUNK_MTL_ID_FLAGS: {
        uint32_t v = 0;
        res = iload->Read(&v, 4);
        if (res == IO_OK) mtlIdFlags = v;
        break;
      }
      case CHUNK_MTL_DIM_REFL:
        dimReflection = 1;
        break;
      case CHUNK_MTL_ROLLUP_SCROLL: {
        int32_t v = 0;
        res = iload->Read(&v, 4);
        if (res == IO_OK) rollupScroll = v > 0 ? v : 0;
        break;
      }
      default:
        break;
    }
    if (res != IO_OK) return res;
    iload->CloseChunk();
  }
  if (res != IO_END) return res;
  if (version < MTL_FILE_VERSION)
    iload->RegisterPostLoadCallback(new OldFileConversion(this, version));
  iload->RegisterPostLoadCallback(new LoadedRangeCheck(this));
  ivalid.SetEmpty();
  jitter.MarkStale();
  return IO_OK;
}

// Update runs first, with the validity emptied, so that the cache read below holds the block's
// values at time 0.
void OldFileConversion::proc(ILoad*) {
  RaytraceMtl* m = mtl_;
  Interval valid = FOREVER;
  m->ivalid.SetEmpty();
  m->Update(0, valid);

  // The grey reflect and refract amounts become the raytrace colours.
  float r = m->GetFloatParam(PB_REFLECT, 0);
  // A grey amount of 0.4 becomes (0.4, 0.4, 0.4), whose average gives the same 0.4 as trace weight
  // when shading.
  m->SetColorParam(PB_REFLECT_COLOR, Color(r, r, r), 0);
  r = m->GetFloatParam(PB_REFRACT, 0);
  m->SetColorParam(PB_REFRACT_COLOR, Color(r, r, r), 0);

  // Older maps replaced their value instead of mixing with it.
  auto amount = [&](int k) { return m->maps ? m->maps->slots[k].amount : 0.0f; };
  // Shading mixes (1 - amount) x value + amount x map. With the value at 0 only amount x map
  // remains; at amount 1 the value has no weight, so it can stay.
  if (m->SlotActive(SLOT_OPACITY) && amount(SLOT_OPACITY) != 1.0f) m->SetOpacity(0.0f, 0);
  if (m->SlotActive(SLOT_SELF_ILLUM) && amount(SLOT_SELF_ILLUM) != 1.0f) m->SetSelfIllum(0.0f, 0);
  if (m->SlotActive(SLOT_SHIN_STRENGTH)) {
    // The old strength moves into the map amount before it is zeroed: amount 0.5 and strength 0.8
    // give amount 0.4 over a value of 0, so the map yields 0.4 x map. Shininess below works the
    // same way.
    m->SetTexmapAmt(SLOT_SHIN_STRENGTH, amount(SLOT_SHIN_STRENGTH) * m->cache.Val(PB_SHIN_STRENGTH),
                    0);
    m->SetShinStr(0.0f, 0);
  }
  if (m->SlotActive(SLOT_SHININESS)) {
    m->SetTexmapAmt(SLOT_SHININESS, amount(SLOT_SHININESS) * m->cache.Val(PB_SHININESS), 0);
    m->SetShininess(0.0f, 0);
  }

  // The old soften switch becomes the soften level (files without a version had neither).
  if (fileVersion_ > 0) m->SetFloatParam(PB_SOFTEN, (m->flags & MTL_SOFTEN) ? 0.6f : 0.0f, 0);
}

namespace {

// The times at which a parameter's stored values are found: 0, and every key's.
std::vector<TimeValue> ValueTimes(Control* c) {
  // Time 0 covers a constant, including a null controller, for which both casts fail. A key at 0
  // is merely checked twice, and other controller types are sampled at 0 alone.
  std::vector<TimeValue> times = {0};
  if (auto* f = dynamic_cast<FloatControl*>(c))
    for (const auto& k : f->keys) times.push_back(k.time);
  if (auto* p = dynamic_cast<Point3Control*>(c))
    for (const auto& k : p->keys) times.push_back(k.time);
  return times;
}

std::string Num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v));
  return buf;
}

// Both bounds are inclusive; NaN and infinities fail whatever the bounds.
bool Within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Why a stored value of the material cannot be taken; empty when every one can.
std::string OutOfRange(RaytraceMtl& m) {
  static constexpr int kClamped[] = {PB_OPACITY, PB_SELF_ILLUM, PB_SHININESS, PB_SHIN_STRENGTH,
                                     PB_FALLOFF, PB_DIM_LEVEL,  PB_SOFTEN};
  IParamBlock* pb = m.pblock;
  // A null block skips the parameters but not the map amounts, and the second bound keeps a block
  // with fewer parameters from being read past its end. The first problem found ends the search.
  for (int i = 0; pb && i < NUM_PARAMS && i < pb->NumParams(); ++i) {
    const ParamInfo& p = GetParamInfo(i);
    if (!p.hasRange || std::find(std::begin(kClamped), std::end(kClamped), i) != std::end(kClamped))
      continue;
    for (TimeValue t : ValueTimes(pb->GetController(i))) {
      Interval iv = FOREVER;
      const std::string where =
          "parameter \"" + std::string(p.key) + "\"" + (t ? " at time " + std::to_string(t) : "");
      if (p.type == TYPE_RGBA) {
        Color c;
        pb->GetValue(i, t, c, iv);
        if (!Within(c.r, p.lo, p.hi) || !Within(c.g, p.lo, p.hi) || !Within(c.b, p.lo, p.hi))
          return where + " value " + Num(c.r) + " " + Num(c.g) + " " + Num(c.b) + " is outside " +
                 Num(p.lo) + ".." + Num(p.hi);
      } else if (p.type == TYPE_BOOL) {
        int v = 0;
        pb->GetValue(i, t, v, iv);
        if (v != 0 && v != 1)
          return where + " value " + std::to_string(v) + " is not a flag (0 or 1)";
      } else {
        float v = 0;
        pb->GetValue(i, t, v, iv);
        if (!Within(v, p.lo, p.hi))
          return where + " value " + Num(v) + " is outside " + Num(p.lo) + ".." + Num(p.hi);
      }
    }
  }
  for (int k = 0; m.maps && k < NUM_MAP_SLOTS; ++k) {
    Control* ctrl = m.maps->slots[k].amountCtrl;
    // Only amounts driven by a float controller are sampled here; plain stored amounts are checked
    // as Load reads them.
    if (!dynamic_cast<FloatControl*>(ctrl)) continue;
    for (TimeValue t : ValueTimes(ctrl)) {
      float v = 0;
      Interval iv = FOREVER;
      ctrl->GetValue(t, &v, iv);
      if (!AmountInRange(k, v))
        return "parameter \"" + std::string(GetSlotInfo(k).key) + "MapAmount\"" +
               (t ? " at time " + std::to_string(t) : "") + " value " + Num(v) + " is outside " +
               Num(GetSlotInfo(k).amountLo) + ".." + Num(GetSlotInfo(k).amountHi);
    }
  }
  return "";
}

}  // namespace

void LoadedRangeCheck::proc(ILoad* iload) {
  const std::string problem = OutOfRange(*mtl_);
  if (!problem.empty()) iload->Refuse("material \"" + mtl_->GetName() + "\": " + problem);
}

// ---------------------------------------------------------------------------------------------
// RaytraceMtlMaps

int RaytraceMtlMaps::Save(ISave* isave) {
  // Bit k stands for slot k: slots 0 and 2 on give mask 5. Amounts are written for slots that are
  // off too, so switching one off does not lose its amount.
  uint32_t mask = 0;
  for (int k = 0; k < NUM_MAP_SLOTS; ++k)
    if (slots[k].on) mask |= 1u << k;
  WriteChunk(isave, CHUNK_MAPS_ON_MASK, mask);
  for (int k = 0; k < NUM_MAP_SLOTS; ++k)
    WriteChunk(isave, USHORT(CHUNK_MAPS_AMOUNT + k), slots[k].amount);
  return IO_OK;
}

int RaytraceMtlMaps::Load(ILoad* iload) {
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    USHORT id = iload->CurChunkID();
    // Both ids carry the same mask; the old one also marks the container as old format,
    // registering its callback once even if the chunk repeats.
    if (id == CHUNK_MAPS_OLD_ON_MASK || id == CHUNK_MAPS_ON_MASK) {
      if (id == CHUNK_MAPS_OLD_ON_MASK && !oldFormat) {
        // References of this file number the maps by slot until every object is loaded.
        oldFormat = true;
        iload->RegisterPostLoadCallback(new OldMapsFormatDone(this));
      }
      uint32_t mask = 0;
      res = iload->Read(&mask, 4);
      if (res == IO_OK)
        for (int k = 0; k < NUM_MAP_SLOTS; ++k) slots[k].on = (mask >> k) & 1u;
    } else if (id >= CHUNK_MAPS_AMOUNT && id < CHUNK_MAPS_AMOUNT + NUM_MAP_SLOTS) {
      // Every slot's amount, the last one's (0x510F) too: Save writes all sixteen.
      const int k = id - CHUNK_MAPS_AMOUNT;
      // Read into a local, so a failed read or a refused value never reaches the slot. Chunk
      // 0x5103, for example, is slot 3.
      float v = 0;
      res = iload->Read(&v, 4);
      // An amount gets the slot's range, as when it is set by name.
      if (res == IO_OK && !AmountInRange(k, v)) {
        const SlotInfo& slot = GetSlotInfo(k);
        char text[160];
        std::snprintf(text, sizeof text, "chunk 0x%04X (%sMapAmount): %g is %s %g..%g",
                      unsigned(id), slot.key, double(v),
                      std::isfinite(v) ? "outside" : "not a number in", double(slot.amountLo),
                      double(slot.amountHi));
        return iload->Refuse(text);
      }
      if (res == IO_OK) slots[k].amount = v;
    }
    if (res != IO_OK) return res;
    iload->CloseChunk();
  }
  // Running out of chunks is success; any other result that stopped the loop goes back to the
  // caller.
  return res == IO_END ? IO_OK : res;
}

void OldMapsFormatDone::proc(ILoad*) { maps_->oldFormat = false; }

}  // namespace veltra::material
