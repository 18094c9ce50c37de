// The host's light object: omni, spot and directional lights with their settings, a projector
// map and an optional multiplier track (references 0 and 1), and an include/exclude list.
#include <algorithm>
#include <cstdint>

#include "../common/chunks.h"
#include "gen_light_desc.h"

using namespace veltra;

GenLight::GenLight(int t) { type = t == SPOT_LGT || t == DIRECT_LGT ? t : OMNI_LGT; }

GenLight::~GenLight() { DeleteAllRefs(); }

Class_ID GenLight::ClassID() {
  switch (type) {
    case SPOT_LGT: return SPOT_LIGHT_CLASS_ID;
    case DIRECT_LGT: return DIR_LIGHT_CLASS_ID;
    default: return OMNI_LIGHT_CLASS_ID;
  }
}

void GenLight::GetClassName(CStr& s) {
  switch (type) {
    case SPOT_LGT: s = "Spot"; break;
    case DIRECT_LGT: s = "Directional"; break;
    default: s = "Omni"; break;
  }
}

RefResult GenLight::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  if (!ls) return REF_FAIL;
  ls->type = type;
  ls->color = color;
  ls->intens = multiplier;
  if (multTrack_) multTrack_->GetValue(t, &ls->intens, valid);
  // The hotspot never reaches past the falloff.
  ls->fallsize = std::max(falloff, 0.0f);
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

ObjLightDesc* GenLight::CreateLightDesc(INode* n) { return new GenLightDesc(n, this); }

ReferenceTarget* GenLight::GetReference(int i) {
  if (i == 0) return projMap_;
  if (i == 1) return multTrack_;
  return nullptr;
}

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
    l->SetProjMap(static_cast<Texmap*>(c ? c : projMap_));
  }
  if (multTrack_) l->SetMultiplierTrack(static_cast<FloatControl*>(multTrack_->Clone()));
  return l;
}

// ---------------------------------------------------------------------------------------------
// Storage

namespace {
constexpr USHORT CHUNK_TYPE = 0x0100;
constexpr USHORT CHUNK_ON = 0x0101;
constexpr USHORT CHUNK_COLOR = 0x0102;
constexpr USHORT CHUNK_MULTIPLIER = 0x0103;
constexpr USHORT CHUNK_HOTSPOT = 0x0104;
constexpr USHORT CHUNK_FALLOFF = 0x0105;
constexpr USHORT CHUNK_SHAPE = 0x0106;
constexpr USHORT CHUNK_ASPECT = 0x0107;
constexpr USHORT CHUNK_OVERSHOOT = 0x0108;
constexpr USHORT CHUNK_NEAR_ATTEN = 0x0110;   // use, start, end
constexpr USHORT CHUNK_FAR_ATTEN = 0x0111;    // use, start, end
constexpr USHORT CHUNK_DECAY = 0x0112;        // kind, start
constexpr USHORT CHUNK_AFFECT = 0x0113;       // diffuse, specular
constexpr USHORT CHUNK_SHADOWS = 0x0120;      // cast, type
constexpr USHORT CHUNK_SHADOW_MAP = 0x0121;   // size, bias, range, absolute bias
constexpr USHORT CHUNK_SHADOW_BIAS_SETTING = 0x0122;
constexpr USHORT CHUNK_EXCL_FLAGS = 0x0130;
constexpr USHORT CHUNK_EXCL_NAME = 0x0131;    // one per name, in order

struct Range {
  int32_t use;
  float start, end;
};
struct Decay {
  int32_t kind;
  float start;
};
struct Pair {
  int32_t a, b;
};
struct ShadowMap {
  int32_t size;
  float bias, range;
  int32_t absBias;
};
}  // namespace

