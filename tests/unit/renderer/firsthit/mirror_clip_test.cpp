// A mirror map's pass keeps only the part of each face in front of the mirror plane.
#include "scene/mirror_clip.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

// A mirror in the plane z = 1 of camera space, its front towards +z.
MapPassState PlaneAtZ1() {
  MapPassState s;
  s.clipToMirror = 1;
  s.camToMirror = TransMatrix(Point3(0, 0, -1));
  return s;
}

float Area(const Point3 t[3]) { return 0.5f * Length(CrossProd(t[1] - t[0], t[2] - t[0])); }

TEST(MirrorClip, KeepsThePartInFrontOfTheMirrorAsOneOrTwoTriangles) {
  struct Case {
    const char* what;
    Point3 tri[3];
    int pieces;
    float area;  // of the kept part (-1: the whole face)
  };
  const Case cases[] = {
      {"wholly in front", {{0, 0, 2}, {1, 0, 2}, {0, 1, 3}}, 1, -1.0f},
      {"wholly behind", {{0, 0, 0}, {1, 0, 0.5f}, {0, 1, 0}}, 0, 0.0f},
      {"one corner in front: a triangle", {{0, 0, 3}, {2, 0, -1}, {0, 2, -1}}, 1, 1.5f},
      {"two corners in front: two triangles", {{0, 0, -1}, {2, 0, 3}, {0, 2, 3}}, 2, 4.5f},
      {"a corner on the plane counts as in front", {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}}, 1, -1.0f},
  };
  for (const Case& c : cases) {
    Point3 pieces[6];
    const int n = clipToMirrorPlane(PlaneAtZ1(), c.tri, pieces);
    EXPECT_EQ(n, c.pieces) << c.what;
    float area = 0;
    for (int p = 0; p < n; ++p) {
      area += Area(pieces + 3 * p);
      for (int k = 0; k < 3; ++k) EXPECT_GE(pieces[3 * p + k].z, 1.0f - 1e-5f) << c.what;
      // The pieces keep the face's winding.
      EXPECT_GT(
          DotProd(CrossProd(pieces[3 * p + 1] - pieces[3 * p], pieces[3 * p + 2] - pieces[3 * p]),
                  CrossProd(c.tri[1] - c.tri[0], c.tri[2] - c.tri[0])),
          0.0f)
          << c.what;
    }
    EXPECT_NEAR(area, c.area < 0 ? Area(c.tri) : c.area, 1e-4f) << c.what;
  }
}

}  // namespace
}  // namespace veltra
