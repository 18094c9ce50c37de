/*
 * Checks the built-in geometric objects by the meshes they produce. The helpers reduce a mesh to
 * counts of directed edges and to a signed volume, so closure, orientation and size are judged
 * without a stored reference mesh. Meshes come either from GetRenderMesh, where needDelete tells
 * who owns the result, or from BuildMesh, which fills a mesh the test holds itself. The edge check
 * accepts an empty mesh and the volume is exact only for a closed one, so the tests pair them with
 * face counts or with each other.
 */
#include "host/builtin/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct NullView : View {
  Point2 ViewToScreen(Point3 p) override { return Point2(p.x, p.y); }
};

// Directed edge counts of a mesh's faces.
std::map<std::pair<DWORD, DWORD>, int> DirectedEdges(const Mesh& m) {
  std::map<std::pair<DWORD, DWORD>, int> e;
  // The modulo closes the loop: a face (4, 7, 9) counts 4-7, 7-9 and 9-4. Two neighbours with the
  // same winding run along their shared edge in opposite directions, so they land in different
  // keys.
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) ++e[{f.v[k], f.v[(k + 1) % 3]}];
  return e;
}

// Closed and consistently oriented: every directed edge once, and its reverse once.
bool ClosedAndOriented(const Mesh& m, std::string& why) {
  auto e = DirectedEdges(m);
  // Stops at the first bad edge and describes it in why, which stays untouched on success. A mesh
  // without faces has no edges and passes.
  for (const auto& [edge, n] : e) {
    if (n != 1) {
      why = "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) + " used " +
            std::to_string(n) + " times in one direction";
      return false;
    }
    if (!e.count({edge.second, edge.first})) {
      why =
          "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) + " has no twin";
      return false;
    }
  }
  return true;
}

// Signed volume: positive when the faces point out of the solid.
double SignedVolume(const Mesh& m) {
  double v = 0;
  for (const Face& f : m.faces) {
    const Point3 &a = m.verts[f.v[0]], &b = m.verts[f.v[1]], &c = m.verts[f.v[2]];
    // The signed volume of the tetrahedron from the origin to the face. Parts outside the solid
    // cancel between near and far faces, so the position of the origin doesn't matter as long as
    // the mesh is closed.
    v += double(a % (b ^ c)) / 6.0;
  }
  return v;
}

// The returned pointer deletes the mesh whatever needDelete says, so use this only where the
// object builds a new mesh or returns null. An object that hands out its own mesh must be asked
// directly.
std::unique_ptr<Mesh> RenderMesh(GeomObject& o, BOOL& needDelete) {
  NullView view;
  Mesh* m = o.GetRenderMesh(0, nullptr, view, needDelete);
  return std::unique_ptr<Mesh>(m);
}

TEST(Primitives, ClosedSolidsAreWatertightOutwardAndTextured) {
  auto sphere = std::make_unique<SphereObject>();
  sphere->radius = 10;
  sphere->segments = 32;
  auto box = std::make_unique<BoxObject>();
  box->length = 4, box->width = 6, box->height = 8, box->lsegs = 2, box->wsegs = 3, box->hsegs = 1;
  auto cyl = std::make_unique<CylinderObject>();
  cyl->radius = 5, cyl->height = 10, cyl->sides = 24, cyl->heightSegs = 3, cyl->capSegs = 2;
  auto torus = std::make_unique<TorusObject>();
  torus->radius1 = 20, torus->radius2 = 5, torus->segments = 48, torus->sides = 24;
  auto circle = std::make_unique<CircleShape>();
  // The thickness is the tube's diameter: 4 gives a minor radius of 2, whose square is the 4.0 in
  // the volume row. Without renderable there would be no mesh to check.
  circle->radius = 20, circle->thickness = 4, circle->renderable = 1, circle->steps = 48,
  circle->sides = 24;

  // Must equal cyl->sides. The cylinder is compared with its 24-sided prism, 12 * 25 * sin(15
  // degrees) * 10 = about 776.5; the smooth cylinder's 785.4 would miss the 1e-4 tolerance.
  const double n = 24;
  struct Case {
    const char* name;
    GeomObject* obj;
    double volume;  // of the mesh (exact) or of the smooth solid
    // Relative to the volume: the sphere's 0.02 allows about 84 of 4189, for the facets that cut
    // inside the curved surface.
    double tolerance;
  } cases[] = {
      {"sphere", sphere.get(), 4.0 / 3.0 * kPi * 1000.0, 0.02},
      {"box", box.get(), 4.0 * 6.0 * 8.0, 1e-4},
      {"cylinder", cyl.get(), n / 2.0 * 25.0 * std::sin(2.0 * kPi / n) * 10.0, 1e-4},
      {"torus", torus.get(), 2.0 * kPi * kPi * 20.0 * 25.0, 0.02},
      {"circle tube", circle.get(), 2.0 * kPi * kPi * 20.0 * 4.0, 0.02},
  };
  for (const Case& c : cases) {
    // Starts at 0 so that a true value afterwards proves the object set it.
    BOOL needDelete = 0;
    auto m = RenderMesh(*c.obj, needDelete);
    ASSERT_TRUE(m) << c.name;
    EXPECT_TRUE(needDelete) << c.name << ": a built mesh is the caller's";
    std::string why;
    EXPECT_TRUE(ClosedAndOriented(*m, why)) << c.name << ": " << why;
    double v = SignedVolume(*m);
    EXPECT_NEAR(v, c.volume, c.volume * c.tolerance) << c.name;
    EXPECT_TRUE(m->checkIndices(&why)) << c.name << ": " << why;
    EXPECT_TRUE(m->mapSupport(0)) << c.name;
    for (const UVVert& t : m->maps[0].tv) {
      EXPECT_GE(t.x, 0.0f) << c.name;
      EXPECT_LE(t.x, 1.0f) << c.name;
      EXPECT_GE(t.y, 0.0f) << c.name;
      EXPECT_LE(t.y, 1.0f) << c.name;
    }
    for (const Face& f : m->faces) EXPECT_NE(f.smGroup, 0u) << c.name;
  }
}

