#include "scene/placeholder_mtl.h"

#include <cmath>

namespace veltra {

PlaceholderMtl::PlaceholderMtl(Color diffuseColour)
    : diffuse(diffuseColour), exponent(float(std::pow(2.0, 2.5))) {}

void PlaceholderMtl::Shade(ShadeContext& sc) {
  Color D(0, 0, 0), S(0, 0, 0);
  Point3 N = sc.Normal();
  const Point3 R = sc.ReflectVector();

  // Sum what every light that reaches the point contributes.
  for (int i = 0; i < sc.nLights; ++i) {
    LightDesc* light = sc.Light(i);
    if (!light) continue;
    Color c;
    Point3 L;
    float nl = 0.0f, k = 0.0f;
    if (!light->Illuminate(sc, N, c, L, nl, k)) continue;
    if (light->affectDiffuse) D += c * k;
    if (light->affectSpecular) {
      const float b = L % R;
      // The power in double precision, rounded once to a float.
      if (b > 0.0f) S += c * float(std::pow(double(b), double(exponent))) * nl;
    }
  }

  sc.out.t = Color(0, 0, 0);
  sc.out.c = diffuse * (sc.ambientLight * 0.3f + D) + specular * S;
}

}  // namespace veltra
