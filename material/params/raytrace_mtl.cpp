/*
 * Holds the material's editable state and turns it into the values shading reads. Setters write
 * the parameter block or map container, store parameter values in the cache, then tell dependents
 * and the open panel. When the cached interval does not cover the requested time, updateCache
 * refills the cache from the block and lets the maps narrow that interval. The cache getters,
 * Requirements and the displacement code read the result of the last update or setter, so an
 * update for the frame's time has to come before shading. Changes arriving from the block or the
 * maps empty the interval and so force a refill.
 */
#include "params/raytrace_mtl.h"

#include <algorithm>
#include <cmath>

#include "params/parameter_names.h"
#include "resources/string_table.h"
#include "shading/shader.h"
#include "veltra/protocol.h"

namespace veltra::material {

namespace {

bool ParamOk(int i) { return i >= 0 && i < NUM_PARAMS; }
bool SlotOk(int k) { return k >= 0 && k < NUM_MAP_SLOTS; }
// Looks the index up without a range check, so callers test ParamOk first; in the setters and
// getters the order of the || operands ensures that.
bool IsColorParam(int i) { return GetParamInfo(i).type == TYPE_RGBA; }

// Parameters Update clamps into 0..1.
constexpr int kClamped[] = {PB_OPACITY, PB_SELF_ILLUM, PB_SHININESS, PB_SHIN_STRENGTH,
                            PB_FALLOFF, PB_DIM_LEVEL,  PB_SOFTEN};

// Dynamics property id (1..3) to parameter.
int DynamicsParam(int propID) {
  // The -1 for an id outside 1..3 is what both dynamics accessors test before they touch a
  // parameter.
  assert1(propID >= 1 && propID <= 3);
  switch (propID) {
    case 1:
      return PB_BOUNCE;
    case 2:
      return PB_STATIC_FRICTION;
    case 3:
      return PB_SLIDING_FRICTION;
    default:
      return -1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

RaytraceMtl::RaytraceMtl(BOOL loading) {
  // Needed here because a material created for loading skips Reset and would otherwise have a null
  // shader_.
  SelectShader();
  if (!loading) Reset();
  // Comes after Reset, which overwrites flags as a whole and would drop this bit.
  flags |= MTL_ROLLUP_BASIC_OPEN;
}

RaytraceMtl::~RaytraceMtl() {
  // The panel lets go first, while the parameter block and the maps are still referenced.
  if (panel) panel->MtlDeleted();
  DeleteAllRefs();
}

void RaytraceMtl::GetClassName(CStr& s) { s = GetString(IDS_CLASS_NAME); }

// shader_ is a stored pointer that does not follow shading by itself, so this has to run after
// each write of shading, as in Reset, cloneMaterial and SetShading.
void RaytraceMtl::SelectShader() { shader_ = GetShader(shading); }

void RaytraceMtl::Reset() {
  // The block and the container must exist before the defaults are written: the setters return
  // without effect when pblock is null, and the bump amount below is written straight into maps.
  ReplaceReference(0, CreateParameterBlock(kParamDescV3, NUM_PARAMS, PARAM_BLOCK_VERSION));
  ReplaceReference(1, new RaytraceMtlMaps());
  shading = SHADE_BLINN;
  SelectShader();
  flags = MTL_DEFAULT_FLAGS;
  ivalid.SetEmpty();
  jitter.MarkStale();

  // The defaults, in this order: dimming and soften first, then the standard values, the
  // raytrace colours, the multipliers and the remaining raytrace parameters.
  // clang-format off
  static constexpr int kOrder[] = {
      PB_DIM_LEVEL, PB_REFLECTION_LEVEL, PB_SOFTEN, PB_AMBIENT, PB_DIFFUSE, PB_SPECULAR,
      PB_OPACITY, PB_FILTER, PB_SHININESS, PB_SHIN_STRENGTH, PB_SELF_ILLUM, PB_FALLOFF,
      PB_WIRE_SIZE, PB_IOR, PB_REFLECT_COLOR, PB_REFRACT_COLOR, PB_AMBIENT_MULT,
      PB_DIFFUSE_MULT, PB_SPECULAR_MULT, PB_USE_CAUSTIC, PB_INTERNAL_REFLECTION, PB_BLURRY,
      PB_BLURRY_ANGLE, PB_FILM_THICKNESS, PB_WAVELENGTH, PB_TURBULENCE, PB_STRENGTH,
      PB_SHADOW_POWER, PB_SHADOW_DISTANCE, PB_CAUSTIC, PB_FILTER_REFRACTION,
      PB_FILTER_REFLECTION};
  // clang-format on
  for (int i : kOrder) {
    // The table's type picks the setter, since a setter ignores a parameter of the wrong kind.
    // Integer parameters take the last branch, where SetFloatParam converts the value to int.
    const ParamInfo& p = GetParamInfo(i);
    if (p.type == TYPE_RGBA)
      SetColorParam(i, Color(p.def[0], p.def[1], p.def[2]), 0);
    else if (p.type == TYPE_BOOL)
      SetBoolParam(i, BOOL(p.def[0]), 0);
    else
      SetFloatParam(i, p.def[0], 0);
  }
  mtlIdFlags = 0;
  dimReflection = 0;
  maps->slots[SLOT_BUMP].amount = DefaultSlotAmount(SLOT_BUMP);
  SetDynamicsProperty(0, 0, 1, 1.0f);
  SetDynamicsProperty(0, 0, 2, 0.0f);
  SetDynamicsProperty(0, 0, 3, 0.0f);
}

ReferenceTarget* RaytraceMtl::cloneMaterial() {
  // Created as if for loading, so no default block and maps are built only to be replaced by the
  // clones.
  auto* m = new RaytraceMtl(1);
  if (pblock) m->ReplaceReference(0, pblock->Clone());
  if (maps) m->ReplaceReference(1, maps->Clone());
  m->flags = flags;
  m->shading = shading;
  // The constructor chose the shader for the initial shading type; the copied type needs its own.
  m->SelectShader();
  m->dimReflection = dimReflection;
  m->mtlIdFlags = mtlIdFlags;
  m->rollupScroll = rollupScroll;
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  return m;
}

// ---------------------------------------------------------------------------------------------
// References and sub-animatables

ReferenceTarget* RaytraceMtl::GetReference(int i) {
  switch (i) {
    case 0:
      return pblock;
    case 1:
      return maps;
    default:
      return nullptr;
  }
}

// Only stores the pointer. An object of another type becomes null through dynamic_cast, which the
// rest of the class treats as having no block or no maps.
void RaytraceMtl::SetReference(int i, ReferenceTarget* r) {
  assert1(i == 0 || i == 1);
  if (i == 0) {
    pblock = dynamic_cast<IParamBlock*>(r);
  } else if (i == 1) {
    maps = dynamic_cast<RaytraceMtlMaps*>(r);
    // The container keeps a pointer back to its owner, so a newly referenced or cloned container
    // must be pointed at this material.
    if (maps) maps->mtl = this;
  }
  ivalid.SetEmpty();
}

RefResult RaytraceMtl::NotifyRefChanged(Interval, ReferenceTarget* hTarget, PartID& partID,
                                        RefMessage message) {
  switch (message) {
    case REFMSG_CHANGE:
      // Emptied before the quiet test, so a setter's own write also leads to a full refill at the
      // next update, including the clamping that setters do not do.
      ivalid.SetEmpty();
      // Stops the message while a setter is writing. Otherwise a falloff edit at opacity 1 would
      // reach dependents through the block although SetFloatParam decides not to tell them.
      if ((hTarget == pblock || hTarget == maps) && quietParamChange_) return REF_STOP;
      // A change made behind the setters' back (a controller, the block itself) shows too.
      if (hTarget == pblock || hTarget == maps) TellPanel(-1);
      break;
    case REFMSG_GET_PARAM_NAME: {
      int i = int(partID);
      // partID is both question and answer: the index is read out first, then overwritten with the
      // string id, or 0 for an index out of range.
      partID = ParamOk(i) ? PartID(GetParamInfo(i).nameId) : 0;
      return REF_STOP;
    }
    case REFMSG_GET_PARAM_DIM: {
      int i = int(partID);
      partID = PartID(ParamOk(i) ? ParamDimension(i) : ParamDim::Plain);
      return REF_STOP;
    }
    default:
      break;
  }
  return REF_SUCCEED;
}

Animatable* RaytraceMtl::SubAnim(int i) {
  assert1(i == 0 || i == 1);
  return static_cast<Animatable*>(GetReference(i));
}

CStr RaytraceMtl::SubAnimName(int i) {
  assert1(i == 0 || i == 1);
  if (i == 0) return GetString(IDS_PARAMETERS);
  if (i == 1) return GetString(IDS_MAPS);
  return CStr();
}

CStr RaytraceMtl::ParamName(int i) {
  if (!ParamOk(i)) return CStr();
  const ParamInfo& p = GetParamInfo(i);
  // A parameter without a string id falls back to its key from the table, and to an empty string
  // when that is null too.
  const char* s = p.nameId ? GetString(p.nameId) : p.name;
  return s ? s : "";
}

ParamDim RaytraceMtl::ParamDimension(int i) {
  return ParamOk(i) ? GetParamInfo(i).dim : ParamDim::Plain;
}

void* RaytraceMtl::GetInterface(ULONG id) {
  if (id == I_PARAMETER_NAMES) {
    // Built on first request and owned by the material, so the returned pointer is valid only
    // while the material lives.
    if (!names_) names_ = std::make_unique<MtlParameterNames>(*this);
    // The cast to the interface comes before the conversion to void*, because the caller can only
    // cast back to the exact type that was put in.
    return static_cast<IParameterNames*>(names_.get());
  }
  return StdMat::GetInterface(id);
}

// ---------------------------------------------------------------------------------------------
// Update and validity

void RaytraceMtl::updateCache(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // Remembered before the loop overwrites them, for the jitter comparison below.
    float oldAngle = cache.Val(PB_BLURRY_ANGLE), oldBlurry = cache.Val(PB_BLURRY);
    // Starts at the widest interval; the parameter reads and the map update then narrow it to the
    // span in which all their values hold.
    ivalid = FOREVER;
    if (pblock) {
      // Bounded by the block's own count as well, since a block may hold fewer parameters than the
      // table; cache rows beyond it keep their values.
      for (int i = 0; i < NUM_PARAMS && i < pblock->NumParams(); ++i) {
        switch (GetParamInfo(i).type) {
          case TYPE_RGBA: {
            Color c;
            pblock->GetValue(i, t, c, ivalid);
            CacheValue(i, c.r, c.g, c.b);
            break;
          }
          case TYPE_BOOL:
          case TYPE_INT: {
            int v = 0;
            pblock->GetValue(i, t, v, ivalid);
            CacheValue(i, float(v), 0, 0);
            break;
          }
          default: {
            float v = 0;
            pblock->GetValue(i, t, v, ivalid);
            CacheValue(i, v, 0, 0);
            break;
          }
        }
      }
    }
    for (int i : kClamped) cache.v[i][0] = std::clamp(cache.v[i][0], 0.0f, 1.0f);
    // Computed again after the clamp, because CacheValue used the raw shininess. A stored 1.5 gave
    // 2^15 = 32768 there; clamped to 1 it gives 2^10 = 1024.
    cache.phongExp = std::pow(2.0f, 10.0f * cache.Val(PB_SHININESS));
    // An animated blurry angle must rebuild the jitter table, not only an edit.
    if (cache.Val(PB_BLURRY_ANGLE) != oldAngle || cache.Val(PB_BLURRY) != oldBlurry)
      jitter.MarkStale();
    if (maps) maps->Update(t, ivalid);
  }
  // Done even when the cache was still valid, as the caller's interval has to be narrowed on every
  // call.
  valid &= ivalid;
}

Interval RaytraceMtl::Validity(TimeValue t) {
  Interval v = FOREVER;
  Update(t, v);
  return ivalid;
}

// ---------------------------------------------------------------------------------------------
// Parameters

void RaytraceMtl::CacheValue(int i, float a, float b, float c) {
  cache.v[i][0] = a;
  cache.v[i][1] = b;
  cache.v[i][2] = c;
  // Keeps the exponent in step when a setter changes shininess between updates: 0.5 gives 2^5 =
  // 32.
  if (i == PB_SHININESS) cache.phongExp = std::pow(2.0f, 10.0f * a);
}

bool RaytraceMtl::TransparencyShows() const {
  // Judges by the cached opacity, that is, the one of the last update or setter, not the one at
  // the time being edited.
  return cache.Val(PB_OPACITY) != 1.0f || SlotActive(SLOT_OPACITY);
}

void RaytraceMtl::Changed() { NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }

void RaytraceMtl::SetFloatParam(int i, float v, TimeValue t) {
  assert1(ParamOk(i));
  if (!ParamOk(i) || !pblock) return;
  ParamType type = GetParamInfo(i).type;
  if (type == TYPE_RGBA) return;
  // Covers only the write itself; whether dependents hear of the change is decided further down.
  quietParamChange_ = true;
  if (type == TYPE_FLOAT)
    pblock->SetValue(i, t, v);
  else
    pblock->SetValue(i, t, int(v));
  quietParamChange_ = false;
  // Integer and switch parameters are cached truncated, the same as they go into the block: 2.7 is
  // stored as 2 in both.
  CacheValue(i, type == TYPE_FLOAT ? v : float(int(v)), 0, 0);
  if (i == PB_BLURRY || i == PB_BLURRY_ANGLE) jitter.MarkStale();
  // Falloff and wire size can change without any visible effect, and then dependents are spared a
  // needless update. The panel is told regardless, because it shows the number either way.
  bool tell = true;
  if (i == PB_FALLOFF) tell = TransparencyShows();
  if (i == PB_WIRE_SIZE) tell = GetFlag(MTL_WIRE);
  if (tell) Changed();
  TellPanel(i);
}

void RaytraceMtl::SetBoolParam(int i, BOOL v, TimeValue t) { SetFloatParam(i, v ? 1.0f : 0.0f, t); }

void RaytraceMtl::SetColorParam(int i, Color c, TimeValue t) {
  assert1(ParamOk(i));
  if (!ParamOk(i) || !pblock || !IsColorParam(i)) return;
  quietParamChange_ = true;
  pblock->SetValue(i, t, c);
  quietParamChange_ = false;
  CacheValue(i, c.r, c.g, c.b);
  if (i != PB_FILTER || TransparencyShows()) Changed();
  TellPanel(i);
}

float RaytraceMtl::GetFloatParam(int i, TimeValue t) {
  assert1(ParamOk(i));
  if (!ParamOk(i) || !pblock || IsColorParam(i)) return 0.0f;
  // The interval is only there to satisfy GetValue. The read goes to the block and leaves the
  // cache alone, so t may differ from the cached time.
  Interval iv = FOREVER;
  if (GetParamInfo(i).type == TYPE_FLOAT) {
    float v = 0;
    pblock->GetValue(i, t, v, iv);
    return v;
  }
  int v = 0;
  pblock->GetValue(i, t, v, iv);
  return float(v);
}

BOOL RaytraceMtl::GetBoolParam(int i, TimeValue t) { return GetFloatParam(i, t) != 0.0f; }

Color RaytraceMtl::GetColorParam(int i, TimeValue t) {
  assert1(ParamOk(i));
  Color c;
  if (!ParamOk(i) || !pblock || !IsColorParam(i)) return c;
  Interval iv = FOREVER;
  pblock->GetValue(i, t, c, iv);
  return c;
}

void RaytraceMtl::SetFlag(ULONG bit, BOOL on) {
  ULONG f = on ? (flags | bit) : (flags & ~bit);
  // Setting a bit to what it already is sends no messages. The cache interval is left alone, since
  // option bits are not part of the cache.
  if (f == flags) return;
  flags = f;
  Changed();
  TellPanel(-1);
}

void RaytraceMtl::SetDimReflection(BOOL on) {
  // Both sides are reduced to 0 or 1, so any nonzero value counts as on and repeating it changes
  // nothing.
  if (!!on == !!dimReflection) return;
  dimReflection = on ? 1 : 0;
  Changed();
  TellPanel(-1);
}

void RaytraceMtl::SetMtlIdFlags(ULONG bits) {
  if (bits == mtlIdFlags) return;
  mtlIdFlags = bits;
  Changed();
  TellPanel(-1);
}

void RaytraceMtl::SetTransparencyType(int type) {
  // Both bits are cleared first so that at most one ends up set; any type other than additive or
  // filter therefore means subtractive.
  ULONG f = flags & ~(MTL_ADDITIVE_TRANSP | MTL_FILTER_TRANSP);
  if (type == TRANSP_ADDITIVE)
    f |= MTL_ADDITIVE_TRANSP;
  else if (type == TRANSP_FILTER)
    f |= MTL_FILTER_TRANSP;
  if (f == flags) return;
  flags = f;
  Changed();
  TellPanel(-1);
}

int RaytraceMtl::GetTransparencyType() {
  // Filter wins if both bits are set. Otherwise the additive bit is returned as a number, so its
  // value has to agree with TRANSP_ADDITIVE.
  return (flags & MTL_FILTER_TRANSP) ? TRANSP_FILTER : int(flags & MTL_ADDITIVE_TRANSP);
}

void RaytraceMtl::SetShading(int s) {
  if (s < 0 || s >= NUM_SHADINGS || s == shading) return;
  shading = s;
  SelectShader();
  Changed();
  TellPanel(-1);
}

// Standard values of the cache.
Color RaytraceMtl::GetAmbient(int, BOOL) { return cache.Col(PB_AMBIENT); }
Color RaytraceMtl::GetDiffuse(int, BOOL) { return cache.Col(PB_DIFFUSE); }
Color RaytraceMtl::GetSpecular(int, BOOL) { return cache.Col(PB_SPECULAR); }
float RaytraceMtl::GetShininess(int, BOOL) { return cache.Val(PB_SHININESS); }
float RaytraceMtl::GetShinStr(int, BOOL) { return cache.Val(PB_SHIN_STRENGTH); }
float RaytraceMtl::GetSelfIllum(int, BOOL) { return cache.Val(PB_SELF_ILLUM); }
float RaytraceMtl::WireSize(int, BOOL) { return cache.Val(PB_WIRE_SIZE); }

float RaytraceMtl::GetXParency(int, BOOL) {
  float opacity = cache.Val(PB_OPACITY);
  // Keeps a material that is see-through only by falloff from counting as opaque: opacity 1 with
  // falloff 0.5 gives 0.1 instead of 0. At opacity 0.5 the falloff plays no part and the result is
  // 0.5.
  if (opacity > 0.9f && cache.Val(PB_FALLOFF) > 0.0f) return 0.1f;
  return 1.0f - opacity;
}

void RaytraceMtl::SetAmbient(Color c, TimeValue t) { SetColorParam(PB_AMBIENT, c, t); }
void RaytraceMtl::SetDiffuse(Color c, TimeValue t) { SetColorParam(PB_DIFFUSE, c, t); }
void RaytraceMtl::SetSpecular(Color c, TimeValue t) { SetColorParam(PB_SPECULAR, c, t); }
void RaytraceMtl::SetShininess(float v, TimeValue t) { SetFloatParam(PB_SHININESS, v, t); }

float RaytraceMtl::GetDynamicsProperty(TimeValue t, int, int propID) {
  int i = DynamicsParam(propID);
  return i < 0 ? 0.0f : GetFloatParam(i, t);
}

void RaytraceMtl::SetDynamicsProperty(TimeValue t, int, int propID, float value) {
  int i = DynamicsParam(propID);
  if (i >= 0) SetFloatParam(i, value, t);
}

// ---------------------------------------------------------------------------------------------
// Requirements

ULONG RaytraceMtl::Requirements(int subMtlNum) {
  // Tested first because this number is a question from the renderer, not a sub-material index,
  // and must not be passed on to the maps.
  if (subMtlNum == protocol::kRaytraceQuery) return RaytraceQuery();
  ULONG req = shading == SHADE_CONST ? MTLREQ_DONTMERGE_FRAGMENTS : MTLREQ_PHONG;
  // Falloff alone is enough, even at opacity 1, matching the nonzero transparency GetXParency
  // reports in that case.
  if (cache.Val(PB_OPACITY) != 1.0f || SlotActive(SLOT_OPACITY) || cache.Val(PB_FALLOFF) > 0.0f)
    req |= MTLREQ_TRANSP;
  for (int k = 0; k < NUM_MAP_SLOTS; ++k)
    if (SlotActive(k)) req |= maps->slots[k].map->Requirements(subMtlNum);
  if (SlotActive(SLOT_BUMP)) {
    // The loop has already added the bump map's plain UV bits; these extra bits say that bump
    // mapping in particular needs the coordinates.
    ULONG bump = maps->slots[SLOT_BUMP].map->Requirements(subMtlNum);
    if (bump & MTLREQ_UV) req |= MTLREQ_BUMPUV;
    if (bump & MTLREQ_UV2) req |= MTLREQ_BUMPUV2;
  }
  if (flags & MTL_WIRE) req |= MTLREQ_WIRE;
  if (flags & MTL_2SIDE) req |= MTLREQ_2SIDE;
  if (flags & MTL_SUPERSAMPLE) req |= MTLREQ_SUPERSAMPLE;
  if (flags & MTL_WIRE_UNITS) req |= MTLREQ_WIRE_ABS;
  if (flags & MTL_FACE_MAP) req |= MTLREQ_FACEMAP;
  if (flags & MTL_ADDITIVE_TRANSP) req |= MTLREQ_ADDITIVE_TRANSP;
  if (SlotActive(SLOT_DISPLACEMENT)) req |= MTLREQ_DISPLACEMAP;
  return req;
}

// ---------------------------------------------------------------------------------------------
// Map slots

Texmap* RaytraceMtl::GetSubTexmap(int i) {
  assert1(SlotOk(i));
  return (SlotOk(i) && maps) ? maps->slots[i].map : nullptr;
}

void RaytraceMtl::SetSubTexmap(int i, Texmap* m) {
  assert1(SlotOk(i));
  if (!SlotOk(i) || !maps) return;
  maps->AssignMap(i, m);
  // Forces the next update to run maps->Update, so that the new map is brought to the current time
  // before it is shaded.
  ivalid.SetEmpty();
  Changed();
  TellPanel(-1);
}

int RaytraceMtl::SubTexmapOn(int i) {
  // Looks only at the map's presence and its switch; the amount is not considered.
  return (SlotOk(i) && maps && maps->slots[i].map && maps->slots[i].on) ? 1 : 0;
}

CStr RaytraceMtl::GetSubTexmapSlotName(int i) {
  return SlotOk(i) ? CStr(GetSlotInfo(i).name) : CStr();
}

int RaytraceMtl::MapSlotType(int i) { return SlotOk(i) ? GetSlotInfo(i).kind : MAPSLOT_TEXTURE; }

BOOL RaytraceMtl::MapEnabled(int i) { return (SlotOk(i) && maps) ? maps->slots[i].on : 0; }

void RaytraceMtl::EnableMap(int i, BOOL onoff) {
  assert1(SlotOk(i));
  if (!SlotOk(i) || !maps) return;
  // Sampled before the switch is written, because turning a slot off makes it inactive and that
  // change must still be announced.
  bool wasActive = maps->IsActive(i);
  maps->slots[i].on = onoff ? 1 : 0;
  // Dependents hear of it whenever the change can show: the slot was or is now active.
  if (wasActive || maps->IsActive(i)) {
    ivalid.SetEmpty();
    Changed();
  }
  TellPanel(-1);
}

float RaytraceMtl::GetTexmapAmt(int imap, TimeValue t) {
  assert1(SlotOk(imap));
  return (SlotOk(imap) && maps) ? maps->GetAmount(imap, t) : 0.0f;
}

void RaytraceMtl::SetTexmapAmt(int imap, float amt, TimeValue t) {
  assert1(SlotOk(imap));
  if (!SlotOk(imap) || !maps) return;
  bool wasActive = maps->IsActive(imap);
  // The container's own change message is held back so that editing the amount of a slot that
  // stays inactive does not disturb dependents.
  quietParamChange_ = true;
  maps->SetAmount(imap, amt, t);
  quietParamChange_ = false;
  if (wasActive || maps->IsActive(imap)) {
    ivalid.SetEmpty();
    Changed();
  }
  TellPanel(-1);
}

// ---------------------------------------------------------------------------------------------
// Displacement

float RaytraceMtl::evalDisplacement(ShadeContext& sc) {
  // Also covers a material without maps and a context that asks for none, so the slot is reached
  // only when it exists and is active.
  if (!SlotApplies(sc, SLOT_DISPLACEMENT)) return 0.0f;
  const RaytraceMtlMaps::Slot& s = maps->slots[SLOT_DISPLACEMENT];
  // Runs on render threads, so it reads the stored amount instead of evaluating one for a time. A
  // map value of 0.5 with amount 2 displaces by 1.
  return s.map->EvalMono(sc) * s.amount;
}

Interval RaytraceMtl::DisplacementValidity(TimeValue t) {
  // Without an active map the displacement is 0 at any time, hence the unlimited interval.
  if (!SlotActive(SLOT_DISPLACEMENT)) return FOREVER;
  return maps->slots[SLOT_DISPLACEMENT].map->Validity(t);
}

}  // namespace veltra::material