TEST(Primitives, SphereNormalsPointAwayFromTheCentre) {
  SphereObject s;
  s.radius = 3;
  Mesh m;
  s.BuildMesh(m);
  for (int f = 0; f < m.getNumFaces(); ++f)
    for (int k = 0; k < 3; ++k) {
      // The sphere is centred on the origin, so a normalized vertex position is also the exact
      // outward direction there.
      Point3 p = m.verts[m.faces[size_t(f)].v[k]];
      EXPECT_GT(m.getFaceVertexNormal(f, k) % Normalize(p), 0.99f) << "face " << f;
    }
  // Without smoothing every face is faceted.
  s.smooth = 0;
  s.BuildMesh(m);
  for (const Face& f : m.faces) EXPECT_EQ(f.smGroup, 0u);
}

TEST(Primitives, BoxSidesAreFlatWithTheirOwnMaterialIds) {
  BoxObject b;
  Mesh m;
  b.BuildMesh(m);
  // Side s: material id s and its outward normal; corner normals are the face normals (each
  // side has its own smoothing group).
  const Point3 outward[6] = {{0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  for (int f = 0; f < m.getNumFaces(); ++f) {
    int id = m.faces[size_t(f)].getMatID();
    // Stops the test before the id is used as an index into the six directions.
    ASSERT_LT(id, 6);
    EXPECT_GT(m.getFaceNormal(f) % outward[id], 0.999f) << "face " << f;
    for (int k = 0; k < 3; ++k)
      EXPECT_GT(m.getFaceVertexNormal(f, k) % outward[id], 0.999f) << "face " << f;
  }
  Box3 bb = m.getBoundingBox();
  EXPECT_EQ(bb.pmin.z, 0.0f) << "the box stands on z = 0";
  EXPECT_EQ(bb.pmax.z, b.height);
}

TEST(Primitives, PlaneFacesUpWithItsTextureAcross) {
  PlaneObject p;
  p.lsegs = 3, p.wsegs = 2;
  Mesh m;
  p.BuildMesh(m);
  EXPECT_EQ(m.getNumFaces(), 3 * 2 * 2);
  for (int f = 0; f < m.getNumFaces(); ++f) EXPECT_GT(m.getFaceNormal(f).z, 0.999f);
  // Texture (0, 0) at the (-x, -y) corner, (1, 1) at the (+x, +y) corner.
  for (size_t v = 0; v < m.verts.size(); ++v) {
    // Expects one texture vertex per mesh vertex, in the same order. x = -length / 2 gives 0 and x
    // = +length / 2 gives 1.
    EXPECT_NEAR(m.maps[0].tv[v].x, m.verts[v].x / p.length + 0.5f, 1e-6f);
    EXPECT_NEAR(m.maps[0].tv[v].y, m.verts[v].y / p.width + 0.5f, 1e-6f);
  }
}

TEST(Primitives, TeapotIsConsistentlyOrientedAndStandsOnTheGround) {
  TeapotObject t;
  t.radius = 20;  // body radius 20: patch units times 10
  t.segments = 4;
  Mesh m;
  t.BuildMesh(m);
  ASSERT_GT(m.getNumFaces(), 32 * 4 * 4);
  std::string why;
  EXPECT_TRUE(m.checkIndices(&why)) << why;
  EXPECT_TRUE(m.mapSupport(0));
  // Neighbouring patches (mirror copies included) are welded and agree on their orientation:
  // no edge is used twice in one direction, and no edge by more than two faces.
  std::map<std::pair<DWORD, DWORD>, int> undirected;
  for (const auto& [e, n] : DirectedEdges(m)) {
    EXPECT_EQ(n, 1) << "edge " << e.first << "-" << e.second;
    // Puts the smaller index first, so 3-7 and 7-3 share one key, which then counts the faces at
    // the edge.
    ++undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}];
  }
  int open = 0;
  for (const auto& [e, n] : undirected) open += n == 1;
  EXPECT_LT(open, int(undirected.size()) / 10)
      << "only the lid's, spout's and handle's rims are open";
  // The mesh has open rims, so the amount is not a true volume and just the sign is tested.
  EXPECT_GT(SignedVolume(m), 0.0) << "faces point out";
  // The body's faces look away from the axis.
  for (int f = 0; f < m.getNumFaces(); ++f) {
    Point3 c = (m.verts[m.faces[size_t(f)].v[0]] + m.verts[m.faces[size_t(f)].v[1]] +
                m.verts[m.faces[size_t(f)].v[2]]) /
               3.0f;
    if (c.z < 5.0f || c.z > 15.0f || std::fabs(c.y) < 12.0f)
      continue;  // away from spout and handle
    Point3 radial = Normalize(Point3(c.x, c.y, 0));
    EXPECT_GT(m.getFaceNormal(f) % radial, 0.5f) << "face " << f;
  }
  Box3 bb = m.getBoundingBox();
  EXPECT_NEAR(bb.pmin.z, 0.0f, 1e-4f);
  // 3.15 patch units times 10; the limits in x and y scale the same way.
  EXPECT_NEAR(bb.pmax.z, 31.5f, 1e-3f);
  EXPECT_NEAR(bb.pmin.x, -30.0f, 0.3f) << "handle towards -x";
  EXPECT_GT(bb.pmax.x, 33.0f) << "spout towards +x";
  EXPECT_NEAR(bb.pmax.y, 20.0f, 1e-3f);
  EXPECT_NEAR(bb.pmin.y, -20.0f, 1e-3f);
}