int GenLight::Save(ISave* s) {
  chunks::Put(s, CHUNK_TYPE, int32_t(type));
  chunks::PutBool(s, CHUNK_ON, on != 0);
  chunks::Put(s, CHUNK_COLOR, color);
  chunks::Put(s, CHUNK_MULTIPLIER, multiplier);
  chunks::Put(s, CHUNK_HOTSPOT, hotspot);
  chunks::Put(s, CHUNK_FALLOFF, falloff);
  chunks::Put(s, CHUNK_SHAPE, int32_t(shape));
  chunks::Put(s, CHUNK_ASPECT, aspect);
  chunks::PutBool(s, CHUNK_OVERSHOOT, overshoot != 0);
  chunks::Put(s, CHUNK_NEAR_ATTEN, Range{useNearAtten, nearAttenStart, nearAttenEnd});
  chunks::Put(s, CHUNK_FAR_ATTEN, Range{useAtten, attenStart, attenEnd});
  chunks::Put(s, CHUNK_DECAY, Decay{decay, decayStart});
  chunks::Put(s, CHUNK_AFFECT, Pair{affectDiffuse, affectSpecular});
  chunks::Put(s, CHUNK_SHADOWS, Pair{castShadows, shadowType});
  chunks::Put(s, CHUNK_SHADOW_MAP, ShadowMap{mapSize, mapBias, mapRange, absMapBias});
  chunks::Put(s, CHUNK_SHADOW_BIAS_SETTING, int32_t(shadowBiasSetting));
  chunks::Put(s, CHUNK_EXCL_FLAGS, uint32_t(exclList.flags));
  for (int i = 0; i < exclList.Count(); ++i) chunks::PutString(s, CHUNK_EXCL_NAME, exclList[i]);
  return IO_OK;
}

int GenLight::Load(ILoad* l) {
  exclList = ExclList();
  return chunks::ForEach(l, [&](USHORT id) -> IOResult {
    IOResult r = IO_OK;
    switch (id) {
      case CHUNK_TYPE: {
        int t = OMNI_LGT;
        r = chunks::GetInt(l, t);
        if (r == IO_OK && t != OMNI_LGT && t != SPOT_LGT && t != DIRECT_LGT) return IO_ERROR;
        type = t;
        return r;
      }
      case CHUNK_ON: return chunks::GetInt(l, on);
      case CHUNK_COLOR: return chunks::Get(l, color);
      case CHUNK_MULTIPLIER: return chunks::Get(l, multiplier);
      case CHUNK_HOTSPOT: return chunks::Get(l, hotspot);
      case CHUNK_FALLOFF: return chunks::Get(l, falloff);
      case CHUNK_SHAPE: return chunks::GetInt(l, shape);
      case CHUNK_ASPECT: return chunks::Get(l, aspect);
      case CHUNK_OVERSHOOT: return chunks::GetInt(l, overshoot);
      case CHUNK_NEAR_ATTEN:
      case CHUNK_FAR_ATTEN: {
        Range v{};
        if ((r = chunks::Get(l, v)) != IO_OK) return r;
        if (id == CHUNK_NEAR_ATTEN) useNearAtten = v.use, nearAttenStart = v.start, nearAttenEnd = v.end;
        else useAtten = v.use, attenStart = v.start, attenEnd = v.end;
        return r;
      }
      case CHUNK_DECAY: {
        Decay v{};
        if ((r = chunks::Get(l, v)) != IO_OK) return r;
        if (v.kind < DECAY_NONE || v.kind > DECAY_INVSQ) return IO_ERROR;
        decay = v.kind;
        decayStart = v.start;
        return r;
      }
      case CHUNK_AFFECT:
      case CHUNK_SHADOWS: {
        Pair v{};
        if ((r = chunks::Get(l, v)) != IO_OK) return r;
        if (id == CHUNK_AFFECT) affectDiffuse = v.a, affectSpecular = v.b;
        else castShadows = v.a, shadowType = v.b;
        return r;
      }
      case CHUNK_SHADOW_MAP: {
        ShadowMap v{};
        if ((r = chunks::Get(l, v)) != IO_OK) return r;
        mapSize = v.size, mapBias = v.bias, mapRange = v.range, absMapBias = v.absBias;
        return r;
      }
      case CHUNK_SHADOW_BIAS_SETTING: return chunks::GetInt(l, shadowBiasSetting);
      case CHUNK_EXCL_FLAGS: {
        uint32_t f = 0;
        r = chunks::Get(l, f);
        exclList.flags = f;
        return r;
      }
      case CHUNK_EXCL_NAME: {
        std::string name;
        if ((r = chunks::GetString(l, name)) == IO_OK) exclList.names.AddName(name.c_str());
        return r;
      }
      default: return IO_OK;
    }
  });
}
