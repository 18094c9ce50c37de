#include "host/mesh.h"

#include <gtest/gtest.h>

#include <memory>

#include "veltra_test/geom_expect.h"
#include "veltra_test/host_capture.h"

namespace {

using veltra::test::ExpectNear;
using veltra::test::HostCaptureTest;

// A fan of faces around vertex 0 at the origin, each face folded out of the xy plane by a
// different amount, with the given smoothing groups.
Mesh Fan(const std::vector<DWORD>& groups) {
  Mesh m;
  const int n = int(groups.size());
  m.setNumVerts(n + 2);
  m.setVert(0, Point3(0, 0, 0));
  for (int i = 0; i <= n; ++i) {
    float a = float(i) * 0.9f;
    m.setVert(i + 1, Point3(std::cos(a), std::sin(a), 0.3f * float(i % 2)));
  }
  m.setNumFaces(n);
  for (int i = 0; i < n; ++i) {
    m.faces[size_t(i)].setVerts(0, i + 1, i + 2);
    m.faces[size_t(i)].smGroup = groups[size_t(i)];
  }
  m.buildNormals();
  return m;
}

// The normalised area-weighted sum of the face normals of the listed faces.
Point3 Smooth(const Mesh& m, const std::vector<int>& faces) {
  Point3 sum;
  for (int f : faces) {
    Point3 p[3];
    m.getFaceVerts(f, p);
    sum += (p[1] - p[0]) ^ (p[2] - p[0]);
  }
  return Normalize(sum);
}

TEST(MeshNormals, SmoothingGroupsDecideWhichFacesShareANormal) {
  struct Case {
    std::vector<DWORD> groups;
    // For each face, the faces whose normals blend at vertex 0.
    std::vector<std::vector<int>> shares;
    int normalsAtCentre;
  } cases[] = {
      {{1, 1, 1}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1},  // one shared group
      {{1, 2, 4}, {{0}, {1}, {2}}, 3},                    // different groups
      {{1, 1, 2}, {{0, 1}, {0, 1}, {2}}, 2},              // two and one
      // Groups 1 and 2 are bridged by the face with both: one normal, whatever the face order.
      {{1, 2, 3}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1},
      {{3, 1, 2}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1},
      {{1, 4, 2, 3}, {{0, 2, 3}, {1}, {0, 2, 3}, {0, 2, 3}}, 2},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    Mesh m = Fan(cases[c].groups);
    EXPECT_EQ(m.getRVert(0).NormalCount(), cases[c].normalsAtCentre) << "case " << c;
    for (size_t f = 0; f < cases[c].groups.size(); ++f) {
      const Point3 expected = Smooth(m, cases[c].shares[f]);
      ExpectNear(m.getFaceVertexNormal(int(f), 0), expected, 1e-5f,
                 "case " + std::to_string(c) + " face " + std::to_string(f));
    }
  }
}

TEST(MeshNormals, FacetedFacesUseTheirFaceNormal) {
  Mesh m = Fan({0, 0, 1});
  EXPECT_EQ(m.getRVert(1).NormalCount(), 0);  // only faceted faces use vertex 1
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k < 3; ++k)
      ExpectNear(m.getFaceVertexNormal(f, k), m.getFaceNormal(f), 0,
                 "face " + std::to_string(f) + " corner " + std::to_string(k));
  ExpectNear(m.getFaceNormal(2), Smooth(m, {2}), 1e-6f, "face normal is the unit normal");
}

TEST(MeshNormals, SpecifiedNormalsSurviveRebuilding) {
  Mesh m = Fan({1, 1});
  m.setSpecifiedNormal(0, Point3(0, 0, 5));
  m.buildNormals();
  m.buildNormals();
  EXPECT_TRUE(m.getRVert(0).rFlags & SPECIFIED_NORMAL);
  for (int f = 0; f < 2; ++f)
    ExpectNear(m.getFaceVertexNormal(f, 0), Point3(0, 0, 1), 0, "face " + std::to_string(f));
  // The other vertices are still smoothed.
  ExpectNear(m.getFaceVertexNormal(0, 2), Smooth(m, {0, 1}), 1e-5f, "shared edge vertex");
}

TEST(MeshNormals, RebuildingAfterAnEditEqualsAFreshBuild) {
  // Rebuilt every frame, the normals must not keep or pile up what an earlier build made.
  struct Case {
    std::vector<DWORD> before, after;
  } cases[] = {
      {{1, 2, 4}, {1, 1, 2}},  // three normals at the centre, then two
      {{1, 2, 4}, {1, 1, 1}},  // three, then one
      {{0, 0, 0}, {1, 2, 4}},  // none, then three
      {{1, 2, 4}, {0, 0, 0}},  // three, then none
  };
  for (const Case& c : cases) {
    Mesh m = Fan(c.before);
    for (size_t f = 0; f < c.after.size(); ++f) m.faces[f].smGroup = c.after[f];
    m.buildNormals();
    const Mesh fresh = Fan(c.after);
    const std::string what = "groups " + std::to_string(c.after[0]) + std::to_string(c.after[1]) +
                             std::to_string(c.after[2]);
    EXPECT_EQ(m.extraNormals.size(), fresh.extraNormals.size()) << what;
    for (int v = 0; v < m.getNumVerts(); ++v)
      EXPECT_EQ(m.getRVert(v).NormalCount(), fresh.getRVert(v).NormalCount()) << what;
    for (int f = 0; f < m.getNumFaces(); ++f)
      for (int k = 0; k < 3; ++k)
        ExpectNear(m.getFaceVertexNormal(f, k), fresh.getFaceVertexNormal(f, k), 0, what);
  }
}

