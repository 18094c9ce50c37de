/*
 * Works out the answers of the test shade context that need arithmetic: mirrored and refracted
 * directions, and changes between camera space and the world or object frame. They are computed
 * from the public fields on each call, so a test may change a field at any time.
 */
#include "veltra_test/shade_context.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veltra::test {

TestShadeContext::TestShadeContext() {
  ambientLight = Color(0, 0, 0);
  nLights = 0;
}

Point3 TestShadeContext::ReflectVector() {
  return Normalize(view - normal * (2.0f * (view % normal)));
}

Point3 TestShadeContext::RefractVector(float ior) {
  // From the back eta is ior itself, from the front its inverse, and an ior of 0 bends nothing.
  float eta = backFace ? ior : (ior != 0.0f ? 1.0f / ior : 1.0f);
  float c = -(view % normal);
  float k = 1.0f - eta * eta * (1.0f - c * c);
  // No refracted ray exists here, so the light is mirrored: from the back with ior 1.5 and c 0.5,
  // k is 1 - 2.25 * 0.75 = -0.6875.
  if (k <= 0.0f) return ReflectVector();
  return view * eta + normal * (eta * c - std::sqrt(k));
}

Point3 TestShadeContext::PointTo(const Point3& q, int frame) {
  if (frame == REF_WORLD) return q * camToWorld;
  if (frame == REF_OBJECT) return q * camToObj;
  return q;
}

Point3 TestShadeContext::PointFrom(const Point3& q, int frame) {
  if (frame == REF_WORLD) return q * Inverse(camToWorld);
  if (frame == REF_OBJECT) return q * Inverse(camToObj);
  return q;
}

Point3 TestShadeContext::VectorTo(const Point3& q, int frame) {
  // Directions use VectorTransform because the frame's translation must not shift them.
  if (frame == REF_WORLD) return VectorTransform(camToWorld, q);
  if (frame == REF_OBJECT) return VectorTransform(camToObj, q);
  return q;
}

Point3 TestShadeContext::VectorFrom(const Point3& q, int frame) {
  if (frame == REF_WORLD) return VectorTransform(Inverse(camToWorld), q);
  if (frame == REF_OBJECT) return VectorTransform(Inverse(camToObj), q);
  return q;
}

void ExpectColorNear(const Color& a, const Color& b, float eps, const std::string& what) {
  EXPECT_NEAR(a.r, b.r, eps) << what;
  EXPECT_NEAR(a.g, b.g, eps) << what;
  EXPECT_NEAR(a.b, b.b, eps) << what;
}

}  // namespace veltra::test
