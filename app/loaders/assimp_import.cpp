// The formats assimp reads (.3ds, .ply, .stl, .dae, .fbx and the rest) onto the host scene: the
// node tree with its transforms, triangle meshes with normals and texture coordinates, materials
// on the host's standard material, cameras and point, spot and directional lights.
//
// Assimp delivers every format y-up (it turns z-up formats such as 3DS and Collada files that say
// so); the import's group node turns that onto the host's z-up world like the other imports.
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "host/builtin/cameras.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/image_io.h"
#include "loaders/mesh_import.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

constexpr float kDegPerRad = 57.29577951f;

float Clamp01(float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); }
bool Finite(const aiVector3D& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
Point3 P3(const aiVector3D& v) { return Point3(v.x, v.y, v.z); }

// Assimp's matrices act on column vectors; the host's on row vectors: the transpose.
Matrix3 HostMatrix(const aiMatrix4x4& a) {
  Matrix3 m;
  const float rows[4][4] = {{a.a1, a.a2, a.a3, a.a4},
                            {a.b1, a.b2, a.b3, a.b4},
                            {a.c1, a.c2, a.c3, a.c4},
                            {a.d1, a.d2, a.d3, a.d4}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = rows[c][r];
  return m;
}

// The frame of a camera or light in its node: at pos, looking along dir (its -z), with up as y;
// worldUp (the scene's up in the node's space) when up is unusable.
Matrix3 LookFrame(const aiVector3D& pos, const aiVector3D& dir, const aiVector3D& up,
                  const Point3& worldUp) {
  Point3 z = -P3(dir);
  if (!(z.Length() > 0.0f) || !Finite(dir)) z = Point3(0, 0, 1);
  z = Normalize(z);
  Point3 y = P3(up);
  if (!Finite(up) || !((y ^ z).Length() > 1e-6f)) y = worldUp;
  if (!((y ^ z).Length() > 1e-3f)) y = std::fabs(z.y) < 0.9f ? Point3(0, 1, 0) : Point3(1, 0, 0);
  const Point3 x = Normalize(y ^ z);
  y = z ^ x;
  return Matrix3(x, y, z, Finite(pos) ? P3(pos) : Point3(0, 0, 0));
}

class AssimpImporter {
 public:
  AssimpImporter(std::string path, const ImportSettings& settings, ImportReport& report)
      : path_(std::move(path)), settings_(settings), report_(report) {}

  INode* Import(INode* parent) {
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec)) throw SceneError(path_ + ": mesh file not found");
    CheckPlyHeader();
    Check3dsChunks();
    CheckColladaIndexLists();
    // Polygons are split (assimp's splitting keeps concave ones), meshes without normals get
    // smooth ones that keep edges sharper than 80 degrees, shared corners are joined, every mesh
    // holds one kind of primitive, and the scene is checked for bad indices.
    const unsigned flags = aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                           aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                           aiProcess_ValidateDataStructure;
    importer_.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 80.0f);
    // The file is read and checked first, the steps run on what passed: assimp's steps take
    // faces for granted that its readers may leave behind (one without corners crashes the
    // sorting by primitive type).
    scene_ = importer_.ReadFile(path_, aiProcess_ValidateDataStructure);
    if (scene_) CheckFaces();
    if (scene_) scene_ = importer_.ApplyPostProcessing(flags);
    if (!scene_) {
      std::string why = importer_.GetErrorString();
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      throw SceneError(path_ + ": cannot read the file: " + (why.empty() ? "unknown error" : why));
    }
    if (!scene_->mRootNode) throw SceneError(path_ + ": cannot read the file: it has no scene");
    size_t triangles = 0;
    for (unsigned i = 0; i < scene_->mNumMeshes; ++i) {
      const aiMesh* m = scene_->mMeshes[i];
      if (m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) {
        triangles += m->mNumFaces;
      } else if (m->mPrimitiveTypes & (aiPrimitiveType_POINT | aiPrimitiveType_LINE)) {
        report_.warnings.push_back(path_ + ": " + MeshPlace(i) +
                                   ": points and lines are not rendered; skipped");
      }
    }
    // A file without meshes comes as "incomplete", with a stand-in mesh of its bones.
    if (scene_->mFlags & AI_SCENE_FLAGS_INCOMPLETE)
      throw SceneError(path_ + ": the file has nothing to render: it has no meshes");
    if (triangles == 0)
      throw SceneError(path_ + ": the file has nothing to render: it has no faces");
    for (unsigned i = 0; i < scene_->mNumMaterials; ++i) {
      aiString name;
      scene_->mMaterials[i]->Get(AI_MATKEY_NAME, name);
      report_.materialNames.push_back(name.C_Str());
    }
    report_.textureDirectories.push_back(
        fs::absolute(fs::path(path_)).parent_path().lexically_normal().string());
    for (unsigned i = 0; i < scene_->mNumCameras; ++i)
      cameraOf_[scene_->mCameras[i]->mName.C_Str()] = i;
    for (unsigned i = 0; i < scene_->mNumLights; ++i)
      lightOf_[scene_->mLights[i]->mName.C_Str()] = i;

    group_ = NewNode(parent, fs::path(path_).stem().string());
    if (settings_.yUp)
      SetNodeTransform(group_, Point3(0, 0, 0), Quat::FromAngleAxis(1.5707963f, Point3(1, 0, 0)),
                       Point3(1, 1, 1));
    std::string ext = fs::path(path_).extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    threeDS_ = ext == ".3ds";
    AddNode(scene_->mRootNode, group_, aiMatrix4x4(), 0);
    return group_;
  }

 private:
  // Assimp's PLY reader runs forever on a header without its end: look for it first.
  void CheckPlyHeader() const {
    std::ifstream f(path_, std::ios::binary);
    std::string head(1 << 20, '\0');
    f.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(f.gcount()));
    if (head.rfind("ply", 0) != 0) return;
    // As assimp takes it: "end_header" at the start of a line, followed by a space, a line end
    // or nothing.
    auto isEnd = [&](size_t at) {
      if (at == 0 || (head[at - 1] != '\n' && head[at - 1] != '\r')) return false;
      const size_t after = at + 10;
      return after >= head.size() || std::strchr(" \t\r\n\f", head[after]) != nullptr;
    };
    size_t end = head.find("end_header");
    while (end != std::string::npos && !isEnd(end)) end = head.find("end_header", end + 1);
    if (end == std::string::npos)
      throw SceneError(path_ +
                       ": cannot read the file: its PLY header has no end_header line (within its "
                       "first megabyte)");
  }

  // Assimp's 3DS reader keeps the lights and cameras it has read behind plain pointers until the
  // end: a chunk that runs past the end of the file makes it give up and lose them. The chunks it
  // reads the headers of are checked first: each must lie inside the chunk that holds it.
  void Check3dsChunks() const {
    std::string ext = fs::path(path_).extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".3ds" && ext != ".prj") return;
    std::ifstream f(path_, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    const std::string bad = path_ + ": cannot read the file: damaged 3DS file: ";
    Check3dsLevel(b, 0, b.size(), 0, bad);
  }

  // Assimp's Collada reader reads the index lists of primitives (<p>, and <h> and <v>) number
  // by number until their end without moving past anything that is no number: one stray letter
  // makes it add zeros until memory runs out. Such a list is refused first.
  void CheckColladaIndexLists() const {
    std::string ext = fs::path(path_).extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".dae") return;
    std::ifstream f(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      size_t name = at + 1;
      while (name < text.size() && std::isalpha(static_cast<unsigned char>(text[name]))) ++name;
      const std::string tag = text.substr(at + 1, name - at - 1);
      if ((tag != "p" && tag != "h" && tag != "v") || name >= text.size() ||
          !(text[name] == '>' || text[name] == '/' ||
            std::isspace(static_cast<unsigned char>(text[name]))))
        continue;
      const size_t open = text.find('>', name);
      if (open == std::string::npos || text[open - 1] == '/') continue;
      for (size_t i = open + 1; i < text.size() && text[i] != '<'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c) && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '-' &&
            c != '+')
          throw SceneError(
              path_ + ": cannot read the file: damaged Collada file: the index list <" + tag +
              "> at offset " + std::to_string(at) +
              " holds something that is not a number (at offset " + std::to_string(i) + ")");
      }
    }
  }

  // Where the sub-chunks of a chunk begin (after its own data), or -1 for a chunk without any.
  static long long SubChunksAt(const std::vector<uint8_t>& b, uint16_t id, size_t at, size_t end) {
    switch (id) {
      case 0x4D4D:  // main
      case 0x3D3D:  // editor
      case 0xAFFF:  // material
      case 0x4100:  // triangle mesh
      case 0xB000:  // keyframer
      case 0x2100:  // ambient colour (a colour chunk)
      case 0xA010:  // material colours and percentages: one value chunk each
      case 0xA020:
      case 0xA030:
      case 0xA040:
      case 0xA041:
      case 0xA050:
      case 0xA052:
      case 0xA053:
      case 0xA084:
      case 0xA200:  // texture maps
      case 0xA204:
      case 0xA210:
      case 0xA220:
      case 0xA230:
      case 0xA33A:
      case 0xA33C:
        return (long long)at;
      case 0x4000: {  // object: its name, then its chunks
        const void* nul = std::memchr(b.data() + at, 0, end - at);
        return nul ? (long long)(static_cast<const uint8_t*>(nul) - b.data()) + 1 : -1;
      }
      case 0x4600:  // light: position
        return end - at >= 12 ? (long long)(at + 12) : -1;
      case 0x4700:  // camera: position, target, roll and lens
        return end - at >= 32 ? (long long)(at + 32) : -1;
      case 0x4120: {  // faces: count, 4 shorts each, then their chunks
        if (end - at < 2) return -1;
        const size_t n = size_t(b[at] | b[at + 1] << 8);
        return end - at - 2 >= n * 8 ? (long long)(at + 2 + n * 8) : -1;
      }
      default:
        return id >= 0xB001 && id <= 0xB008 ? (long long)at : -1;  // keyframer tracks
    }
  }

  void Check3dsLevel(const std::vector<uint8_t>& b, size_t at, size_t end, int depth,
                     const std::string& bad) const {
    if (depth > 32) throw SceneError(bad + "its chunks are nested more than 32 deep");
    while (end - at >= 6) {
      const uint16_t id = uint16_t(b[at] | b[at + 1] << 8);
      const uint32_t size = uint32_t(b[at + 2]) | uint32_t(b[at + 3]) << 8 |
                            uint32_t(b[at + 4]) << 16 | uint32_t(b[at + 5]) << 24;
      if (size < 6 || size > end - at) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "chunk 0x%04X at offset %zu says it is %u bytes long, %zu are left in %s", id,
                      at, size, end - at, depth ? "the chunk that holds it" : "the file");
        throw SceneError(bad + what);
      }
      const long long sub = SubChunksAt(b, id, at + 6, at + size);
      if (sub >= 0) Check3dsLevel(b, size_t(sub), at + size, depth + 1, bad);
      at += size;
    }
  }

  void CheckFaces() const {
    for (unsigned i = 0; i < scene_->mNumMeshes; ++i) {
      const aiMesh* m = scene_->mMeshes[i];
      for (unsigned f = 0; m && f < m->mNumFaces; ++f)
        if (m->mFaces[f].mNumIndices == 0)
          throw SceneError(path_ + ": cannot read the file: " + MeshPlace(i) + ": face " +
                           std::to_string(f + 1) + " has no corners");
    }
  }

  std::string MeshPlace(unsigned i) const {
    const aiMesh* m = scene_->mMeshes[i];
    return m->mName.length ? "mesh \"" + std::string(m->mName.C_Str()) + "\""
                           : "mesh " + std::to_string(i + 1);
  }

  void AddNode(const aiNode* an, INode* parent, const aiMatrix4x4& parentWorld, int depth) {
    if (depth > 1000) throw SceneError(path_ + ": the node tree is more than 1000 levels deep");
    const std::string name = an->mName.length ? an->mName.C_Str() : fs::path(path_).stem().string();
    INode* node = NewNode(parent, name);
    const aiMatrix4x4 world = parentWorld * an->mTransformation;
    // The scene's up (assimp's y, or z when the file is taken as z-up) in the node's space.
    aiVector3D up =
        aiMatrix3x3(world).Inverse() * (settings_.yUp ? aiVector3D(0, 1, 0) : aiVector3D(0, 0, 1));
    worldUp_ = Finite(up) && up.Length() > 0.0f ? Normalize(P3(up)) : Point3(0, 0, 1);
    // How long the node's unit is in the scene (for distances such as clipping planes).
    const float scale = (aiMatrix3x3(world) * aiVector3D(0, 0, 1)).Length();
    worldScale_ = std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
    SetTransform(node, HostMatrix(an->mTransformation), name);
    if (an->mNumMeshes) AttachMeshes(an, node);
    if (auto it = cameraOf_.find(an->mName.C_Str()); it != cameraOf_.end() && an->mName.length)
      AttachCamera(it->second, an, node);
    if (auto it = lightOf_.find(an->mName.C_Str()); it != lightOf_.end() && an->mName.length)
      AttachLight(it->second, an, node);
    for (unsigned i = 0; i < an->mNumChildren; ++i)
      AddNode(an->mChildren[i], node, world, depth + 1);
  }

  void SetTransform(INode* node, const Matrix3& m, const std::string& name) {
    Point3 pos, scale;
    Quat rot;
    if (!DecomposeTransform(m, pos, rot, scale)) {
      // Shears and collapsed axes have no place in the host's position, rotation and scale:
      // keep the position and what is left of the axes.
      report_.warnings.push_back(
          path_ + ": node \"" + name +
          "\": its transform shears or collapses an axis; only its position is kept");
      SetNodeTransform(node, std::isfinite(m.GetTrans().x) ? m.GetTrans() : Point3(0, 0, 0), Quat(),
                       Point3(1, 1, 1));
      return;
    }
    SetNodeTransform(node, pos, rot, scale);
  }

  // A node's meshes: one object (shared by every node with the same meshes), several materials
  // making a multi-material.
  void AttachMeshes(const aiNode* an, INode* node) {
    std::vector<unsigned> ids;
    for (unsigned k = 0; k < an->mNumMeshes; ++k) {
      const unsigned i = an->mMeshes[k];
      if (i < scene_->mNumMeshes &&
          (scene_->mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
        ids.push_back(i);
    }
    if (ids.empty()) return;
    if (auto it = objects_.find(ids); it != objects_.end()) {
      node->SetObjectRef(it->second.first);
      if (it->second.second) node->SetMtl(it->second.second);
      return;
    }
    auto* obj = new TriObject();
    node->SetObjectRef(obj);
    Mesh& mesh = obj->mesh;
    bool anyUV = false;
    for (unsigned i : ids) anyUV |= scene_->mMeshes[i]->HasTextureCoords(0);
    mesh.setNumMaps(anyUV ? 1 : 0);
    std::vector<unsigned> used;  // material indices, in the order of the multi-material's slots
    for (unsigned i : ids) {
      const aiMesh* m = scene_->mMeshes[i];
      const int base = mesh.getNumVerts();
      for (unsigned v = 0; v < m->mNumVertices; ++v) {
        if (!Finite(m->mVertices[v]))
          throw SceneError(path_ + ": " + MeshPlace(i) + ": vertex " + std::to_string(v + 1) +
                           " is not a finite point");
        mesh.verts.push_back(P3(m->mVertices[v]));
      }
      if (m->HasNormals())
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
          const Point3 n = P3(m->mNormals[v]);
          if (Finite(m->mNormals[v]) && n.Length() > 0.0f)
            mesh.setSpecifiedNormal(base + int(v), Normalize(n));
        }
      const int tbase = anyUV ? int(mesh.maps[0].tv.size()) : 0;
      if (anyUV)
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
          const aiVector3D t =
              m->HasTextureCoords(0) ? m->mTextureCoords[0][v] : aiVector3D(0, 0, 0);
          mesh.maps[0].tv.push_back(Finite(t) ? UVVert(t.x, t.y, 0) : UVVert(0, 0, 0));
        }
      auto slot = std::find(used.begin(), used.end(), m->mMaterialIndex);
      if (slot == used.end()) slot = used.insert(used.end(), m->mMaterialIndex);
      const int matId = int(slot - used.begin());
      for (unsigned f = 0; f < m->mNumFaces; ++f) {
        const aiFace& af = m->mFaces[f];
        if (af.mNumIndices != 3) continue;
        Face face;
        face.setVerts(base + int(af.mIndices[0]), base + int(af.mIndices[1]),
                      base + int(af.mIndices[2]));
        // Without normals (where assimp made none) the host smooths across shared corners.
        face.smGroup = m->HasNormals() ? 0 : 1;
        face.setMatID(matId);
        mesh.faces.push_back(face);
        if (anyUV) {
          TVFace tf;
          tf.setTVerts(tbase + int(af.mIndices[0]), tbase + int(af.mIndices[1]),
                       tbase + int(af.mIndices[2]));
          mesh.maps[0].tf.push_back(tf);
        }
      }
    }
    std::string why;
    if (!mesh.checkIndices(&why))
      throw SceneError(path_ + ": node \"" + std::string(an->mName.C_Str()) + "\": " + why);
    Mtl* mtl = nullptr;
    if (settings_.material) {
      mtl = settings_.material;
    } else if (used.size() == 1) {
      mtl = MaterialAt(used[0]);
    } else {
      auto* multi = new MultiMtl();
      multi->SetName(an->mName.C_Str());
      multi->SetNumSubMtls(int(used.size()));
      for (size_t k = 0; k < used.size(); ++k) multi->SetSubMtl(int(k), MaterialAt(used[k]));
      mtl = multi;
    }
    if (mtl) node->SetMtl(mtl);
    objects_[ids] = {obj, mtl};
  }

  Mtl* MaterialAt(unsigned i) {
    if (i >= scene_->mNumMaterials) return nullptr;
    const aiMaterial* am = scene_->mMaterials[i];
    aiString aname;
    am->Get(AI_MATKEY_NAME, aname);
    const std::string name = aname.length ? aname.C_Str() : "material " + std::to_string(i + 1);
    if (auto it = settings_.materials.find(name); it != settings_.materials.end())
      return it->second;
    if (auto it = materials_.find(i); it != materials_.end()) return it->second;
    auto* s = new StdMtl();
    materials_[i] = keep_.Keep(s);
    s->SetName(name);
    aiColor3D c;
    if (am->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) s->diffuse = ClampColor(c);
    s->ambient = am->Get(AI_MATKEY_COLOR_AMBIENT, c) == AI_SUCCESS ? ClampColor(c) : s->diffuse;
    // Many formats leave the ambient black and light it with the scene's ambient light; the
    // host's ambient light is small, so black stays black.
    const bool hasSpecular = am->Get(AI_MATKEY_COLOR_SPECULAR, c) == AI_SUCCESS;
    if (hasSpecular) s->specular = ClampColor(c);
    float shininess = 0.0f, strength = 1.0f, opacity = 1.0f, ior = 0.0f;
    // The shininess is a Phong exponent; the material's exponent is 2^(10 x shininess).
    if (am->Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS && std::isfinite(shininess))
      s->shininess = Clamp01(std::log2(std::fmax(shininess, 1.0f)) / 10.0f);
    if (am->Get(AI_MATKEY_SHININESS_STRENGTH, strength) != AI_SUCCESS || !std::isfinite(strength))
      strength = 1.0f;
    s->shinStr = hasSpecular && s->specular.MaxComponent() > 0.0f && shininess > 0.0f
                     ? Clamp01(strength)
                     : 0.0f;
    if (am->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS && std::isfinite(opacity))
      s->opacity = Clamp01(opacity);
    if (s->opacity == 0.0f) {
      // Exporters that write Collada's transparency the wrong way round give opaque materials
      // no opacity at all; a wholly invisible material is not what a file means.
      report_.warnings.push_back(path_ + ": material \"" + name + "\": opacity 0 taken as opaque");
      s->opacity = 1.0f;
    }
    if (am->Get(AI_MATKEY_REFRACTI, ior) == AI_SUCCESS && std::isfinite(ior) && ior > 0.0f)
      s->ior = ior;
    if (am->Get(AI_MATKEY_COLOR_EMISSIVE, c) == AI_SUCCESS)
      s->selfIllum = ClampColor(c).MaxComponent();
    if (am->Get(AI_MATKEY_COLOR_TRANSPARENT, c) == AI_SUCCESS &&
        ClampColor(c).MaxComponent() > 0.0f && s->opacity < 1.0f)
      s->filter = ClampColor(c);
    int twoSided = 0;
    am->Get(AI_MATKEY_TWOSIDED, twoSided);
    s->twoSided = settings_.twoSided || twoSided != 0;
    int model = aiShadingMode_Phong;
    am->Get(AI_MATKEY_SHADING_MODEL, model);
    switch (model) {
      case aiShadingMode_Flat:
        s->SetShading(SHADE_CONST);
        break;
      case aiShadingMode_Blinn:
        s->SetShading(SHADE_BLINN);
        break;
      case aiShadingMode_CookTorrance:
        s->SetShading(SHADE_METAL);
        break;
      case aiShadingMode_NoShading:
        s->SetShading(SHADE_PHONG);
        s->selfIllum = 1.0f;
        break;
      default:
        s->SetShading(SHADE_PHONG);
        break;
    }
    struct Slot {
      aiTextureType type;
      int slot;
    };
    const Slot slots[] = {{aiTextureType_DIFFUSE, ID_DI},     {aiTextureType_BASE_COLOR, ID_DI},
                          {aiTextureType_AMBIENT, ID_AM},     {aiTextureType_SPECULAR, ID_SP},
                          {aiTextureType_SHININESS, ID_SH},   {aiTextureType_OPACITY, ID_OP},
                          {aiTextureType_EMISSIVE, ID_SI},    {aiTextureType_HEIGHT, ID_BU},
                          {aiTextureType_NORMALS, ID_BU},     {aiTextureType_REFLECTION, ID_RL},
                          {aiTextureType_DISPLACEMENT, ID_DP}};
    for (const Slot& sl : slots) {
      if (s->GetSubTexmap(sl.slot) || am->GetTextureCount(sl.type) == 0) continue;
      if (BitmapTex* map = TextureMap(am, sl.type, name)) {
        s->SetSubTexmap(sl.slot, map);
        if (sl.slot == ID_BU)
          s->SetTexmapAmt(ID_BU, sl.type == aiTextureType_NORMALS ? 0.3f : 1.0f, 0);
      }
    }
    return s;
  }

  static Color ClampColor(const aiColor3D& c) {
    auto ch = [](float v) { return std::isfinite(v) ? Clamp01(v) : 0.0f; };
    return Color(ch(c.r), ch(c.g), ch(c.b));
  }

  BitmapTex* TextureMap(const aiMaterial* am, aiTextureType type, const std::string& material) {
    aiString file;
    aiTextureMapMode mode[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
    unsigned uvIndex = 0;
    if (am->GetTexture(type, 0, &file, nullptr, &uvIndex, nullptr, nullptr, mode) != AI_SUCCESS)
      return nullptr;
    auto* map = new BitmapTex();
    const std::string name = file.C_Str();
    if (const aiTexture* embedded = scene_->GetEmbeddedTexture(name.c_str())) {
      map->fileName = EmbeddedImageFile(embedded, material);
      map->SetName(embedded->mFilename.length
                       ? fs::path(embedded->mFilename.C_Str()).filename().string()
                       : "embedded image");
    } else {
      std::string f = name;
      std::replace(f.begin(), f.end(), '\\', '/');  // files written on Windows
      map->fileName = MatchCase(f);
      map->SetName(fs::path(f).filename().string());
    }
    if (uvIndex != 0)
      report_.warnings.push_back(
          path_ + ": material \"" + material +
          "\": only the first texture coordinates are imported; a texture uses others");
    map->tile = mode[0] != aiTextureMapMode_Clamp && mode[0] != aiTextureMapMode_Decal;
    aiUVTransform uv;
    if (am->Get(AI_MATKEY_UVTRANSFORM(type, 0), uv) == AI_SUCCESS) {
      if (std::isfinite(uv.mScaling.x) && uv.mScaling.x != 0.0f) map->uv.uTiling = uv.mScaling.x;
      if (std::isfinite(uv.mScaling.y) && uv.mScaling.y != 0.0f) map->uv.vTiling = uv.mScaling.y;
      if (std::isfinite(uv.mTranslation.x)) map->uv.uOffset = uv.mTranslation.x;
      if (std::isfinite(uv.mTranslation.y)) map->uv.vOffset = uv.mTranslation.y;
    }
    if (type == aiTextureType_REFLECTION) map->uv.coords = MapCoords::Spherical;
    return map;
  }

  // Files written on systems that ignore case (3DS files name their textures in capitals, as
  // DOS wrote them): a relative name that is not beside the model as written takes the case of
  // the one file there that matches it.
  std::string MatchCase(const std::string& name) const {
    const fs::path rel(name);
    if (rel.empty() || rel.is_absolute()) return name;
    const fs::path dir = fs::path(path_).parent_path();
    std::error_code ec;
    if (fs::exists(dir / rel, ec)) return name;
    auto lower = [](std::string t) {
      for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    fs::path found = dir;
    for (const fs::path& part : rel) {
      const std::string want = lower(part.string());
      fs::path next;
      for (fs::directory_iterator it(found, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == want) {
          next = it->path();
          break;
        }
      if (next.empty()) return name;
      found = next;
    }
    return fs::relative(found, dir.empty() ? fs::path(".") : dir, ec).string();
  }

  // Images inside the file (compressed ones: PNG, JPEG) go to files of their own in the
  // temporary directory, named by their contents, where the bitmap map reads them.
  std::string EmbeddedImageFile(const aiTexture* t, const std::string& material) {
    if (t->mHeight != 0 || !t->pcData || t->mWidth == 0) {
      report_.warnings.push_back(path_ + ": material \"" + material +
                                 "\": an uncompressed embedded image is not supported; ignored");
      return "";
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(t->pcData);
    const size_t size = t->mWidth;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    std::string ext = t->achFormatHint;
    ext = ext == "jpg" || ext == "jpeg" ? ".jpg" : ".png";
    const fs::path dir = fs::temp_directory_path() / "veltra-embedded-images";
    const fs::path file = dir / (std::string(name) + ext);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      fs::create_directories(dir, ec);
      std::string error;
      if (!WriteFileAtomic(file.string(), bytes, size, &error))
        report_.warnings.push_back(path_ + ": material \"" + material + "\": " + error);
    }
    return file.string();
  }

  // The camera or light object goes on its node when the node holds nothing else and has no
  // children (its frame then joins the node's transform); otherwise on a child node of its own,
  // named after it with its kind.
  INode* HolderFor(const aiNode* an, INode* node, const Matrix3& frame, const std::string& name,
                   const char* kind) {
    if (an->mNumMeshes == 0 && an->mNumChildren == 0 && !used_.count(node)) {
      used_.insert(node);
      SetTransform(node, frame * HostMatrix(an->mTransformation), name);
      return node;
    }
    INode* holder = NewNode(node, name + " (" + kind + ")");
    SetTransform(holder, frame, name);
    return holder;
  }

  // 3DS files with keyframes place cameras and lights by their node, and assimp repeats the
  // position in the object; they also lose a camera's target.
  bool Keyframed3ds(const aiNode* an) const {
    const aiMatrix4x4& m = an->mTransformation;
    return threeDS_ && (m.a4 != 0.0f || m.b4 != 0.0f || m.c4 != 0.0f);
  }

  void AttachCamera(unsigned index, const aiNode* an, INode* node) {
    const aiCamera* c = scene_->mCameras[index];
    const std::string name = c->mName.C_Str();
    const bool keyed = Keyframed3ds(an);
    if (keyed && c->mLookAt == aiVector3D(0, 0, 1)) {
      report_.warnings.push_back(path_ + ": camera \"" + name +
                                 "\": its target is in the file's keyframes, which are not "
                                 "imported; the camera is left out");
      return;
    }
    auto* cam = new GenCamera();
    // Assimp's readers give the whole angle across (its documentation says half); the 3DS reader
    // gives the file's lens in millimetres, of a 36 mm wide film.
    float fov = c->mHorizontalFOV;
    if (threeDS_) fov = 2.0f * std::atan(18.0f / (fov * kDegPerRad));
    if (c->mOrthographicWidth > 0.0f) {
      // The host's parallel view shows 2 x tdist x tan(fov / 2) across: the file's width.
      cam->isOrtho = 1;
      cam->tdist = 1.0f;
      cam->fov = 2.0f * std::atan(c->mOrthographicWidth * worldScale_);
    } else if (std::isfinite(fov) && fov > 0.0175f && fov < 3.14f) {
      cam->fov = fov;
    } else {
      report_.warnings.push_back(path_ + ": camera \"" + name +
                                 "\": no usable field of view; 45 degrees used");
    }
    if (std::isfinite(c->mClipPlaneNear) && std::isfinite(c->mClipPlaneFar) &&
        c->mClipPlaneNear > 0.0f && c->mClipPlaneFar > c->mClipPlaneNear &&
        c->mClipPlaneNear != 0.1f) {
      // Assimp's own defaults (0.1 .. 1000) mean the file gave none.
      cam->manualClip = 1;
      cam->hither = c->mClipPlaneNear * worldScale_;
      cam->yon = c->mClipPlaneFar * worldScale_;
    }
    INode* holder = HolderFor(an, node,
                              LookFrame(keyed ? aiVector3D(0, 0, 0) : c->mPosition, c->mLookAt,
                                        threeDS_ ? aiVector3D(0, 0, 0) : c->mUp, worldUp_),
                              name, "camera");
    holder->SetObjectRef(cam);
    report_.cameras.push_back(holder);
  }

  void AttachLight(unsigned index, const aiNode* an, INode* node) {
    const aiLight* l = scene_->mLights[index];
    const std::string name = l->mName.C_Str();
    int type = OMNI_LGT;
    switch (l->mType) {
      case aiLightSource_POINT:
        type = OMNI_LGT;
        break;
      case aiLightSource_SPOT:
        type = SPOT_LGT;
        break;
      case aiLightSource_DIRECTIONAL:
        type = DIRECT_LGT;
        break;
      default:
        report_.warnings.push_back(
            path_ + ": light \"" + name +
            "\": only point, spot and directional lights are imported; skipped");
        return;
    }
    auto* light = new GenLight(type);
    // The colour carries the intensity: its largest channel becomes the multiplier.
    const aiColor3D c = l->mColorDiffuse;
    const float m = std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)
                        ? std::max({c.r, c.g, c.b})
                        : 0.0f;
    if (m > 0.0f) {
      light->color = Color(c.r / m, c.g / m, c.b / m);
      light->multiplier = m;
    } else {
      light->multiplier = 0.0f;
    }
    // 1 / (constant + linear d + quadratic d^2) far away is the host's decay from decayStart
    // = 1 / sqrt(quadratic), or 1 / linear. 3DS lights do not decay (the reader's linear
    // attenuation of 1 is its own default).
    if (type != DIRECT_LGT && !threeDS_) {
      const float q = l->mAttenuationQuadratic, li = l->mAttenuationLinear;
      if (std::isfinite(q) && q > 0.0f) {
        light->decay = DECAY_INVSQ;
        light->decayStart = std::fmin(1e6f, 1.0f / std::sqrt(q));
      } else if (std::isfinite(li) && li > 0.0f) {
        light->decay = DECAY_INV;
        light->decayStart = std::fmin(1e6f, 1.0f / li);
      }
    }
    if (type == SPOT_LGT) {
      const float outer =
          std::isfinite(l->mAngleOuterCone) ? l->mAngleOuterCone * kDegPerRad : 45.0f;
      const float inner =
          std::isfinite(l->mAngleInnerCone) ? l->mAngleInnerCone * kDegPerRad : outer;
      light->falloff = std::fmin(179.0f, std::fmax(1.0f, outer));
      light->hotspot = std::fmin(light->falloff, std::fmax(0.5f, inner));
    }
    if (type == DIRECT_LGT) light->overshoot = 1;  // a sun: it lights the whole scene
    light->castShadows = 1;
    light->shadowType = SHADOW_RAYTRACED;
    INode* holder =
        HolderFor(an, node,
                  LookFrame(Keyframed3ds(an) ? aiVector3D(0, 0, 0) : l->mPosition, l->mDirection,
                            threeDS_ ? aiVector3D(0, 0, 0) : l->mUp, worldUp_),
                  name, "light");
    holder->SetObjectRef(light);
    report_.lights.push_back(holder);
  }

  std::string path_;
  const ImportSettings& settings_;
  ImportReport& report_;
  Assimp::Importer importer_;
  const aiScene* scene_ = nullptr;
  INode* group_ = nullptr;
  std::map<std::string, unsigned> cameraOf_, lightOf_;
  std::map<std::vector<unsigned>, std::pair<Object*, Mtl*>> objects_;
  std::map<unsigned, Mtl*> materials_;
  std::set<INode*> used_;  // nodes that took a camera or light
  Point3 worldUp_{0, 0, 1};
  float worldScale_ = 1.0f;
  bool threeDS_ = false;
  ObjectKeeper keep_;  // materials until the nodes take them
};

}  // namespace

std::string AssimpExtensions() {
  Assimp::Importer importer;
  aiString list;
  importer.GetExtensionList(list);
  return list.C_Str();
}

bool AssimpReads(const std::string& ext) {
  Assimp::Importer importer;
  return importer.IsExtensionSupported(ext.c_str());
}

INode* ImportAssimp(const std::string& path, INode* parent, const ImportSettings& settings,
                    ImportReport& report) {
  AssimpImporter importer(path, settings, report);
  return importer.Import(parent);
}

}  // namespace veltra::app
