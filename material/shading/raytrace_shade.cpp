// RaytraceMtl::Shade: the standard-material shading of the raytrace material, and the raytrace
// stage (traced refraction and reflection, caustic and distance-attenuated shadows, blurry
// jitter) that runs only while the raytrace renderer renders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "params/raytrace_mtl.h"
#include "protocol/render_protocol.h"
#include "shading/shader.h"
#include "veltra/protocol.h"

namespace veltra::material {

namespace {

using Slot = RaytraceMtlMaps::Slot;

inline Color Rgb(const AColor& c) { return Color(c.r, c.g, c.b); }
// The slot's map colour scaled by its amount (all four channels).
inline AColor SlotColor(const Slot& s, ShadeContext& sc) { return s.map->EvalColor(sc) * s.amount; }
// A colour under a map colour m: base x (1 - m.a) + m.rgb.
inline Color Blend(const Color& base, const AColor& m) { return base * (1.0f - m.a) + Rgb(m); }
// A value mixed with the slot's mono value by its amount.
inline float MixMono(const Slot& s, ShadeContext& sc, float v) {
  return (1.0f - s.amount) * v + s.amount * s.map->EvalMono(sc);
}
inline float Average(const Color& c) { return (c.r + c.g + c.b) * 0.3333333f; }

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
inline uint32_t Mix(uint32_t h, uint32_t v) {
  h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
  return h;
}

// The seed of the blurry jitter's random numbers for the point being shaded: the frame time, the
// raster position, the anti-aliasing sample, the trace depth and the point itself. The jitter of
// a frame is thereby the same whatever thread shades a line.
uint32_t JitterSeed(RaytraceShadeContext& sc, int sampleIndex) {
  Point2 raster = sc.ScreenCoord();
  Point3 p = sc.P();
  uint32_t h = 0x2545F491u;
  h = Mix(h, uint32_t(sc.CurTime()));
  h = Mix(h, FloatBits(raster.x));
  h = Mix(h, FloatBits(raster.y));
  h = Mix(h, uint32_t(sampleIndex));
  h = Mix(h, uint32_t(sc.rayLevel));
  h = Mix(h, FloatBits(p.x));
  h = Mix(h, FloatBits(p.y));
  h = Mix(h, FloatBits(p.z));
  return h;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transparency colour of an opacity o and a diffuse colour D.

Color RaytraceMtl::TransparencyColor(ShadeContext& sc, float o, const Color& D) const {
  if (flags & MTL_FILTER_TRANSP) {
    Color F = cache.Col(PB_FILTER);
    // The filter map applies whether or not the context asks for maps.
    if (SlotActive(SLOT_FILTER)) F = Blend(F, SlotColor(maps->slots[SLOT_FILTER], sc));
    if (o > 0.5f) {
      float b = F.MaxComponent() * (o - 0.5f) * 2.0f;
      return Color(std::max(F.r - b, 0.0f), std::max(F.g - b, 0.0f), std::max(F.b - b, 0.0f));
    }
    float b = (1.0f - F.MinComponent()) * (1.0f - 2.0f * o);
    return Color(std::min(F.r + b, 1.0f), std::min(F.g + b, 1.0f), std::min(F.b + b, 1.0f));
  }
  if (flags & MTL_ADDITIVE_TRANSP) return Color(1.0f - o, 1.0f - o, 1.0f - o);
  return Color((1.0f - o) * (1.0f - D.r), (1.0f - o) * (1.0f - D.g), (1.0f - o) * (1.0f - D.b));
}

// ---------------------------------------------------------------------------------------------
// Shadow mode: the light a shadow ray carries through the surface (only the transparency).

void RaytraceMtl::ShadeShadow(ShadeContext& sc, float o, Color Rr) {
  const float falloff = cache.Val(PB_FALLOFF);

  // Standard path: opacity and falloff decide, as for any standard material.
  if (!RaytracerActive() || o != 1.0f || falloff != 0.0f) {
    if (o == 1.0f && falloff == 0.0f) {
      sc.out.t.Black();
      return;
    }
    if (falloff != 0.0f) {
      Point3 N = shading == SHADE_CONST ? sc.GNormal() : sc.Normal();
      float d = std::fabs(DotProd(N, sc.V()));
      if (flags & MTL_FALLOFF_OUT) d = 1.0f - d;
      o *= 1.0f - falloff * d;
    }
    sc.out.t = TransparencyColor(sc, o, cache.Col(PB_DIFFUSE));
    return;
  }

  // Raytrace path: an opaque surface lets the refract colour through.
  if (RoundsToBlack(Rr)) {
    sc.out.t.Black();
    return;
  }
  auto& rsc = static_cast<RaytraceShadeContext&>(sc);
  Color diffuse = cache.Col(PB_DIFFUSE);
  if (SlotApplies(sc, SLOT_DIFFUSE))
    diffuse = Blend(diffuse, SlotColor(maps->slots[SLOT_DIFFUSE], sc));

  // Shadow attenuation along the shadow ray.
  float power = cache.Val(PB_SHADOW_POWER), distance = cache.Val(PB_SHADOW_DISTANCE);
  if (power > 0.0f && std::fabs(distance) > 1e-10f) {
    float s = rsc.RayDistance();
    Rr = Rr / (1.0f + std::pow(std::fabs(s * distance), power));
  }

  const float diffMult = cache.Val(PB_DIFFUSE_MULT);
  if (cache.Val(PB_USE_CAUSTIC) == 0.0f) {
    sc.out.t = (Color(1, 1, 1) - Rr) * diffuse * diffMult + Rr;
    return;
  }

  // Caustic: the transmitted light concentrates where the surface faces the shadow ray.
  Point3 N = shading == SHADE_CONST ? sc.GNormal() : sc.Normal();
  if (SlotApplies(sc, SLOT_BUMP)) {
    const Slot& bump = maps->slots[SLOT_BUMP];
    N = Normalize(N + bump.map->EvalNormalPerturb(sc) * bump.amount);
    sc.SetNormal(N);
  }
  float c = std::fabs(DotProd(N, sc.V()));
  float k = std::min(std::pow(c, cache.Val(PB_CAUSTIC)) + 0.9f, 1.1f);
  Color Q = Rr * k;
  Color t = (Color(1, 1, 1) - Q) * diffuse * diffMult + Q;
  sc.out.t = Color(std::min(t.r, 1.1f), std::min(t.g, 1.1f), std::min(t.b, 1.1f));
}

// ---------------------------------------------------------------------------------------------
// Shade

void RaytraceMtl::shadeSurface(ShadeContext& sc) {
  const bool raytrace = RaytracerActive();

  // Preparation (both modes).
  if (GetGBufID()) sc.out.gbufId = GetGBufID();
  Color ambient = cache.Col(PB_AMBIENT);
  Color diffuse = cache.Col(PB_DIFFUSE);
  Color specular = cache.Col(PB_SPECULAR);
  float ior = cache.Val(PB_IOR);
  Color Rl = cache.Col(PB_REFLECT_COLOR);
  Color Rr = cache.Col(PB_REFRACT_COLOR);
  if (raytrace) {
    if (SlotApplies(sc, SLOT_RT_REFLECTION))
      Rl = Blend(Rl, SlotColor(maps->slots[SLOT_RT_REFLECTION], sc));
    if (SlotApplies(sc, SLOT_RT_REFRACTION))
      Rr = Blend(Rr, SlotColor(maps->slots[SLOT_RT_REFRACTION], sc));
  }
  if (SlotApplies(sc, SLOT_IOR)) {
    const Slot& s = maps->slots[SLOT_IOR];
    ior *= s.amount * s.map->EvalMono(sc);
  }
  float o = cache.Val(PB_OPACITY);
  if (SlotApplies(sc, SLOT_OPACITY)) o = MixMono(maps->slots[SLOT_OPACITY], sc, o);

  if (sc.mode == SCMODE_SHADOW) {
    ShadeShadow(sc, o, Rr);
    return;
  }

  // 1-5: the shading normal: blurry jitter, flat shading, bump.
  Point3 N = sc.Normal();
  if (raytrace && cache.Val(PB_BLURRY) != 0.0f) {
    auto& rsc = static_cast<RaytraceShadeContext&>(sc);
    const JitterTable& table = jitter.Table(rsc.SamplesPerAxis(), cache.Val(PB_BLURRY_ANGLE));
    int sampleIndex = rsc.SampleIndex();
    const Point2& cell = JitterEntry(table, sampleIndex);
    SeedRandom15(JitterSeed(rsc, sampleIndex));
    float r1 = float(Random15() & 0x7FFF) * 3.0518509e-5f;
    float r2 = float(Random15() & 0x7FFF) * 3.0518509e-5f;
    N = JitterNormal(N, cell.x + r1 * table.step, cell.y + r2 * table.step);
  }
  const Point3 N0 = N;
  bool changed = false;
  if (shading == SHADE_CONST) {
    N = sc.GNormal();
    sc.SetNormal(N);
    changed = true;
  }
  const Point3 V = sc.V();
  if (SlotApplies(sc, SLOT_BUMP)) {
    const Slot& bump = maps->slots[SLOT_BUMP];
    Point3 p = bump.map->EvalNormalPerturb(sc) * bump.amount;
    if (sc.backFace) p = -p;
    N = Normalize(N + p);
    sc.SetNormal(N);
    changed = true;
  }

  // 6-12: colours, shininess, strength and self-illumination under their maps.
  if (SlotApplies(sc, SLOT_DIFFUSE)) {
    AColor m = SlotColor(maps->slots[SLOT_DIFFUSE], sc);
    diffuse = Blend(diffuse, m);
    if (flags & MTL_LOCK_ADTEX) ambient = Blend(ambient, m);
  }
  diffuse *= cache.Val(PB_DIFFUSE_MULT);
  if (!(flags & MTL_LOCK_ADTEX) && SlotApplies(sc, SLOT_AMBIENT))
    ambient = Blend(ambient, SlotColor(maps->slots[SLOT_AMBIENT], sc));
  ambient *= cache.Val(PB_AMBIENT_MULT);
  if (SlotApplies(sc, SLOT_SPECULAR))
    specular = Blend(specular, SlotColor(maps->slots[SLOT_SPECULAR], sc));
  specular *= cache.Val(PB_SPECULAR_MULT);
  float shininess = cache.Val(PB_SHININESS);
  float exponent = cache.phongExp;
  if (SlotApplies(sc, SLOT_SHININESS)) {
    shininess = MixMono(maps->slots[SLOT_SHININESS], sc, shininess);
    exponent = std::pow(2.0f, 10.0f * shininess);
  }
  float strength = cache.Val(PB_SHIN_STRENGTH);
  if (SlotApplies(sc, SLOT_SHIN_STRENGTH))
    strength = MixMono(maps->slots[SLOT_SHIN_STRENGTH], sc, strength);
  float selfIllum = cache.Val(PB_SELF_ILLUM);
  if (SlotApplies(sc, SLOT_SELF_ILLUM))
    selfIllum = MixMono(maps->slots[SLOT_SELF_ILLUM], sc, selfIllum);

  // 13-15: the lights.
  IllumParams ip;
  ip.flags = flags;
  ip.shinStr = strength;
  ip.phongExp = exponent;
  ip.shininess = shininess;
  ip.soften = cache.Val(PB_SOFTEN);
  ip.amb = ambient;
  ip.diff = diffuse;
  ip.specCol = specular;
  ip.N = N;
  ip.V = V;
  shader_->Illum(sc, ip);
  const Color Dl0 = ip.diffIllum;
  if (selfIllum > 0.0f) {
    if (selfIllum >= 1.0f)
      ip.diffIllum.White();
    else
      ip.diffIllum = ip.diffIllum * (1.0f - selfIllum) + Color(selfIllum, selfIllum, selfIllum);
  }
  const Color Lc = diffuse * ip.diffIllum + ambient * sc.ambientLight;
  const Color S = ip.specIllum;

  // 16: transparency and colour. The highlight stays visible on transparent surfaces: the
  // opacity behind the colour grows by the highlight's brightness M.
  const float falloff = cache.Val(PB_FALLOFF);
  const float M = std::min(S.MaxComponent(), 1.0f);
  Color colour, transp;
  if (SlotApplies(sc, SLOT_REFRACTION)) {
    const Slot& refr = maps->slots[SLOT_REFRACTION];
    o *= 1.0f - refr.amount;
    colour = Lc * o + S;
    float seen = o + M - o * M;
    float cachedIor = cache.Val(PB_IOR);
    sc.SetIOR(cachedIor);
    AColor rc = refr.map->HandleOwnViewPerturb()
                    ? refr.map->EvalViewColor(sc, 1)
                    : sc.EvalEnvironMap(refr.map, sc.RefractVector(cachedIor));
    colour += TransparencyColor(sc, seen, diffuse) * Rgb(rc);
  } else if (o == 1.0f && falloff == 0.0f) {
    colour = Lc + S;
  } else {
    if (falloff != 0.0f) {
      float d = std::fabs(DotProd(N, V));
      if (flags & MTL_FALLOFF_OUT) d = 1.0f - d;
      o *= 1.0f - falloff * d;
    }
    colour = Lc * o + S;
    transp = TransparencyColor(sc, o + M - o * M, diffuse);
  }

  // 17: the reflection map, optionally dimmed where the surface is dark.
  if (SlotApplies(sc, SLOT_REFLECTION)) {
    const Slot& refl = maps->slots[SLOT_REFLECTION];
    AColor rc;
    if (refl.map->HandleOwnViewPerturb()) {
      sc.TossCache(nullptr);  // tells the context a map does its own view lookup
      rc = refl.map->EvalViewColor(sc, 0);
    } else {
      rc = sc.EvalEnvironMap(refl.map, sc.ReflectVector());
    }
    Color rgb = Rgb(rc);
    shader_->AffectReflMap(sc, ip, rgb);
    float r = refl.amount * rc.a;
    if (dimReflection) {
      float dim = cache.Val(PB_DIM_LEVEL);
      r *= dim + (1.0f - dim) * cache.Val(PB_REFLECTION_LEVEL) * (Dl0.r + Dl0.g + Dl0.b) / 3.0f;
    }
    colour += rgb * r;
  }

  // 18: the context gets its normal back.
  if (changed) sc.SetNormal(N0);

  // 19: raytraced refraction and reflection through the renderer's shade context.
  if (raytrace) {
    auto& rsc = static_cast<RaytraceShadeContext&>(sc);
    const float wr = Average(Rr), wl = Average(Rl);
    TraceRecord ray{V, N};
    if (wr > 0.0f) {
      Color T;
      int id = 0;
      rsc.TraceRefraction(ray, T, wr, ior, wl, &id);
      if (mtlIdFlags & MTLID_REFLECT_REFRACT) sc.out.gbufId = id;
      colour += (Lc * cache.Val(PB_FILTER_REFRACTION) + T) * Rr;
    }
    if (wl > 0.0f) {
      Color T;
      int id = 0;
      rsc.TraceReflection(ray, T, wl, cache.Val(PB_INTERNAL_REFLECTION) != 0.0f ? 1 : 0, wr, &id);
      if (mtlIdFlags & MTLID_REFLECT_REFRACT) sc.out.gbufId = id;
      colour += (S * cache.Val(PB_FILTER_REFLECTION) + T) * Rl;
    }
  }

  sc.out.c = colour;
  sc.out.t = transp;
}

}  // namespace veltra::material
