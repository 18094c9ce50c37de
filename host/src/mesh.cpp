#include "host/mesh.h"

#include <cstddef>
#include <string>

void Mesh::buildNormals() {
  const size_t nv = verts.size();
  faceNormals.assign(faces.size(), Point3(0, 0, 0));
  // Keep specified normals; everything else is rebuilt.
  std::vector<RVertex> old;
  old.swap(rVerts);
  rVerts.assign(nv, RVertex());
  for (size_t v = 0; v < nv && v < old.size(); ++v)
    if (old[v].rFlags & SPECIFIED_NORMAL) rVerts[v] = old[v];

  // Face normals, and per vertex the area-weighted sum of the normals of each smoothing group.
  // Faces that share a smoothing bit at a vertex share one normal there, also through a chain
  // of faces (groups 1, 1|2 and 2 give one normal). The normals of a vertex therefore always
  // have disjoint groups: a face joins every normal it shares a bit with into one.
  for (size_t f = 0; f < faces.size(); ++f) {
    const Face& fc = faces[f];
    if (fc.v[0] >= nv || fc.v[1] >= nv || fc.v[2] >= nv) continue;
    const Point3& a = verts[fc.v[0]];
    const Point3& b = verts[fc.v[1]];
    const Point3& c = verts[fc.v[2]];
    Point3 n = (b - a) ^ (c - a);  // length = twice the area
    faceNormals[f] = Normalize(n);
    if (fc.smGroup == 0) continue;
    for (int k = 0; k < 3; ++k) {
      RVertex& rv = rVerts[fc.v[k]];
      if (rv.rFlags & SPECIFIED_NORMAL) continue;
      size_t j = 0;
      while (j < rv.ern.size() && !(rv.ern[j].smGroup & fc.smGroup)) ++j;
      if (j == rv.ern.size()) {
        rv.ern.push_back(RNormal{n, fc.smGroup});
        continue;
      }
      RNormal& into = rv.ern[j];
      into.normal += n;
      const DWORD faceGroups = fc.smGroup;
      into.smGroup |= faceGroups;
      for (size_t l = rv.ern.size(); l-- > j + 1;) {
        if (!(rv.ern[l].smGroup & faceGroups)) continue;
        rv.ern[j].normal += rv.ern[l].normal;
        rv.ern[j].smGroup |= rv.ern[l].smGroup;
        rv.ern.erase(rv.ern.begin() + std::ptrdiff_t(l));
      }
    }
  }
  // One normal goes to rn, several stay in ern; the count sits in the low 8 bits of the flags.
  for (RVertex& rv : rVerts) {
    if (rv.rFlags & SPECIFIED_NORMAL) continue;
    for (RNormal& r : rv.ern) r.normal = Normalize(r.normal);
    size_t k = rv.ern.size();
    if (k == 1) {
      rv.rn = rv.ern[0];
      rv.ern.clear();
    }
    rv.rFlags = DWORD(k > NORCT_MASK ? NORCT_MASK : k);
  }
}

void Mesh::setSpecifiedNormal(int v, const Point3& n) {
  assert1(v >= 0 && v < getNumVerts());
  if (v < 0 || v >= getNumVerts()) return;
  if (rVerts.size() < verts.size()) rVerts.resize(verts.size());
  RVertex& rv = rVerts[size_t(v)];
  rv.rFlags = SPECIFIED_NORMAL | 1u;
  rv.rn.normal = Normalize(n);
  rv.rn.smGroup = 0xffffffffu;
  rv.ern.clear();
}

Point3 Mesh::getFaceVertexNormal(int f, int corner) const {
  // Needs buildNormals first; indices outside the mesh are programming errors.
  assert1(f >= 0 && f < getNumFaces() && corner >= 0 && corner < 3 &&
          faceNormals.size() == faces.size());
  const Face& fc = faces[size_t(f)];
  assert1(fc.v[corner] < rVerts.size());
  const RVertex& rv = rVerts[fc.v[corner]];
  if (rv.rFlags & SPECIFIED_NORMAL) return rv.rn.normal;
  if (fc.smGroup == 0) return faceNormals[size_t(f)];
  int k = rv.NormalCount();
  if (k == 1) return rv.rn.normal;
  for (const RNormal& r : rv.ern)
    if (r.smGroup & fc.smGroup) return r.normal;
  return faceNormals[size_t(f)];
}

Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
  Box3 b;
  auto add = [&](const Point3& p) { b += tm ? p * (*tm) : p; };
  if (faces.empty()) {
    for (const Point3& p : verts) add(p);
    return b;
  }
  std::vector<char> used(verts.size(), 0);
  for (const Face& fc : faces)
    for (int k = 0; k < 3; ++k)
      if (fc.v[k] < verts.size()) used[fc.v[k]] = 1;
  for (size_t i = 0; i < verts.size(); ++i)
    if (used[i]) add(verts[i]);
  return b;
}

bool Mesh::checkIndices(std::string* why) const {
  const size_t nv = verts.size();
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k)
      if (faces[f].v[k] >= nv) {
        if (why)
          *why = "face " + std::to_string(f) + " uses vertex " + std::to_string(faces[f].v[k]) +
                 " of " + std::to_string(nv);
        return false;
      }
  for (size_t ch = 0; ch < maps.size(); ++ch) {
    const MeshMap& m = maps[ch];
    if (m.tf.empty()) continue;
    if (m.tf.size() != faces.size()) {
      if (why)
        *why = "texture channel " + std::to_string(ch) + " has " + std::to_string(m.tf.size()) +
               " faces for " + std::to_string(faces.size()) + " mesh faces";
      return false;
    }
    for (size_t f = 0; f < m.tf.size(); ++f)
      for (int k = 0; k < 3; ++k)
        if (m.tf[f].t[k] >= m.tv.size()) {
          if (why)
            *why = "texture face " + std::to_string(f) + " of channel " + std::to_string(ch) +
                   " uses texture vertex " + std::to_string(m.tf[f].t[k]) + " of " +
                   std::to_string(m.tv.size());
          return false;
        }
  }
  return true;
}
