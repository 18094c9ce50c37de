#include "host/mesh.h"

#include <cstddef>
#include <string>

void Mesh::buildNormals() {
  const size_t nv = verts.size();
  faceNormals.assign(faces.size(), Point3(0, 0, 0));
  // Keep specified normals; everything else is rebuilt.
  rVerts.resize(nv);
  for (RVertex& rv : rVerts)
    if (!(rv.rFlags & SPECIFIED_NORMAL)) rv = RVertex();
  extraNormals.clear();

  // Face normals, and per vertex the area-weighted sum of the normals of each smoothing group.
  // Faces that share a smoothing bit at a vertex share one normal there, also through a chain
  // of faces (groups 1, 1|2 and 2 give one normal). The normals of a vertex therefore always
  // have disjoint groups: a face joins every normal it shares a bit with into one. The sums are
  // gathered per vertex first (only for the vertices a smoothed face reaches without a specified
  // normal) and laid out in rVerts and extraNormals at the end.
  std::vector<std::vector<RNormal>> sums;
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
      if (rVerts[fc.v[k]].rFlags & SPECIFIED_NORMAL) continue;
      if (sums.empty()) sums.resize(nv);
      std::vector<RNormal>& ern = sums[fc.v[k]];
      size_t j = 0;
      while (j < ern.size() && !(ern[j].smGroup & fc.smGroup)) ++j;
      if (j == ern.size()) {
        ern.push_back(RNormal{n, fc.smGroup});
        continue;
      }
      RNormal& into = ern[j];
      into.normal += n;
      const DWORD faceGroups = fc.smGroup;
      into.smGroup |= faceGroups;
      for (size_t l = ern.size(); l-- > j + 1;) {
        if (!(ern[l].smGroup & faceGroups)) continue;
        ern[j].normal += ern[l].normal;
        ern[j].smGroup |= ern[l].smGroup;
        ern.erase(ern.begin() + std::ptrdiff_t(l));
      }
    }
  }
  if (sums.empty()) return;
  // One normal goes to rn, several to extraNormals; the count sits in the low 8 bits of the
  // flags (a vertex has at most 32 normals: their groups are disjoint).
  for (size_t v = 0; v < nv; ++v) {
    std::vector<RNormal>& ern = sums[v];
    RVertex& rv = rVerts[v];
    if (rv.rFlags & SPECIFIED_NORMAL) continue;
    for (RNormal& r : ern) r.normal = Normalize(r.normal);
    const size_t k = ern.size();
    if (k == 1) {
      rv.rn = ern[0];
    } else if (k > 1) {
      rv.ern = DWORD(extraNormals.size());
      extraNormals.insert(extraNormals.end(), ern.begin(), ern.end());
    }
    rv.rFlags = DWORD(k > NORCT_MASK ? NORCT_MASK : k);
    std::vector<RNormal>().swap(ern);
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
  rv.ern = 0;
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
  const size_t k = size_t(rv.NormalCount());
  if (k == 1) return rv.rn.normal;
  if (k > 1 && rv.ern <= extraNormals.size() && k <= extraNormals.size() - rv.ern)
    for (size_t i = rv.ern; i < rv.ern + k; ++i)
      if (extraNormals[i].smGroup & fc.smGroup) return extraNormals[i].normal;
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
