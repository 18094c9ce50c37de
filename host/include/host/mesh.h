// The host's triangle mesh: vertices, faces with smoothing groups and material ids, texture
// channels, face normals and render vertex normals built from smoothing groups.
//
// Geometric objects hand a Mesh to the renderer through their render-mesh evaluation; the
// renderer transforms it in place between object, world and camera space and reads its faces,
// normals and texture faces while it traces and shades.
#pragma once

#include <memory>
#include <vector>

#include "host/geom.h"

using UVVert = Point3;

struct Face {
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;  // smoothing groups (32 bits); 0 = faceted
  DWORD flags = 0;    // low 16 bits: edge visibility and the like; upper 16 bits: material id
  USHORT getMatID() const { return USHORT(flags >> 16); }
  void setMatID(int id) { flags = (flags & 0xffffu) | (DWORD(id & 0xffff) << 16); }
  void setVerts(int a, int b, int c) {
    v[0] = DWORD(a);
    v[1] = DWORD(b);
    v[2] = DWORD(c);
  }
};

struct TVFace {
  DWORD t[3] = {0, 0, 0};
  void setTVerts(int a, int b, int c) {
    t[0] = DWORD(a);
    t[1] = DWORD(b);
    t[2] = DWORD(c);
  }
};

// The faces of a mesh: a vector of faces that a renderer's copy of the mesh can share with the
// mesh it was copied from (share), where only the vertices and normals of the copy change.
// Copying a FaceArray copies the faces. A sharing array keeps the faces alive as long as it
// reads them and must not change a face through an element; resizing, adding or assigning gives
// it (or the mesh it shares with) faces of its own first, so that neither sees the other's
// change. Element access is as direct as a vector's.
class FaceArray {
 public:
  using value_type = Face;
  using iterator = Face*;
  using const_iterator = const Face*;

