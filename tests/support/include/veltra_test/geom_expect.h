// Test support for every area: component-wise comparisons of host geometry values with a
// tolerance and a description of the case.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/geom.h"

namespace veltra::test {

inline void ExpectNear(const Point3& a, const Point3& b, float eps, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

inline void ExpectNear(const Matrix3& a, const Matrix3& b, float eps, const std::string& what) {
  for (int r = 0; r < 4; ++r)
    ExpectNear(a.GetRow(r), b.GetRow(r), eps, what + " row " + std::to_string(r));
}

}  // namespace veltra::test
