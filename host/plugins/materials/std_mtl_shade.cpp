// Shading of the standard material: maps, the Phong, Blinn and Metal illumination models,
// self-illumination, opacity with falloff, the three transparency types, and the reflection and
// refraction maps looked up in the environment along the reflected and refracted view.
#include <algorithm>
#include <cmath>

#include "host/builtin/materials.h"

namespace {

// What an illumination model needs and what it returns.
struct IllumParams {
  float strength, exponent, shininess, soften;
  Color diffuse, specular;
  Point3 N, V;
  Color diffLight, specLight;  // results
};

void Blend(Color& c, const AColor& m) { c = c * (1.0f - m.a) + Color(m.r, m.g, m.b); }

// Phong (R = the view reflected about N) or Blinn (the half vector between L and the eye).
void PhongBlinn(ShadeContext& sc, IllumParams& ip, bool blinn) {
  const bool specOn = ip.strength > 0.0f;
  const float expo = blinn ? 4.0f * ip.exponent : ip.exponent;
  Point3 R;
  if (specOn && !blinn) R = sc.ReflectVector();
  for (int i = 0; i < sc.nLights; ++i) {
    LightDesc* l = sc.Light(i);
    Color lc;
    Point3 L;
    float nl = 0, dc = 0;
    if (!l || !l->Illuminate(sc, ip.N, lc, L, nl, dc) || nl <= 0.0f) continue;
    if (l->affectDiffuse) ip.diffLight += lc * dc;
    if (!specOn || !l->affectSpecular) continue;
    float c = blinn ? ip.N % FNormalize(L - ip.V) : L % R;
    if (c <= 0.0f) continue;
    if (ip.soften != 0.0f && dc < ip.soften) c *= (dc / ip.soften) * (2.0f - dc / ip.soften);
    ip.specLight += lc * (std::pow(c, expo) * ip.strength);
  }
  ip.specLight *= ip.specular;
}

// Metal: a microfacet highlight whose colour comes from the diffuse colour (Fresnel term from
// the colour's reflectance), with the diffuse light reduced by the strength.
void Metal(ShadeContext& sc, IllumParams& ip) {
  const bool specOn = ip.strength > 0.0f;
  const float NV = -(ip.N % ip.V);
  float oneMinus = 1.0f - ip.shininess;
  if (oneMinus == 0.0f) oneMinus = 0.00001f;
  const float km = 1.0f / (oneMinus * oneMinus);
  float F0 = (ip.diffuse.r + ip.diffuse.g + ip.diffuse.b) * 0.33333334f;
  if (F0 >= 1.0f) F0 = 0.9999f;
  const float k = 2.0f * std::sqrt(std::max(F0, 0.0f)) / std::sqrt(1.0f - F0);
  const float q = 1.0f + k * k;
  for (int i = 0; i < sc.nLights; ++i) {
    LightDesc* l = sc.Light(i);
    Color lc;
    Point3 L;
    float nl = 0, dc = 0;
    if (!l || !l->Illuminate(sc, ip.N, lc, L, nl, dc)) continue;
    if (nl > 0.0f && l->affectDiffuse) ip.diffLight += lc * dc;
    if (!specOn || !l->affectSpecular || NV < 0.0f || nl <= 0.0f) continue;
    Point3 H = FNormalize(L - ip.V);
    float NH = ip.N % H, LH = H % L, HV = -(H % ip.V);
    if (NH == 0.0f || HV == 0.0f) continue;
    float G = 2.0f * std::min(NV, nl) * NH / HV;
    if (G <= 0.0f) continue;
    G = std::min(G, 1.0f);
    float LH2 = LH * LH;
    float F = 0.5f * ((q - 2.0f * LH + LH2) / (q + 2.0f * LH + LH2) +
                      (q * LH2 - 2.0f * LH + 1.0f) / (q * LH2 + 2.0f * LH + 1.0f));
    float Fp = (F - F0) / (1.0f - F0);
    Color tint = Color(Fp, Fp, Fp) + ip.diffuse * (1.0f - Fp);
    float E = 1.0f / (NH * NH);
    float D = km * E * E * std::exp(km * (1.0f - E)) * 0.15915494f;
    float Q = D * G * ip.strength / (NV + 0.05f);
    ip.specLight += tint * lc * Q;
  }
  ip.diffLight *= 1.0f - ip.strength;
}

}  // namespace

AColor StdMtl::SlotColor(int i, ShadeContext& sc) {
  return maps_[i]->EvalColor(sc) * slots[i].amount;
}

float StdMtl::SlotMono(int i, ShadeContext& sc) { return maps_[i]->EvalMono(sc); }

Color StdMtl::TransparencyColor(float o, const Color& d, ShadeContext& sc) {
  if (transparencyType == TRANSP_ADDITIVE) return Color(1.0f - o, 1.0f - o, 1.0f - o);
  if (transparencyType == TRANSP_SUBTRACTIVE) return (Color(1, 1, 1) - d) * (1.0f - o);
  // Filter: the filter colour at half opacity, towards white as the opacity falls to 0 and
  // towards black as it rises to 1.
  Color f = filter;
  if (maps_[ID_FI] && slots[ID_FI].on) Blend(f, SlotColor(ID_FI, sc));
  if (o > 0.5f) {
    float b = f.MaxComponent() * (o - 0.5f) * 2.0f;
    f = f - Color(b, b, b);
    f.ClampMin();
  } else {
    float b = (1.0f - f.MinComponent()) * (1.0f - 2.0f * o);
    f = f + Color(b, b, b);
    f.ClampMax();
  }
  return f;
}

