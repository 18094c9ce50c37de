/*
 * Gives material code a shade context with preset answers and keeps a record of what the material
 * asked for. The trace methods fire no ray: they log the request and return the colour and hit id
 * the test chose. Each trace, sample and ray distance query raises extensionCalls, so a test can
 * tell whether those were used at all.
 */
#include "veltra_test/raytrace_shade_context.h"

#include <algorithm>

namespace veltra::material::test {

BOOL FakeLight::Illuminate(ShadeContext&, Point3& normal, Color& c, Point3& d, float& dotNl,
                           float& dc) {
  // A light that does not reach the point leaves the output arguments untouched.
  if (!illuminates) return 0;
  c = color;
  d = dir;
  dotNl = DotProd(normal, dir);
  // A negative diffuseCoef means the coefficient follows the angle. With dotNl 0.8 it is 0.8; with
  // dotNl -0.8 it is 0, yet the light still reports that it illuminates.
  dc = diffuseCoef >= 0.0f ? diffuseCoef : std::max(dotNl, 0.0f);
  return 1;
}

FakeShadeContext::FakeShadeContext() {
  ambientLight = Color(0, 0, 0);
  nLights = 0;
}

FakeLight& FakeShadeContext::AddLight(Color c, Point3 towardsLight, bool reaches) {
  lights_.emplace_back(c, towardsLight, reaches);
  // nLights must match the container, so that each index below it gets a light from Light().
  nLights = int(lights_.size());
  return lights_.back();
}

LightDesc* FakeShadeContext::Light(int n) {
  return (n >= 0 && n < int(lights_.size())) ? &lights_[size_t(n)] : nullptr;
}

void FakeShadeContext::SetNormal(Point3 p) {
  normal = p;
  // Keeps each normal in order, so a temporary one stays visible after it is replaced.
  normalsSet.push_back(p);
}

Point3 FakeShadeContext::ReflectVector() {
  // Uses the normal last set: view (0,0,-1) on normal (0,0,1) gives (0,0,1).
  return Normalize(view - normal * (2.0f * DotProd(view, normal)));
}

Point3 FakeShadeContext::RefractVector(float) { return view; }

void FakeShadeContext::ScreenUV(Point2& uv, Point2& duv) {
  uv = Point2(0.5f, 0.5f);
  duv = Point2(0, 0);
}

void FakeShadeContext::DPdUVW(Point3 dP[3], int) {
  dP[0] = Point3(1, 0, 0);
  dP[1] = Point3(0, 1, 0);
  dP[2] = Point3(0, 0, 1);
}

void FakeShadeContext::GetBGColor(Color& bg, Color& transp, BOOL) {
  bg = Color(0, 0, 0);
  transp = Color(1, 1, 1);
}

int FakeShadeContext::TraceRefraction(TraceRecord& ray, Color& colour, float weight, float ior,
                                      float factor, int* id) {
  ++extensionCalls;
  traces.push_back({false, ray.normal, weight, ior, factor});
  colour = refractionSees;
  if (id) *id = refractionHitId;
  return 1;
}

int FakeShadeContext::TraceReflection(TraceRecord& ray, Color& colour, float weight, int flag,
                                      float factor, int* id) {
  ++extensionCalls;
  // The reflection flag goes into the field where a refraction records its ior.
  traces.push_back({true, ray.normal, weight, float(flag), factor});
  colour = reflectionSees;
  if (id) *id = reflectionHitId;
  return 1;
}

int FakeShadeContext::SampleIndex() {
  ++extensionCalls;
  return sampleIndex;
}

int FakeShadeContext::SamplesPerAxis() {
  ++extensionCalls;
  return samplesPerAxis;
}

float FakeShadeContext::RayDistance() {
  ++extensionCalls;
  return rayDistance;
}

}  // namespace veltra::material::test
