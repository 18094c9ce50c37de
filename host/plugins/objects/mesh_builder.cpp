/*
 * Builds parametric meshes and moves meshes and primitive parameters to and from chunks. A shape
 * adds its vertices, then AddTexGrid adds texture coordinates and AddGrid joins both into
 * triangles, with index callbacks deciding where the surface closes on itself. Storage is split:
 * SaveMesh writes a whole mesh, while LoadMeshChunk takes one chunk at a time from the caller's
 * loop and depends on vertices arriving before specified normals. Face indices are not checked
 * while reading, so ValidateLoadedMesh belongs after the last chunk.
 */
#include "mesh_builder.h"

#include <cmath>
#include <numbers>
#include <string>

#include "host/chunks.h"

namespace veltra {

// Turns nu by nv cells into two triangles each. The callbacks map a grid corner to a vertex and to
// a texture vertex, and are called with i up to nu and j up to nv inclusive. Channel 0 must
// already exist.
void AddGrid(Mesh& m, int nu, int nv, const std::function<int(int, int)>& vert,
             const std::function<int(int, int)>& tvert, DWORD smGroup, int matID) {
  MeshMap& ch = m.maps[0];
  auto tri = [&](int i0, int j0, int i1, int j1, int i2, int j2) {
    int a = vert(i0, j0), b = vert(i1, j1), c = vert(i2, j2);
    // Where a grid edge collapses to one vertex, as at a pole, the flat triangle is skipped.
    // Returning before either push keeps faces and texture faces parallel.
    if (a == b || b == c || a == c) return;
    Face f;
    f.setVerts(a, b, c);
    f.smGroup = smGroup;
    f.setMatID(matID);
    m.faces.push_back(f);
    TVFace tf;
    tf.setTVerts(tvert(i0, j0), tvert(i1, j1), tvert(i2, j2));
    ch.tf.push_back(tf);
  };
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and wind from u towards v,
      // so they face along dP/du x dP/dv.
      tri(i, j, i + 1, j, i + 1, j + 1);
      tri(i, j, i + 1, j + 1, i, j + 1);
    }
}

// Adds (nu + 1) * (nv + 1) coordinates row by row and returns the index of the first. Corner (i,
// j) is at first + j * (nu + 1) + i: with nu = 4, corner (1, 2) is first + 11. Both counts must be
// above zero because they are divisors.
int AddTexGrid(Mesh& m, int nu, int nv) {
  MeshMap& ch = m.maps[0];
  int first = int(ch.tv.size());
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i)
      ch.tv.emplace_back(float(i) / float(nu), float(j) / float(nv), 0.0f);
  return first;
}

void BuildTorusMesh(Mesh& m, float R, float r, int segs, int sides, bool smooth) {
  m = Mesh();
  // Channel 0 has to exist before AddTexGrid and AddGrid use it.
  m.setNumMaps(1);
  // Fewer than three steps around either circle would not enclose a volume.
  segs = ClampCount(segs, 3, 4096);
  sides = ClampCount(sides, 3, 4096);
  R = std::fabs(R);
  r = std::fabs(r);
  const float twoPi = 2.0f * std::numbers::pi_v<float>;
  // u runs around z, v around the tube: dP/du x dP/dv points away from the tube's centre line.
  for (int i = 0; i < segs; ++i) {
    float th = twoPi * float(i) / float(segs);
    // The last ring and side are not repeated; vertex (i, j) is at i * sides + j, which the
    // callback below must match.
    for (int j = 0; j < sides; ++j) {
      float ph = twoPi * float(j) / float(sides);
      float rho = R + r * std::cos(ph);
      m.verts.emplace_back(rho * std::cos(th), rho * std::sin(th), r * std::sin(ph));
    }
  }
  int t0 = AddTexGrid(m, segs, sides);
  // Vertices wrap at the seam but texture vertices do not, so the last cell ends at u = 1 instead
  // of running back to 0. With 24 segments and 12 sides there are 288 vertices and 325 texture
  // vertices.
  AddGrid(
      m, segs, sides, [&](int i, int j) { return (i % segs) * sides + (j % sides); },
      [&](int i, int j) { return t0 + j * (segs + 1) + i; }, smooth ? 1u : 0u, 0);
  m.buildNormals();
}

// ---------------------------------------------------------------------------------------------
// Storage

namespace {
constexpr USHORT CHUNK_VERTS = 0x0100;
constexpr USHORT CHUNK_FACES = 0x0110;
constexpr USHORT CHUNK_CHANNEL = 0x0120;  // container: one texture channel
constexpr USHORT CHUNK_CHANNEL_TVERTS = 0x0121;
constexpr USHORT CHUNK_CHANNEL_TFACES = 0x0122;
constexpr USHORT CHUNK_SPECIFIED_NORMALS = 0x0130;

struct SpecifiedNormal {
  int32_t vert;
  Point3 normal;
};
// These structs are stored as array elements, so a change in their size must stop the build
// instead of altering the file format.
static_assert(sizeof(Face) == 20 && sizeof(TVFace) == 12 && sizeof(SpecifiedNormal) == 16);
}  // namespace

