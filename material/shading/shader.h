// The raytrace material's illumination models: Phong (shading types Constant and Phong), Metal
// and Blinn.
//
// A Shader is one shared, stateless instance per model. The material builds an IllumParams on the
// stack for each shade call and asks the model to accumulate the diffuse and specular light of
// the context's lights; the model also tints reflection-map colours and gives the editor's
// highlight curve its values. Every operation may run on any render thread at once.
#pragma once

#include "host/shade.h"

namespace veltra::material {

struct IllumParams {
  ULONG flags = 0;           // the material's option bits
  float shinStr = 0.0f;      // shininess strength; 0 turns specular light off
  float phongExp = 0.0f;     // specular exponent 2^(10 x shininess)
  float shininess = 0.0f;    // 0..1
  float soften = 0.0f;       // highlight softening threshold of the diffuse coefficient
  Color amb, diff, specCol;  // ambient, diffuse and specular colours after maps and multipliers
  Point3 N;                  // shading normal (camera space, unit)
  Point3 V;                  // view vector (camera space, unit, towards the point)
  Color diffIllum;           // result: diffuse light, black on entry
  Color specIllum;           // result: specular light, black on entry
};

class Shader {
 public:
  virtual ~Shader() = default;
  // Accumulates diffuse and specular light over the lights of sc into ip.diffIllum and
  // ip.specIllum. Lights the context does not return (null) are skipped.
  virtual void Illum(ShadeContext& sc, IllumParams& ip) const = 0;
  // Tints a reflection-map colour.
  virtual void AffectReflMap(ShadeContext& sc, IllumParams& ip, Color& rcol) const = 0;
  // The highlight of the editor's curve at angle x (0 at the centre, 0.5 at the edge) for the
  // given shininess and strength.
  virtual float HiliteValue(float shininess, float strength, float x) const = 0;
};

// The model of a shading type (0..3); Blinn for any other value.
const Shader* GetShader(int shading);

}  // namespace veltra::material
