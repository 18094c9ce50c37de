// The parametric primitives: sphere, box, plane, cylinder, torus and the renderable circle.
// Each builds a fresh object-space mesh with texture channel 0, smoothing groups and outward
// faces; closed solids share their seam and pole vertices so that every edge joins two faces.
#include "host/builtin/primitives.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>

#include "host/chunks.h"
#include "mesh_builder.h"

using namespace veltra;

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kMaxSegs = 4096;

void StartMesh(Mesh& m) {
  m = Mesh();
  m.setNumMaps(1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Mesh* PrimitiveObject::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
  auto* m = new Mesh();
  BuildMesh(*m);
  needDelete = 1;
  return m;
}

// ---------------------------------------------------------------------------------------------
// Sphere: centred on the origin; u runs around z, v from the south pole to the north pole.

void SphereObject::BuildMesh(Mesh& m) const {
  StartMesh(m);
  const int sides = ClampCount(segments, 4, kMaxSegs);
  const int rings = std::max(2, sides / 2);
  const float r = std::fabs(radius);
  m.verts.emplace_back(0.0f, 0.0f, -r);  // 0: south pole
  m.verts.emplace_back(0.0f, 0.0f, r);   // 1: north pole
  for (int k = 1; k < rings; ++k) {
    float lat = -0.5f * kPi + kPi * float(k) / float(rings);
    float z = r * std::sin(lat), rho = r * std::cos(lat);
    for (int i = 0; i < sides; ++i) {
      float th = kTwoPi * float(i) / float(sides);
      m.verts.emplace_back(rho * std::cos(th), rho * std::sin(th), z);
    }
  }
  int t0 = AddTexGrid(m, sides, rings);
  AddGrid(
      m, sides, rings,
      [&](int i, int j) {
        if (j == 0) return 0;
        if (j == rings) return 1;
        return 2 + (j - 1) * sides + (i % sides);
      },
      [&](int i, int j) { return t0 + j * (sides + 1) + i; }, smooth ? 1u : 0u, 0);
  m.buildNormals();
}

int SphereObject::Save(ISave* s) {
  SavePrimitiveParams(s, smooth, {radius}, {segments});
  return IO_OK;
}
int SphereObject::Load(ILoad* l) { return LoadPrimitiveParams(l, smooth, {&radius}, {&segments}); }

// ---------------------------------------------------------------------------------------------
// Box: six subdivided sides on one welded lattice of vertices.

void BoxObject::BuildMesh(Mesh& m) const {
  StartMesh(m);
  const int nl = ClampCount(lsegs, 1, kMaxSegs), nw = ClampCount(wsegs, 1, kMaxSegs),
            nh = ClampCount(hsegs, 1, kMaxSegs);
  const float L = std::fabs(length), W = std::fabs(width), H = std::fabs(height);
  std::unordered_map<int64_t, int> lattice;
  auto vertexAt = [&](int ix, int iy, int iz) {
    int64_t key = (int64_t(ix) * (nw + 1) + iy) * (nh + 1) + iz;
    auto [it, fresh] = lattice.try_emplace(key, m.getNumVerts());
    if (fresh)
      m.verts.emplace_back(-0.5f * L + L * float(ix) / float(nl),
                           -0.5f * W + W * float(iy) / float(nw), H * float(iz) / float(nh));
    return it->second;
  };
  // Each side: its grid size and the lattice point of grid corner (i, j), chosen so that
  // du x dv points out of the box. Vertical sides keep v upwards for their texture.
  struct Side {
    int nu, nv;
    std::function<int(int, int)> at;
  };
  const Side sides[6] = {
      {nl, nw, [&](int i, int j) { return vertexAt(i, j, nh); }},       // top (+z)
      {nw, nl, [&](int i, int j) { return vertexAt(j, i, 0); }},        // bottom (-z)
      {nl, nh, [&](int i, int j) { return vertexAt(i, 0, j); }},        // front (-y)
      {nw, nh, [&](int i, int j) { return vertexAt(nl, i, j); }},       // right (+x)
      {nl, nh, [&](int i, int j) { return vertexAt(nl - i, nw, j); }},  // back (+y)
      {nw, nh, [&](int i, int j) { return vertexAt(0, nw - i, j); }},   // left (-x)
  };
  for (int s = 0; s < 6; ++s) {
    int t0 = AddTexGrid(m, sides[s].nu, sides[s].nv);
    int nu = sides[s].nu;
    AddGrid(
        m, nu, sides[s].nv, sides[s].at, [&](int i, int j) { return t0 + j * (nu + 1) + i; },
        smooth ? (1u << s) : 0u, s);
  }
  m.buildNormals();
}

int BoxObject::Save(ISave* s) {
  SavePrimitiveParams(s, smooth, {length, width, height}, {lsegs, wsegs, hsegs});
  return IO_OK;
}
int BoxObject::Load(ILoad* l) {
  return LoadPrimitiveParams(l, smooth, {&length, &width, &height}, {&lsegs, &wsegs, &hsegs});
}

// ---------------------------------------------------------------------------------------------
// Plane: one grid in the xy plane facing +z.

void PlaneObject::BuildMesh(Mesh& m) const {
  StartMesh(m);
  const int nl = ClampCount(lsegs, 1, kMaxSegs), nw = ClampCount(wsegs, 1, kMaxSegs);
  const float L = std::fabs(length), W = std::fabs(width);
  for (int j = 0; j <= nw; ++j)
    for (int i = 0; i <= nl; ++i)
      m.verts.emplace_back(-0.5f * L + L * float(i) / float(nl),
                           -0.5f * W + W * float(j) / float(nw), 0.0f);
  int t0 = AddTexGrid(m, nl, nw);
  AddGrid(
      m, nl, nw, [&](int i, int j) { return j * (nl + 1) + i; },
      [&](int i, int j) { return t0 + j * (nl + 1) + i; }, smooth ? 1u : 0u, 0);
  m.buildNormals();
}

int PlaneObject::Save(ISave* s) {
  SavePrimitiveParams(s, smooth, {length, width}, {lsegs, wsegs});
  return IO_OK;
}
int PlaneObject::Load(ILoad* l) {
  return LoadPrimitiveParams(l, smooth, {&length, &width}, {&lsegs, &wsegs});
}

// ---------------------------------------------------------------------------------------------
// Cylinder: side rings from z = 0 up to the height, and two caps of concentric rings that share
// the side's end rings.

void CylinderObject::BuildMesh(Mesh& m) const {
  StartMesh(m);
  const int n = ClampCount(sides, 3, kMaxSegs), hs = ClampCount(heightSegs, 1, kMaxSegs),
            cs = ClampCount(capSegs, 1, kMaxSegs);
  const float r = std::fabs(radius), h = std::fabs(height);
  auto ringPoint = [&](int i, float rad, float z) {
    float th = kTwoPi * float(i % n) / float(n);
    return Point3(rad * std::cos(th), rad * std::sin(th), z);
  };
  // Side rings 0..hs, then the inner cap rings (1..cs-1 of each cap), then the two centres.
  for (int k = 0; k <= hs; ++k)
    for (int i = 0; i < n; ++i) m.verts.push_back(ringPoint(i, r, h * float(k) / float(hs)));
  const int innerBottom = m.getNumVerts();
  for (int c = 1; c < cs; ++c)
    for (int i = 0; i < n; ++i) m.verts.push_back(ringPoint(i, r * float(c) / float(cs), 0.0f));
  const int innerTop = m.getNumVerts();
  for (int c = 1; c < cs; ++c)
    for (int i = 0; i < n; ++i) m.verts.push_back(ringPoint(i, r * float(c) / float(cs), h));
  const int centreBottom = m.getNumVerts();
  m.verts.emplace_back(0.0f, 0.0f, 0.0f);
  const int centreTop = m.getNumVerts();
  m.verts.emplace_back(0.0f, 0.0f, h);

  auto side = [&](int i, int k) { return k * n + (i % n); };
  // Cap vertex at ring c (0 = centre, cs = the rim shared with the side).
  auto cap = [&](int i, int c, bool top) {
    if (c == 0) return top ? centreTop : centreBottom;
    if (c == cs) return side(i, top ? hs : 0);
    return (top ? innerTop : innerBottom) + (c - 1) * n + (i % n);
  };
  // Planar texture coordinates of the caps, one grid of n + 1 by cs + 1 per cap; the bottom is
  // mirrored so that it reads the right way round from below.
  MeshMap& ch = m.maps[0];
  auto capTexGrid = [&](bool top) {
    int first = int(ch.tv.size());
    for (int c = 0; c <= cs; ++c)
      for (int i = 0; i <= n; ++i) {
        Point3 p = ringPoint(i, float(c) / float(cs), 0.0f);
        ch.tv.emplace_back(0.5f + (top ? 0.5f : -0.5f) * p.x, 0.5f + 0.5f * p.y, 0.0f);
      }
    return first;
  };
  const DWORD sm = smooth ? 1u : 0u;
  // Side: u around z, v up.
  int ts = AddTexGrid(m, n, hs);
  AddGrid(
      m, n, hs, side, [&](int i, int k) { return ts + k * (n + 1) + i; }, sm, 2);
  // Top cap: v from the rim to the centre (du x dv = +z).
  int tt = capTexGrid(true);
  AddGrid(
      m, n, cs, [&](int i, int j) { return cap(i, cs - j, true); },
      [&](int i, int j) { return tt + (cs - j) * (n + 1) + i; }, smooth ? 4u : 0u, 0);
  // Bottom cap: v from the centre to the rim (du x dv = -z).
  int tb = capTexGrid(false);
  AddGrid(
      m, n, cs, [&](int i, int j) { return cap(i, j, false); },
      [&](int i, int j) { return tb + j * (n + 1) + i; }, smooth ? 2u : 0u, 1);
  m.buildNormals();
}

int CylinderObject::Save(ISave* s) {
  SavePrimitiveParams(s, smooth, {radius, height}, {sides, heightSegs, capSegs});
  return IO_OK;
}
int CylinderObject::Load(ILoad* l) {
  return LoadPrimitiveParams(l, smooth, {&radius, &height}, {&sides, &heightSegs, &capSegs});
}

// ---------------------------------------------------------------------------------------------
// Torus

void TorusObject::BuildMesh(Mesh& m) const {
  BuildTorusMesh(m, radius1, radius2, segments, sides, smooth != 0);
}

int TorusObject::Save(ISave* s) {
  SavePrimitiveParams(s, smooth, {radius1, radius2}, {segments, sides});
  return IO_OK;
}
int TorusObject::Load(ILoad* l) {
  return LoadPrimitiveParams(l, smooth, {&radius1, &radius2}, {&segments, &sides});
}

// ---------------------------------------------------------------------------------------------
// Circle shape: a tube of the shape's thickness along the circle, only when renderable.

Mesh* CircleShape::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
  needDelete = 0;
  if (!renderable) return nullptr;
  auto* m = new Mesh();
  BuildTorusMesh(*m, radius, 0.5f * thickness, steps, sides, true);
  needDelete = 1;
  return m;
}

namespace {
std::vector<chunks::Field> Fields(CircleShape& c) {
  return {chunks::IntField(0x0010, c.renderable), chunks::FloatField(0x0011, c.thickness),
          chunks::IntField(0x0012, c.sides), chunks::FloatField(0x0100, c.radius),
          chunks::IntField(0x0101, c.steps)};
}
}  // namespace

int CircleShape::Save(ISave* s) {
  chunks::PutFields(s, Fields(*this));
  return IO_OK;
}

int CircleShape::Load(ILoad* l) { return chunks::GetFields(l, Fields(*this)); }