  FaceArray() = default;
  FaceArray(const FaceArray& o) { *this = std::vector<Face>(o.begin(), o.end()); }
  FaceArray(FaceArray&& o) noexcept { take(o); }
  FaceArray& operator=(const FaceArray& o) {
    if (this != &o) *this = std::vector<Face>(o.begin(), o.end());
    return *this;
  }
  FaceArray& operator=(FaceArray&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  FaceArray& operator=(std::vector<Face> v) {
    store_ = std::make_shared<std::vector<Face>>(std::move(v));
    sync();
    return *this;
  }

  // Reads o's faces from now on, without a copy.
  void share(const FaceArray& o) {
    store_ = o.store_;
    sync();
  }
  // Whether another array reads the same faces.
  bool shared() const { return store_ && store_.use_count() > 1; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Face& operator[](size_t i) { return data_[i]; }
  const Face& operator[](size_t i) const { return data_[i]; }
  Face* data() { return data_; }
  const Face* data() const { return data_; }
  Face* begin() { return data_; }
  Face* end() { return data_ + size_; }
  const Face* begin() const { return data_; }
  const Face* end() const { return data_ + size_; }
  Face& back() { return data_[size_ - 1]; }
  const Face& back() const { return data_[size_ - 1]; }

  void resize(size_t n) {
    own().resize(n);
    sync();
  }
  void reserve(size_t n) {
    own().reserve(n);
    sync();
  }
  void push_back(const Face& f) {
    own().push_back(f);
    sync();
  }
  void clear() {
    own().clear();
    sync();
  }
  // The faces as a vector (for the chunk writer).
  const std::vector<Face>& vector() const {
    static const std::vector<Face> none;
    return store_ ? *store_ : none;
  }

 private:
  // The vector to change: this array's own, copied first while another array reads it.
  std::vector<Face>& own() {
    if (!store_)
      store_ = std::make_shared<std::vector<Face>>();
    else if (store_.use_count() > 1)
      store_ = std::make_shared<std::vector<Face>>(*store_);
    return *store_;
  }
  void sync() {
    data_ = store_ ? store_->data() : nullptr;
    size_ = store_ ? store_->size() : 0;
  }
  void take(FaceArray& o) {
    store_ = std::move(o.store_);
    o.store_.reset();
    sync();
    o.sync();
  }

  std::shared_ptr<std::vector<Face>> store_;
  Face* data_ = nullptr;
  size_t size_ = 0;
};

// One render normal and the smoothing groups it serves.
struct RNormal {
  Point3 normal;
  DWORD smGroup = 0;
};

// Render-normal flags of a vertex.
constexpr DWORD NORCT_MASK = 0xff;          // low 8 bits: number of normals
constexpr DWORD SPECIFIED_NORMAL = 0x4000;  // rn is a specified (imported) normal

struct RVertex {
  DWORD rFlags = 0;
  RNormal rn;     // the normal when the count is 1 or the normal is specified
  DWORD ern = 0;  // when the count is above 1: where its normals start in Mesh::extraNormals
  int NormalCount() const { return int(rFlags & NORCT_MASK); }
};

// One texture channel: its vertices and one texture face per mesh face.
struct MeshMap {
  std::vector<UVVert> tv;
  std::vector<TVFace> tf;
};

class Mesh {
 public:
  std::vector<Point3> verts;
  FaceArray faces;
  std::vector<Point3> faceNormals;  // unit face normals, filled by buildNormals
  std::vector<RVertex> rVerts;      // render normals, filled by buildNormals
  // The normals of the vertices with more than one, each vertex's NormalCount() of them from
  // its RVertex::ern on, in vertex order (filled by buildNormals).
  std::vector<RNormal> extraNormals;
  // Texture channels; channel 0 holds the default texture coordinates.
  std::vector<MeshMap> maps;

  int getNumVerts() const { return int(verts.size()); }
  int getNumFaces() const { return int(faces.size()); }
  void setNumVerts(int n) { verts.resize(size_t(n)); }
  void setNumFaces(int n) { faces.resize(size_t(n)); }
  Point3& getVert(int i) { return verts[size_t(i)]; }
  const Point3& getVert(int i) const { return verts[size_t(i)]; }
  void setVert(int i, const Point3& p) { verts[size_t(i)] = p; }

  // Texture channels.
  int getNumMaps() const { return int(maps.size()); }
  void setNumMaps(int n) { maps.resize(size_t(n)); }
  // A channel is supported when it has texture faces for every face.
  bool mapSupport(int ch) const {
    return ch >= 0 && ch < getNumMaps() && !maps[size_t(ch)].tf.empty() &&
           maps[size_t(ch)].tf.size() == faces.size();
  }
  // Convenience for channel 0.
  int getNumTVerts() const { return maps.empty() ? 0 : int(maps[0].tv.size()); }
  bool hasTextureFaces() const { return mapSupport(0); }

  // A copy of the mesh for a renderer that changes only its vertices and normals: the faces are
  // shared with this mesh (see FaceArray), everything else is copied.
  Mesh copySharingFaces() const {
    Mesh m;
    m.verts = verts;
    m.faces.share(faces);
    m.faceNormals = faceNormals;
    m.rVerts = rVerts;
    m.extraNormals = extraNormals;
    m.maps = maps;
    return m;
  }

  // Computes the face normals and the render vertex normals from the smoothing groups. Vertices
  // with a specified normal keep it.
  void buildNormals();
  // Same as buildNormals: the renderer asks for render normals under this name.
  void buildRenderNormals() { buildNormals(); }
  // Gives vertex v the specified normal n (it survives buildNormals).
  void setSpecifiedNormal(int v, const Point3& n);

  const Point3& getFaceNormal(int f) const { return faceNormals[size_t(f)]; }
  RVertex& getRVert(int v) { return rVerts[size_t(v)]; }
  const RVertex& getRVert(int v) const { return rVerts[size_t(v)]; }
  // The render normal of face f at its corner (0..2): the specified normal, the vertex's only
  // normal, the normal of the face's smoothing group, or the face normal for a faceted face.
  Point3 getFaceVertexNormal(int f, int corner) const;

  // Bounding box of the vertices used by faces (all vertices when there are no faces), optionally
  // transformed.
  Box3 getBoundingBox(const Matrix3* tm = nullptr) const;

  // The three corner positions of face f.
  void getFaceVerts(int f, Point3 out[3]) const {
    const Face& fc = faces[size_t(f)];
    out[0] = verts[fc.v[0]];
    out[1] = verts[fc.v[1]];
    out[2] = verts[fc.v[2]];
  }
  // Whether every face index and texture-face index lies inside its vertex array.
  bool checkIndices(std::string* why = nullptr) const;
};