void SaveMesh(ISave* isave, const Mesh& m) {
  chunks::PutArray(isave, CHUNK_VERTS, m.verts);
  chunks::PutArray(isave, CHUNK_FACES, m.faces.vector());
  // Channels carry no number; their order in the file is their index, since loading appends them
  // in turn.
  for (const MeshMap& ch : m.maps) {
    isave->BeginChunk(CHUNK_CHANNEL);
    chunks::PutArray(isave, CHUNK_CHANNEL_TVERTS, ch.tv);
    chunks::PutArray(isave, CHUNK_CHANNEL_TFACES, ch.tf);
    isave->EndChunk();
  }
  // Normals set explicitly are stored as a sparse list of vertex index and normal, and the chunk
  // is left out when there are none.
  std::vector<SpecifiedNormal> specified;
  for (size_t v = 0; v < m.rVerts.size(); ++v)
    if (m.rVerts[v].rFlags & SPECIFIED_NORMAL)
      specified.push_back({int32_t(v), m.rVerts[v].rn.normal});
  if (!specified.empty()) chunks::PutArray(isave, CHUNK_SPECIFIED_NORMALS, specified);
}

IOResult LoadMeshChunk(ILoad* iload, USHORT id, Mesh& m) {
  switch (id) {
    case CHUNK_VERTS:
      return chunks::GetArray(iload, m.verts);
    case CHUNK_FACES: {
      // Read into a plain vector first, because m.faces is a wrapper around one.
      std::vector<Face> faces;
      const IOResult r = chunks::GetArray(iload, faces);
      m.faces = std::move(faces);
      return r;
    }
    case CHUNK_CHANNEL: {
      MeshMap ch;
      IOResult r = chunks::ForEach(iload, [&](USHORT sub) {
        if (sub == CHUNK_CHANNEL_TVERTS) return chunks::GetArray(iload, ch.tv);
        if (sub == CHUNK_CHANNEL_TFACES) return chunks::GetArray(iload, ch.tf);
        return IO_OK;
      });
      // A channel is added once its whole container has been read without error. It goes after any
      // channels already in m.
      if (r == IO_OK) m.maps.push_back(std::move(ch));
      return r;
    }
    case CHUNK_SPECIFIED_NORMALS: {
      std::vector<SpecifiedNormal> specified;
      IOResult r = chunks::GetArray(iload, specified);
      if (r != IO_OK) return r;
      for (const SpecifiedNormal& s : specified) {
        // Vertices come first in the file; a normal for a vertex that does not exist is damage.
        if (s.vert < 0 || size_t(s.vert) >= m.verts.size()) return IO_ERROR;
        m.setSpecifiedNormal(s.vert, s.normal);
      }
      return IO_OK;
    }
    default:
      // Unknown ids are accepted, so extra chunks do not fail the load.
      return IO_OK;
  }
}

namespace {
constexpr USHORT CHUNK_SMOOTH = 0x0010;
constexpr USHORT CHUNK_F0 = 0x0100;  // first float parameter; the next ones follow
constexpr USHORT CHUNK_I0 = 0x0200;  // first int parameter
}  // namespace

// A parameter's id is its place in the list: the third float is 0x0102. Callers must list
// parameters in the same order when loading, and add new ones at the end.
void SavePrimitiveParams(ISave* s, int smooth, std::initializer_list<float> fs,
                         std::initializer_list<int> is) {
  chunks::PutBool(s, CHUNK_SMOOTH, smooth != 0);
  USHORT id = CHUNK_F0;
  for (float f : fs) chunks::Put(s, id++, f);
  id = CHUNK_I0;
  for (int i : is) chunks::Put(s, id++, int32_t(i));
}

// A parameter whose chunk is absent keeps the value the caller gave it, so defaults must be set
// beforehand.
IOResult LoadPrimitiveParams(ILoad* l, int& smooth, std::initializer_list<float*> fs,
                             std::initializer_list<int*> is) {
  return chunks::ForEach(l, [&](USHORT id) -> IOResult {
    if (id == CHUNK_SMOOTH) {
      bool b = true;
      IOResult r = chunks::GetBool(l, b);
      smooth = b;
      return r;
    }
    // The bound is the number of pointers passed in, so a file with more floats than the caller
    // knows has the extra ones skipped.
    if (id >= CHUNK_F0 && size_t(id) < CHUNK_F0 + fs.size())
      return chunks::Get(l, *fs.begin()[id - CHUNK_F0]);
    if (id >= CHUNK_I0 && size_t(id) < CHUNK_I0 + is.size())
      return chunks::GetInt(l, *is.begin()[id - CHUNK_I0]);
    return IO_OK;
  });
}

// Takes the name of the thing being loaded so that the debug message can say which mesh was
// rejected and why.
IOResult ValidateLoadedMesh(const Mesh& m, const char* what) {
  std::string why;
  if (m.checkIndices(&why)) return IO_OK;
  DebugPrint("%s: damaged mesh: %s\n", what, why.c_str());
  return IO_ERROR;
}

}  // namespace veltra