TEST(Primitives, CircleRendersOnlyWhenRenderable) {
  CircleShape c;
  EXPECT_EQ(c.SuperClassID(), SHAPE_CLASS_ID);
  EXPECT_EQ(c.IsRenderable(), 0);
  // Starts at 1 so that the false below proves it was reset even though no mesh was returned.
  BOOL needDelete = 1;
  EXPECT_EQ(RenderMesh(c, needDelete), nullptr);
  EXPECT_FALSE(needDelete);
  c.renderable = 1;
  EXPECT_EQ(c.IsRenderable(), 1);
  auto m = RenderMesh(c, needDelete);
  ASSERT_TRUE(m);
  Box3 bb = m->getBoundingBox();
  EXPECT_NEAR(bb.pmax.x, c.radius + 0.5f * c.thickness, 1e-4f);
  EXPECT_NEAR(bb.pmax.z, 0.5f * c.thickness, 1e-4f);
}

TEST(Primitives, EditableMeshIsHandedOutWithoutCopy) {
  TriObject t;
  t.mesh.setNumVerts(3);
  t.mesh.setNumFaces(1);
  t.mesh.faces[0].setVerts(0, 1, 2);
  BOOL needDelete = 1;
  NullView view;
  EXPECT_EQ(t.GetRenderMesh(0, nullptr, view, needDelete), &t.mesh);
  EXPECT_FALSE(needDelete);
}

TEST(Primitives, CountsOutsideTheirRangeAreClamped) {
  SphereObject s;
  s.segments = -5;
  CylinderObject c;
  c.sides = 0, c.heightSegs = -1, c.capSegs = 0;
  TorusObject t;
  t.segments = 1, t.sides = 2;
  BoxObject b;
  b.lsegs = b.wsegs = b.hsegs = 0;
  for (PrimitiveObject* o : std::initializer_list<PrimitiveObject*>{&s, &c, &t, &b}) {
    Mesh m;
    o->BuildMesh(m);
    std::string why;
    // Needed beside the edge check, which an empty mesh would pass.
    EXPECT_GT(m.getNumFaces(), 0);
    EXPECT_TRUE(ClosedAndOriented(m, why)) << why;
  }
}

}  // namespace
