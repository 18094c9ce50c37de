#include <algorithm>
#include <cmath>

#include "host/mtl.h"
#include "shading/shader.h"

namespace veltra::material {

namespace {

constexpr float kPi = 3.14159265f;

// Softened highlight: below the soften threshold of the diffuse coefficient dc the highlight
// fades in smoothly.
inline float Soften(float c, float dc, float soften) {
  if (soften != 0.0f && dc < soften) {
    float s = dc / soften;
    c = s * (2.0f - s) * c;
  }
  return c;
}

// What light i of the context gives the point: its colour, the direction towards it, N.L and
// the diffuse coefficient. Null when the context has no such light or it does not reach the point.
struct LightSample {
  Color col;
  Point3 L;
  float nl = 0.0f;
  float dc = 0.0f;
};
inline LightDesc* SampleLight(ShadeContext& sc, int i, Point3& N, LightSample& s) {
  LightDesc* l = sc.Light(i);
  if (!l || !l->Illuminate(sc, N, s.col, s.L, s.nl, s.dc)) return nullptr;
  return l;
}

// Phong and Blinn share the light loop; they differ in the highlight vector (the reflect vector
// against L, or the half vector against N) and Blinn's exponent is four times Phong's.
template <bool kBlinn>
class PhongFamilyShader : public Shader {
 public:
  void Illum(ShadeContext& sc, IllumParams& ip) const override {
    bool specOn = ip.shinStr > 0.0f;
    Point3 R;
    if (!kBlinn && specOn) R = sc.ReflectVector();
    float exponent = kBlinn ? 4.0f * ip.phongExp : ip.phongExp;
    for (int i = 0; i < sc.nLights; ++i) {
      LightSample s;
      LightDesc* l = SampleLight(sc, i, ip.N, s);
      if (!l || s.nl <= 0.0f) continue;
      if (l->affectDiffuse) ip.diffIllum += s.col * s.dc;
      if (!specOn || !l->affectSpecular) continue;
      float c = kBlinn ? DotProd(ip.N, FNormalize(s.L - ip.V)) : DotProd(s.L, R);
      if (c > 0.0f) {
        c = Soften(c, s.dc, ip.soften);
        ip.specIllum += s.col * (std::pow(c, exponent) * ip.shinStr);
      }
    }
    ip.specIllum *= ip.specCol;
  }
  void AffectReflMap(ShadeContext&, IllumParams& ip, Color& rcol) const override {
    rcol *= ip.specCol;
  }
  float HiliteValue(float shininess, float strength, float x) const override {
    float exponent = std::pow(2.0f, 10.0f * shininess);
    return std::pow(std::cos(kPi * x), exponent) * strength;
  }
};

// Metal: a microfacet highlight tinted by the diffuse colour through a Fresnel term; the
// diffuse light is dimmed by the strength.
inline float MetalKm(float shininess) {
  float d = 1.0f - shininess;
  if (d == 0.0f) d = 0.00001f;
  return 1.0f / (d * d);
}

class MetalShader : public Shader {
 public:
  void Illum(ShadeContext& sc, IllumParams& ip) const override {
    bool specOn = ip.shinStr > 0.0f;
    float NV = -DotProd(ip.N, ip.V);
    float km = MetalKm(ip.shininess);
    bool haveF0 = false;
    float F0 = 0.0f, k = 0.0f;
    for (int i = 0; i < sc.nLights; ++i) {
      LightSample s;
      LightDesc* l = SampleLight(sc, i, ip.N, s);
      if (!l) continue;
      if (s.nl > 0.0f && l->affectDiffuse) ip.diffIllum += s.col * s.dc;
      if (!specOn || !l->affectSpecular || NV < 0.0f) continue;

      // Half vector and geometry term.
      Point3 H = FNormalize(s.L - ip.V);
      float NH = DotProd(ip.N, H);
      float LH = DotProd(H, s.L);
      if (NH == 0.0f) continue;
      float G = 2.0f * std::min(NV, s.nl) * NH / -DotProd(H, ip.V);
      if (!(G > 0.0f)) continue;
      G = std::min(G, 1.0f);

      // Fresnel reflectance from the diffuse colour's average, once per shade call.
      if (!haveF0) {
        F0 = (ip.diff.r + ip.diff.g + ip.diff.b) * 0.33333334f;
        if (F0 >= 1.0f) F0 = 0.9999f;
        k = 2.0f * std::sqrt(F0) / std::sqrt(1.0f - F0);
        haveF0 = true;
      }
      float q = 1.0f + k * k;
      float LH2 = LH * LH;
      float F = 0.5f * ((q - 2.0f * LH + LH2) / (q + 2.0f * LH + LH2) +
                        (q * LH2 - 2.0f * LH + 1.0f) / (q * LH2 + 2.0f * LH + 1.0f));
      float Fp = (F - F0) / (1.0f - F0);
      Color tint(Fp + (1.0f - Fp) * ip.diff.r, Fp + (1.0f - Fp) * ip.diff.g,
                 Fp + (1.0f - Fp) * ip.diff.b);

      // Facet distribution.
      float E = 1.0f / (NH * NH);
      float D = km * E * E * std::exp(km * (1.0f - E)) * 0.15915494f;
      float Q = D * G * ip.shinStr / (NV + 0.05f);
      ip.specIllum += tint * s.col * Q;
    }
    ip.diffIllum *= 1.0f - ip.shinStr;
  }
  void AffectReflMap(ShadeContext&, IllumParams& ip, Color& rcol) const override {
    rcol *= ip.diff;
  }
  float HiliteValue(float shininess, float strength, float x) const override {
    float km = MetalKm(shininess);
    float c = std::cos(kPi * x);
    float E = 1.0f / (c * c);
    return km * E * E * std::exp(km * (1.0f - E)) * strength * 0.15915494f;
  }
};

const PhongFamilyShader<false> kPhong;
const PhongFamilyShader<true> kBlinn;
const MetalShader kMetal;

}  // namespace

const Shader* GetShader(int shading) {
  switch (shading) {
    case SHADE_CONST:
    case SHADE_PHONG:
      return &kPhong;
    case SHADE_METAL:
      return &kMetal;
    default:
      return &kBlinn;
  }
}

}  // namespace veltra::material
