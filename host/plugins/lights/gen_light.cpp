// The host's light object: omni, spot and directional lights with their settings, a projector
// map and an optional multiplier track (references 0 and 1), and an include/exclude list.
#include <algorithm>
#include <cstdint>

#include "gen_light_desc.h"
#include "host/chunks.h"

using namespace veltra;

// Holds a light's settings and turns them into what rendering needs. CreateLightDesc makes a
// descriptor that calls back into EvalLightState, once when built and again on each Update, to get
// the settings for a time. The type drives ClassID and GetClassName; the constructor turns a value
// other than spot or directional into omni. Save and Load share one field table and handle the
// exclusion list in chunks of its own.
GenLight::GenLight(int t) { type = t == SPOT_LGT || t == DIRECT_LGT ? t : OMNI_LGT; }

// Done here because virtual calls still reach this class's GetReference and SetReference; in a
// base destructor they no longer would.
GenLight::~GenLight() { DeleteAllRefs(); }

// One C++ class serves three registered class ids, so the answer follows type and can change when
// Load reads another type.
Class_ID GenLight::ClassID() {
  switch (type) {
    case SPOT_LGT:
      return SPOT_LIGHT_CLASS_ID;
    case DIRECT_LGT:
      return DIR_LIGHT_CLASS_ID;
    default:
      return OMNI_LIGHT_CLASS_ID;
  }
}

void GenLight::GetClassName(CStr& s) {
  switch (type) {
    case SPOT_LGT:
      s = "Spot";
      break;
    case DIRECT_LGT:
      s = "Directional";
      break;
    default:
      s = "Omni";
      break;
  }
}

RefResult GenLight::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  if (!ls) return REF_FAIL;
  ls->type = type;
  ls->color = color;
  ls->intens = multiplier;
  // The track gets the last word on the intensity; the plain multiplier set above stands when
  // there is no track.
  if (multTrack_) multTrack_->GetValue(t, &ls->intens, valid);
  // The hotspot never reaches past the falloff.
  ls->fallsize = std::max(falloff, 0.0f);
  // Needs fallsize first, as its upper bound: falloff 40 with hotspot 60 gives 40, and falloff -5
  // gives 0 for both.
  ls->hotsize = std::clamp(hotspot, 0.0f, ls->fallsize);
  ls->useNearAtten = useNearAtten;
  ls->nearAttenStart = nearAttenStart;
  ls->nearAttenEnd = nearAttenEnd;
  ls->useAtten = useAtten;
  ls->attenStart = attenStart;
  ls->attenEnd = attenEnd;
  ls->decay = decay;
  ls->shape = shape;
  ls->aspect = shape == RECT_LIGHT && aspect > 0.0f ? aspect : 1.0f;
  ls->overshoot = overshoot;
  ls->shadow = castShadows;
  ls->on = on;
  ls->affectDiffuse = affectDiffuse;
  ls->affectSpecular = affectSpecular;
  return REF_SUCCEED;
}

// The descriptor keeps this pointer and reads settings such as decayStart and mapBias through it,
// so the light must outlive it.
ObjLightDesc* GenLight::CreateLightDesc(INode* n) { return new GenLightDesc(n, this); }

ReferenceTarget* GenLight::GetReference(int i) {
  if (i == 0) return projMap_;
  if (i == 1) return multTrack_;
  return nullptr;
}

// The casts check nothing: r must be null or a Texmap for 0 and a FloatControl for 1, which
// BuiltinReferenceRule in register.cpp tests.
void GenLight::SetReference(int i, ReferenceTarget* r) {
  if (i == 0) projMap_ = static_cast<Texmap*>(r);
  if (i == 1) multTrack_ = static_cast<FloatControl*>(r);
}

ReferenceTarget* GenLight::Clone() {
  auto* l = new GenLight(type);
  static_cast<GenLightSettings&>(*l) = *this;
  // The copy gets its own projector map and multiplier track.
  if (projMap_) {
    ReferenceTarget* c = projMap_->Clone();
    // When the map's Clone answers null, both lights share the one map.
    l->SetProjMap(static_cast<Texmap*>(c ? c : projMap_));
  }
  if (multTrack_) l->SetMultiplierTrack(static_cast<FloatControl*>(multTrack_->Clone()));
  return l;
}

// ---------------------------------------------------------------------------------------------
// Storage

namespace {
constexpr USHORT CHUNK_EXCL_FLAGS = 0x0130;
constexpr USHORT CHUNK_EXCL_NAME = 0x0131;  // one per name, in order

// The entries are tied to the members of l, so the table must not outlive it. The ids are the
// stored format: changing one makes existing data unreadable for that setting.
std::vector<chunks::Field> Fields(GenLightSettings& l) {
  using namespace chunks;
  return {IntField(0x0100, l.type),
          IntField(0x0101, l.on),
          ColorField(0x0102, l.color),
          FloatField(0x0103, l.multiplier),
          FloatField(0x0104, l.hotspot),
          FloatField(0x0105, l.falloff),
          IntField(0x0106, l.shape),
          FloatField(0x0107, l.aspect),
          IntField(0x0108, l.overshoot),
          IntField(0x0110, l.useNearAtten),
          FloatField(0x0111, l.nearAttenStart),
          FloatField(0x0112, l.nearAttenEnd),
          IntField(0x0113, l.useAtten),
          FloatField(0x0114, l.attenStart),
          FloatField(0x0115, l.attenEnd),
          IntField(0x0116, l.decay),
          FloatField(0x0117, l.decayStart),
          IntField(0x0118, l.affectDiffuse),
          IntField(0x0119, l.affectSpecular),
          IntField(0x0120, l.castShadows),
          IntField(0x0121, l.shadowType),
          IntField(0x0122, l.mapSize),
          FloatField(0x0123, l.mapBias),
          FloatField(0x0124, l.mapRange),
          IntField(0x0125, l.absMapBias),
          IntField(0x0126, l.shadowBiasSetting)};
}
}  // namespace

int GenLight::Save(ISave* s) {
  chunks::PutFields(s, Fields(*this));
  chunks::Put(s, CHUNK_EXCL_FLAGS, uint32_t(exclList.flags));
  for (int i = 0; i < exclList.Count(); ++i) chunks::PutString(s, CHUNK_EXCL_NAME, exclList[i]);
  return IO_OK;
}

int GenLight::Load(ILoad* l) {
  // Names are appended as their chunks arrive, so the old list must go first. The other settings
  // are not reset: one without a chunk keeps its value.
  exclList = ExclList();
  auto fields = Fields(*this);
  IOResult r = chunks::ForEach(l, [&](USHORT id) -> IOResult {
    if (id == CHUNK_EXCL_FLAGS) {
      uint32_t f = 0;
      IOResult res = chunks::Get(l, f);
      exclList.flags = f;
      return res;
    }
    if (id == CHUNK_EXCL_NAME) {
      std::string name;
      IOResult res = chunks::GetString(l, name);
      if (res == IO_OK) exclList.names.AddName(name.c_str());
      return res;
    }
    return chunks::GetField(l, id, fields);
  });
  if (r != IO_OK) return r;
  // Kinds outside their lists are damage, not settings.
  if (type != OMNI_LGT && type != SPOT_LGT && type != DIRECT_LGT) return IO_ERROR;
  // The range test relies on the decay kinds being consecutive values from DECAY_NONE to
  // DECAY_INVSQ. A refused value is not rolled back.
  if (decay < DECAY_NONE || decay > DECAY_INVSQ) return IO_ERROR;
  if (shadowType != SHADOW_MAP && shadowType != SHADOW_RAYTRACED) return IO_ERROR;
  return IO_OK;
}