TEST(MeshFaces, ACopySharingFacesReadsThemUntilEitherSideResizes) {
  auto faceList = [](const Mesh& m) {
    std::vector<DWORD> v;
    for (const Face& f : m.faces) v.insert(v.end(), {f.v[0], f.v[1], f.v[2], f.smGroup});
    return v;
  };
  auto original = std::make_unique<Mesh>(Fan({1, 2, 4}));
  const std::vector<DWORD> before = faceList(*original);

  // A plain copy has faces of its own.
  Mesh plain = *original;
  EXPECT_NE(plain.faces.data(), original->faces.data());
  EXPECT_FALSE(original->faces.shared());

  // The renderer's copy reads the same faces, and copies everything else.
  Mesh copy = original->copySharingFaces();
  EXPECT_EQ(copy.faces.data(), original->faces.data());
  EXPECT_TRUE(copy.faces.shared());
  EXPECT_EQ(copy.verts, original->verts);
  EXPECT_EQ(copy.extraNormals.size(), original->extraNormals.size());
  for (int f = 0; f < copy.getNumFaces(); ++f)
    ExpectNear(copy.getFaceVertexNormal(f, 0), original->getFaceVertexNormal(f, 0), 0, "normal");

  // The original grows: the copy keeps the faces it had.
  original->faces.push_back(Face());
  EXPECT_EQ(original->getNumFaces(), 4);
  EXPECT_EQ(faceList(copy), before);
  EXPECT_FALSE(copy.faces.shared());

  // A copy that resizes gets its own faces; the original's stay.
  Mesh second = original->copySharingFaces();
  second.faces.resize(1);
  EXPECT_EQ(original->getNumFaces(), 4);
  EXPECT_EQ(second.getNumFaces(), 1);

  // The faces outlive the mesh they were shared from.
  Mesh third = original->copySharingFaces();
  const std::vector<DWORD> now = faceList(*original);
  original.reset();
  EXPECT_EQ(faceList(third), now);
}

TEST_F(HostCaptureTest, MeshIndexChecksNameTheBadIndex) {
  struct Case {
    const char* what;
    std::function<void(Mesh&)> damage;
    const char* message;
  } cases[] = {
      {"valid", [](Mesh&) {}, ""},
      {"vertex index", [](Mesh& m) { m.faces[1].v[2] = 9; }, "face 1 uses vertex 9 of 4"},
      {"texture face count", [](Mesh& m) { m.maps[0].tf.pop_back(); },
       "texture channel 0 has 1 faces for 2 mesh faces"},
      {"texture vertex index", [](Mesh& m) { m.maps[0].tf[0].t[1] = 7; },
       "texture face 0 of channel 0 uses texture vertex 7 of 4"},
  };
  for (const Case& c : cases) {
    Mesh m;
    m.setNumVerts(4);
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 2, 3);
    m.setNumMaps(1);
    m.maps[0].tv.resize(4);
    m.maps[0].tf.resize(2);
    m.maps[0].tf[1].setTVerts(0, 2, 3);
    c.damage(m);
    std::string why;
    EXPECT_EQ(m.checkIndices(&why), *c.message == 0) << c.what;
    EXPECT_EQ(why, c.message) << c.what;
    EXPECT_EQ(m.mapSupport(0), std::string(c.what) != "texture face count") << c.what;
  }
  // A normal asked for a face outside the mesh is a programming error.
  Mesh m = Fan({1});
  EXPECT_THROW(m.getFaceVertexNormal(1, 0), veltra::test::HostAssertion);
}

TEST(Mesh, BoundingBoxCoversUsedVerticesOnly) {
  Mesh m;
  m.setNumVerts(4);
  m.setVert(0, Point3(0, 0, 0));
  m.setVert(1, Point3(1, 0, 0));
  m.setVert(2, Point3(0, 2, 0));
  m.setVert(3, Point3(100, 100, 100));  // not used by a face
  m.setNumFaces(1);
  m.faces[0].setVerts(0, 1, 2);
  Box3 b = m.getBoundingBox();
  ExpectNear(b.Max(), Point3(1, 2, 0), 0, "max");
  Matrix3 tm = TransMatrix(Point3(0, 0, 5));
  ExpectNear(m.getBoundingBox(&tm).Min(), Point3(0, 0, 5), 0, "transformed min");
}

TEST(Mesh, MaterialIdSitsInTheUpperFlagBits) {
  Face f;
  f.flags = 0x7;  // edge visibility bits stay
  f.setMatID(0x1234);
  EXPECT_EQ(f.getMatID(), 0x1234);
  EXPECT_EQ(f.flags, 0x12340007u);
}

}  // namespace