void StdMtl::Shade(ShadeContext& sc) {
  if (GetGBufID()) sc.out.gbufId = GetGBufID();
  const bool useMaps = sc.doMaps != 0;
  // Slot i is in use (what SubTexmapOn answers, without a virtual call per slot and sample).
  auto applies = [&](int i) { return useMaps && maps_[i] && slots[i].on; };
  auto mixed = [&](int i, float v) {
    return applies(i) ? (1.0f - slots[i].amount) * v + slots[i].amount * SlotMono(i, sc) : v;
  };
  float o = mixed(ID_OP, opacity);
  // The falloff: more transparent where the surface faces the viewer ("in") or at its edges.
  auto falloff = [&](const Point3& N) {
    if (opacFalloff == 0.0f) return;
    float d = std::fabs(N % sc.V());
    if (falloffOut) d = 1.0f - d;
    o *= 1.0f - opacFalloff * d;
  };

  // A shadow ray only asks how much light passes.
  if (sc.mode == SCMODE_SHADOW) {
    if (o >= 1.0f && opacFalloff == 0.0f) {
      sc.out.t = Color(0, 0, 0);
      return;
    }
    falloff(shading == SHADE_CONST ? sc.GNormal() : sc.Normal());
    sc.out.t = TransparencyColor(o, diffuse, sc);
    return;
  }

  // Normal: faceted for Constant, then bumped.
  const Point3 N0 = sc.Normal();
  Point3 N = N0;
  bool changed = false;
  if (shading == SHADE_CONST) {
    N = sc.GNormal();
    sc.SetNormal(N);
    changed = true;
  }
  const Point3 V = sc.V();
  if (applies(ID_BU)) {
    Point3 p = maps_[ID_BU]->EvalNormalPerturb(sc) * slots[ID_BU].amount;
    if (sc.backFace) p = -p;
    N = Normalize(N + p);
    sc.SetNormal(N);
    changed = true;
  }

  // Colours and scalars with their maps.
  Color diff = diffuse, amb = ambient, specCol = specular;
  if (applies(ID_DI)) {
    AColor m = SlotColor(ID_DI, sc);
    Blend(diff, m);
    if (ambDiffTexLock) Blend(amb, m);
  }
  if (!ambDiffTexLock && applies(ID_AM)) Blend(amb, SlotColor(ID_AM, sc));
  if (applies(ID_SP)) Blend(specCol, SlotColor(ID_SP, sc));
  const float shin = mixed(ID_SH, shininess);
  const float strength = mixed(ID_SS, shinStr);
  const float si = mixed(ID_SI, selfIllum);

  // Lights.
  // Without a shininess map the exponent is the one Update worked out for the material.
  const float expo = shin == preparedShininess_ ? preparedExponent_ : Exponent(shin);
  IllumParams ip{strength,       expo,          shin, soften ? softenLevel : 0.0f,
                 diff,           specCol,       N,    V,
                 Color(0, 0, 0), Color(0, 0, 0)};
  if (shading == SHADE_METAL)
    Metal(sc, ip);
  else
    PhongBlinn(sc, ip, shading == SHADE_BLINN);
  if (si > 0.0f)
    ip.diffLight = si >= 1.0f ? Color(1, 1, 1) : ip.diffLight * (1.0f - si) + Color(si, si, si);
  const Color lit = diff * ip.diffLight + amb * sc.ambientLight;
  const Color& S = ip.specLight;
  // A highlight makes the surface as opaque as it is bright.
  const float M = std::min(S.MaxComponent(), 1.0f);

  // Transparency: the refraction map replaces what is seen through the surface.
  Color col, tr;
  if (applies(ID_RR)) {
    o *= 1.0f - slots[ID_RR].amount;
    col = lit * o + S;
    sc.SetIOR(ior);
    Texmap* m = maps_[ID_RR];
    AColor rc = m->HandleOwnViewPerturb() ? m->EvalViewColor(sc, 1)
                                          : sc.EvalEnvironMap(m, sc.RefractVector(ior));
    col += TransparencyColor(o + M - o * M, diff, sc) * Color(rc.r, rc.g, rc.b);
  } else if (o >= 1.0f && opacFalloff == 0.0f) {
    col = lit + S;
  } else {
    falloff(N);
    col = lit * o + S;
    tr = TransparencyColor(o + M - o * M, diff, sc);
  }

  // Reflection map, tinted by the model (the specular colour, or the diffuse for Metal).
  if (applies(ID_RL)) {
    Texmap* m = maps_[ID_RL];
    AColor rc = m->HandleOwnViewPerturb() ? m->EvalViewColor(sc, 0)
                                          : sc.EvalEnvironMap(m, sc.ReflectVector());
    Color c = Color(rc.r, rc.g, rc.b) * (shading == SHADE_METAL ? diff : specCol);
    col += c * (slots[ID_RL].amount * rc.a);
  }
  if (changed) sc.SetNormal(N0);
  sc.out.c = col;
  sc.out.t = tr;
  sc.out.ior = ior;
}
