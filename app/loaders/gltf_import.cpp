// glTF 2.0 (.gltf with its buffers and images, .glb) through tinygltf.
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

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

// The encoded bytes of images stored inside the file, by image index (the importer does not
// decode them: the bitmap map reads them from a file).
struct EmbeddedImages {
  std::map<int, std::vector<unsigned char>> bytes;
};

bool KeepImageBytes(tinygltf::Image* image, const int index, std::string*, std::string*, int, int,
                    const unsigned char* data, int size, void* user) {
  // External files keep their uri; only images without one need their bytes.
  if (image->uri.empty() || image->uri.rfind("data:", 0) == 0)
    static_cast<EmbeddedImages*>(user)->bytes[index].assign(data, data + size);
  return true;
}

std::string UriDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class GltfImporter {
 public:
  GltfImporter(const std::string& path, const ImportSettings& settings, ImportReport& report)
      : path_(path), settings_(settings), report_(report) {}

  INode* Import(INode* parent) {
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec)) throw SceneError(path_ + ": mesh file not found");
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(KeepImageBytes, &images_);
    std::string err, warn;
    std::string ext = fs::path(path_).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool ok = ext == ".glb" ? loader.LoadBinaryFromFile(&model_, &err, &warn, path_)
                                  : loader.LoadASCIIFromFile(&model_, &err, &warn, path_);
    for (const std::string& w : Lines(warn)) report_.warnings.push_back(path_ + ": " + w);
    if (!ok) {
      const std::vector<std::string> lines = Lines(err);
      throw SceneError(path_ + ": cannot read the glTF file: " + (lines.empty() ? "unknown error" : lines.front()));
    }
    report_.textureDirectories.push_back(fs::absolute(fs::path(path_)).parent_path().lexically_normal().string());
    for (const tinygltf::Material& m : model_.materials) report_.materialNames.push_back(m.name);

    group_ = NewNode(parent, fs::path(path_).stem().string());
    if (settings_.yUp)
      SetNodeTransform(group_, Point3(0, 0, 0), Quat::FromAngleAxis(1.5707963f, Point3(1, 0, 0)), Point3(1, 1, 1));
    // The default scene's nodes, or every node no other node has as a child.
    std::vector<int> roots;
    const int sceneIndex = model_.defaultScene >= 0 ? model_.defaultScene : model_.scenes.empty() ? -1 : 0;
    if (sceneIndex >= int(model_.scenes.size())) Fail("/scene", "names scene " + std::to_string(sceneIndex) + " of " + std::to_string(model_.scenes.size()));
    if (sceneIndex >= 0) {
      roots = model_.scenes[size_t(sceneIndex)].nodes;
    } else {
      std::set<int> children;
      for (const tinygltf::Node& n : model_.nodes) children.insert(n.children.begin(), n.children.end());
      for (int i = 0; i < int(model_.nodes.size()); ++i)
        if (!children.count(i)) roots.push_back(i);
    }
    for (int r : roots) AddNode(r, group_, "/scenes/" + std::to_string(sceneIndex) + "/nodes");
    return group_;
  }

 private:
  [[noreturn]] void Fail(const std::string& place, const std::string& what) const {
    throw SceneError(path_ + ": " + place + ": " + what);
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t a = 0;
    while (a < text.size()) {
      size_t b = text.find('\n', a);
      if (b == std::string::npos) b = text.size();
      if (b > a) out.push_back(text.substr(a, b - a));
      a = b + 1;
    }
    return out;
  }

  void AddNode(int index, INode* parent, const std::string& from) {
    if (index < 0 || index >= int(model_.nodes.size()))
      Fail(from, "names node " + std::to_string(index) + " of " + std::to_string(model_.nodes.size()));
    if (!visiting_.insert(index).second) Fail("/nodes/" + std::to_string(index), "the node hierarchy has a cycle");
    const tinygltf::Node& n = model_.nodes[size_t(index)];
    const std::string place = "/nodes/" + std::to_string(index);
    INode* node = NewNode(parent, n.name.empty() ? "node " + std::to_string(index) : n.name);
    SetTransform(n, node, place);
    if (n.mesh >= 0) AttachMesh(n.mesh, node, place);
    if (n.camera >= 0) AttachCamera(n.camera, node, place);
    if (auto it = n.extensions.find("KHR_lights_punctual"); it != n.extensions.end()) {
      if (!it->second.IsObject() || !it->second.Has("light") || !it->second.Get("light").IsNumber())
        Fail(place + "/extensions/KHR_lights_punctual", "expected an object with a light index");
      AttachLight(it->second.Get("light").GetNumberAsInt(), node, place);
    }
    for (int c : n.children) AddNode(c, node, place + "/children");
    visiting_.erase(index);
  }

  void SetTransform(const tinygltf::Node& n, INode* node, const std::string& place) {
    Point3 pos(0, 0, 0), scale(1, 1, 1);
    Quat rot;
    if (n.matrix.size() == 16) {
      // Column-major for column vectors is row-major for the host's row vectors.
      Matrix3 m;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = float(n.matrix[size_t(r * 4 + c)]);
      if (!DecomposeTransform(m, pos, rot, scale))
        Fail(place + "/matrix", "is not a translation, rotation and scale (singular or sheared)");
    } else {
      if (n.translation.size() == 3) pos = Point3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
      if (n.rotation.size() == 4)
        rot = Quat(float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]), float(n.rotation[3])).Normalized();
      if (n.scale.size() == 3) scale = Point3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2]));
    }
    SetNodeTransform(node, pos, rot, scale);
  }

  // An accessor's elements, checked against its buffer.
  struct View {
    const unsigned char* data = nullptr;
    size_t stride = 0, count = 0;
    int components = 0, type = 0;
    bool normalized = false;
    float Get(size_t i, int c) const {
      const unsigned char* p = data + i * stride;
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
          float f;
          std::memcpy(&f, p + 4 * c, 4);
          return f;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[c] / 255.0f : float(p[c]);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
          const float v = float(int8_t(p[c]));
          return normalized ? std::fmax(v / 127.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t v;
          std::memcpy(&v, p + 2 * c, 2);
          return normalized ? v / 65535.0f : float(v);
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
          int16_t v;
          std::memcpy(&v, p + 2 * c, 2);
          return normalized ? std::fmax(v / 32767.0f, -1.0f) : float(v);
        }
        default: {
          uint32_t v;
          std::memcpy(&v, p + 4 * c, 4);
          return float(v);
        }
      }
    }
    uint32_t Index(size_t i) const {
      const unsigned char* p = data + i * stride;
      if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) return p[0];
      if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  };

  View Access(int index, int components, const std::vector<int>& types, const std::string& from) {
    if (index < 0 || index >= int(model_.accessors.size()))
      Fail(from, "names accessor " + std::to_string(index) + " of " + std::to_string(model_.accessors.size()));
    const std::string place = "/accessors/" + std::to_string(index);
    const tinygltf::Accessor& a = model_.accessors[size_t(index)];
    if (a.sparse.isSparse) Fail(place, "sparse accessors are not supported");
    if (std::find(types.begin(), types.end(), a.componentType) == types.end())
      Fail(place, "component type " + std::to_string(a.componentType) + " is not usable here");
    if (tinygltf::GetNumComponentsInType(uint32_t(a.type)) != components)
      Fail(place, "expected " + std::to_string(components) + " components per element");
    if (a.bufferView < 0 || a.bufferView >= int(model_.bufferViews.size())) Fail(place, "has no buffer view");
    const tinygltf::BufferView& bv = model_.bufferViews[size_t(a.bufferView)];
    if (bv.buffer < 0 || bv.buffer >= int(model_.buffers.size()))
      Fail("/bufferViews/" + std::to_string(a.bufferView), "names no buffer");
    const std::vector<unsigned char>& buf = model_.buffers[size_t(bv.buffer)].data;
    const int stride = a.ByteStride(bv);
    const size_t elem = size_t(tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType))) * size_t(components);
    const size_t start = bv.byteOffset + a.byteOffset;
    if (stride <= 0) Fail(place, "has an invalid byte stride");
    if (a.count > 0) {
      const size_t last = start + size_t(stride) * (a.count - 1) + elem;
      if (last > buf.size() || last > bv.byteOffset + bv.byteLength || start < bv.byteOffset)
        Fail(place, "its " + std::to_string(a.count) + " elements run past the end of buffer view " + std::to_string(a.bufferView));
    }
    View v;
    v.data = a.count ? buf.data() + start : nullptr;
    v.stride = size_t(stride);
    v.count = a.count;
    v.components = components;
    v.type = a.componentType;
    v.normalized = a.normalized;
    return v;
  }

  void AttachMesh(int index, INode* node, const std::string& from) {
    if (index >= int(model_.meshes.size()))
      Fail(from + "/mesh", "names mesh " + std::to_string(index) + " of " + std::to_string(model_.meshes.size()));
    // A mesh used by several nodes is one shared object.
    if (auto it = meshes_.find(index); it != meshes_.end()) {
      node->SetObjectRef(it->second.first);
      if (it->second.second) node->SetMtl(it->second.second);
      return;
    }
    const tinygltf::Mesh& gm = model_.meshes[size_t(index)];
    const std::string place = "/meshes/" + std::to_string(index);
    auto* obj = new TriObject();
    node->SetObjectRef(obj);
    Mesh& mesh = obj->mesh;
    std::vector<int> faceMaterial;
    bool anyUV = false;
    for (const tinygltf::Primitive& p : gm.primitives) anyUV |= p.attributes.count("TEXCOORD_0") > 0;
    mesh.setNumMaps(anyUV ? 1 : 0);
    const std::vector<int> floats = {TINYGLTF_COMPONENT_TYPE_FLOAT};
    const std::vector<int> uvTypes = {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};
    for (size_t pi = 0; pi < gm.primitives.size(); ++pi) {
      const tinygltf::Primitive& p = gm.primitives[pi];
      const std::string pplace = place + "/primitives/" + std::to_string(pi);
      const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        report_.warnings.push_back(path_ + ": " + pplace + ": points and lines are not rendered; skipped");
        continue;
      }
      auto pos = p.attributes.find("POSITION");
      if (pos == p.attributes.end()) Fail(pplace + "/attributes", "has no POSITION");
      const View pv = Access(pos->second, 3, floats, pplace + "/attributes/POSITION");
      const int base = mesh.getNumVerts();
      for (size_t i = 0; i < pv.count; ++i) mesh.verts.push_back(Point3(pv.Get(i, 0), pv.Get(i, 1), pv.Get(i, 2)));
      std::vector<Point3> normals;
      if (auto nrm = p.attributes.find("NORMAL"); nrm != p.attributes.end()) {
        const View nv = Access(nrm->second, 3, floats, pplace + "/attributes/NORMAL");
        if (nv.count != pv.count) Fail(pplace + "/attributes/NORMAL", "has a count other than POSITION's");
        for (size_t i = 0; i < nv.count; ++i) normals.push_back(Point3(nv.Get(i, 0), nv.Get(i, 1), nv.Get(i, 2)));
      }
      const int tbase = anyUV ? int(mesh.maps[0].tv.size()) : 0;
      if (anyUV) {
        if (auto uv = p.attributes.find("TEXCOORD_0"); uv != p.attributes.end()) {
          const View tv = Access(uv->second, 2, uvTypes, pplace + "/attributes/TEXCOORD_0");
          if (tv.count != pv.count) Fail(pplace + "/attributes/TEXCOORD_0", "has a count other than POSITION's");
          // glTF's v runs down the image, the host's up.
          for (size_t i = 0; i < tv.count; ++i) mesh.maps[0].tv.push_back(UVVert(tv.Get(i, 0), 1.0f - tv.Get(i, 1), 0));
        } else {
          for (size_t i = 0; i < pv.count; ++i) mesh.maps[0].tv.push_back(UVVert(0, 0, 0));
        }
      }
      // Corner indices (drawn order when the primitive has none).
      std::vector<uint32_t> idx;
      if (p.indices >= 0) {
        const View iv = Access(p.indices, 1,
                               {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                               pplace + "/indices");
        for (size_t i = 0; i < iv.count; ++i) {
          const uint32_t k = iv.Index(i);
          if (k >= pv.count)
            Fail(pplace + "/indices", "index " + std::to_string(k) + " at position " + std::to_string(i) +
                                          " is out of range (the primitive has " + std::to_string(pv.count) + " vertices)");
          idx.push_back(k);
        }
      } else {
        for (size_t i = 0; i < pv.count; ++i) idx.push_back(uint32_t(i));
      }
      auto addFace = [&](uint32_t a, uint32_t b, uint32_t c) {
        if (a == b || b == c || a == c) return;  // degenerate strip and fan joints
        Face f;
        f.setVerts(base + int(a), base + int(b), base + int(c));
        f.smGroup = normals.empty() ? 1 : 0;
        mesh.faces.push_back(f);
        faceMaterial.push_back(p.material);
        if (anyUV) {
          TVFace t;
          t.setTVerts(tbase + int(a), tbase + int(b), tbase + int(c));
          mesh.maps[0].tf.push_back(t);
        }
      };
      if (mode == TINYGLTF_MODE_TRIANGLES) {
        if (idx.size() % 3) Fail(pplace, "the number of corners is not a multiple of 3");
        for (size_t i = 0; i + 2 < idx.size(); i += 3) addFace(idx[i], idx[i + 1], idx[i + 2]);
      } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        for (size_t i = 0; i + 2 < idx.size(); ++i)
          i % 2 ? addFace(idx[i + 1], idx[i], idx[i + 2]) : addFace(idx[i], idx[i + 1], idx[i + 2]);
      } else {
        for (size_t i = 1; i + 1 < idx.size(); ++i) addFace(idx[0], idx[i], idx[i + 1]);
      }
      for (size_t i = 0; i < normals.size(); ++i) mesh.setSpecifiedNormal(base + int(i), Normalize(normals[i]));
    }
    std::string why;
    if (!mesh.checkIndices(&why)) Fail(place, why);
    // One material, or a multi-material with a slot per material the mesh uses.
    std::vector<int> used;
    for (int m : faceMaterial)
      if (std::find(used.begin(), used.end(), m) == used.end()) used.push_back(m);
    Mtl* mtl = nullptr;
    if (settings_.material) {
      mtl = settings_.material;
    } else if (used.size() == 1) {
      mtl = MaterialAt(used[0], place);
    } else if (used.size() > 1) {
      auto* multi = new MultiMtl();
      multi->SetName(gm.name.empty() ? node->GetName() : gm.name);
      multi->SetNumSubMtls(int(used.size()));
      for (size_t k = 0; k < used.size(); ++k) {
        Mtl* sub = MaterialAt(used[k], place);
        multi->SetSubMtl(int(k), sub ? sub : new StdMtl());
      }
      for (size_t f = 0; f < mesh.faces.size(); ++f)
        mesh.faces[f].setMatID(int(std::find(used.begin(), used.end(), faceMaterial[f]) - used.begin()));
      mtl = multi;
    }
    if (mtl) node->SetMtl(mtl);
    meshes_[index] = {obj, mtl};
  }

  // The file's material i (null for -1: the renderer's default material).
  Mtl* MaterialAt(int i, const std::string& from) {
    if (i < 0) return nullptr;
    if (i >= int(model_.materials.size()))
      Fail(from, "names material " + std::to_string(i) + " of " + std::to_string(model_.materials.size()));
    const tinygltf::Material& gm = model_.materials[size_t(i)];
    if (auto it = settings_.materials.find(gm.name); it != settings_.materials.end()) return it->second;
    if (auto it = materials_.find(i); it != materials_.end()) return it->second;
    const std::string place = "/materials/" + std::to_string(i);
    auto* s = new StdMtl();
    materials_[i] = keep_.Keep(s);
    s->SetName(gm.name.empty() ? "material " + std::to_string(i) : gm.name);
    const tinygltf::PbrMetallicRoughness& pbr = gm.pbrMetallicRoughness;
    const std::vector<double>& bc = pbr.baseColorFactor;
    const Color base = bc.size() >= 3 ? Color(float(bc[0]), float(bc[1]), float(bc[2])) : Color(1, 1, 1);
    const float alpha = bc.size() == 4 ? float(bc[3]) : 1.0f;
    const float metal = std::fmin(1.0f, std::fmax(0.0f, float(pbr.metallicFactor)));
    const float rough = std::fmin(1.0f, std::fmax(0.0f, float(pbr.roughnessFactor)));
    // Base colour is the diffuse (and ambient) colour; metals shade with the Metal model, whose
    // highlight takes its colour from the diffuse colour; smoothness gives the highlight's
    // tightness and strength.
    s->diffuse = base;
    s->ambient = base;
    s->SetShading(metal >= 0.5f ? SHADE_METAL : SHADE_BLINN);
    s->specular = metal >= 0.5f ? base : Color(1, 1, 1);
    s->shininess = 1.0f - rough;
    s->shinStr = (1.0f - rough) * (metal >= 0.5f ? 1.0f : 0.5f);
    s->opacity = gm.alphaMode == "BLEND" ? std::fmin(1.0f, std::fmax(0.0f, alpha)) : 1.0f;
    s->twoSided = gm.doubleSided;
    if (gm.emissiveFactor.size() == 3)
      s->selfIllum = std::fmin(1.0f, float(std::max({gm.emissiveFactor[0], gm.emissiveFactor[1], gm.emissiveFactor[2]})));
    if (pbr.baseColorTexture.index >= 0)
      s->SetSubTexmap(ID_DI, TextureMap(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord, place + "/pbrMetallicRoughness/baseColorTexture"));
    if (gm.normalTexture.index >= 0) {
      // The host's bump slot reads brightness as height; a normal map there gives its relief
      // roughly, scaled by the map's scale.
      s->SetSubTexmap(ID_BU, TextureMap(gm.normalTexture.index, gm.normalTexture.texCoord, place + "/normalTexture"));
      s->SetTexmapAmt(ID_BU, float(gm.normalTexture.scale) * 0.3f, 0);
    }
    return s;
  }

  BitmapTex* TextureMap(int texture, int texCoord, const std::string& place) {
    if (texture >= int(model_.textures.size()))
      Fail(place, "names texture " + std::to_string(texture) + " of " + std::to_string(model_.textures.size()));
    if (texCoord != 0) report_.warnings.push_back(path_ + ": " + place + ": only TEXCOORD_0 is imported; the texture uses it");
    const tinygltf::Texture& t = model_.textures[size_t(texture)];
    if (t.source < 0 || t.source >= int(model_.images.size()))
      Fail("/textures/" + std::to_string(texture), "names no image");
    const tinygltf::Image& img = model_.images[size_t(t.source)];
    auto* map = new BitmapTex();
    map->SetName(img.name.empty() ? "image " + std::to_string(t.source) : img.name);
    if (!img.uri.empty() && img.uri.rfind("data:", 0) != 0) {
      map->fileName = UriDecode(img.uri);
    } else {
      map->fileName = EmbeddedImageFile(t.source, img);
    }
    if (t.sampler >= 0 && t.sampler < int(model_.samplers.size()))
      map->tile = model_.samplers[size_t(t.sampler)].wrapS != TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    return map;
  }

  // Images inside the file go to files of their own (named by their contents) in the temporary
  // directory, where the bitmap map reads them.
  std::string EmbeddedImageFile(int index, const tinygltf::Image& img) {
    auto it = images_.bytes.find(index);
    if (it == images_.bytes.end() || it->second.empty()) {
      report_.warnings.push_back(path_ + ": /images/" + std::to_string(index) + ": the image has no data");
      return "";
    }
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : it->second) h = (h ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    const std::string ext = img.mimeType == "image/jpeg" ? ".jpg" : ".png";
    const fs::path dir = fs::temp_directory_path() / "veltra-gltf-images";
    const fs::path file = dir / (std::string(name) + ext);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      fs::create_directories(dir, ec);
      std::string error;
      if (!WriteFileAtomic(file.string(), it->second.data(), it->second.size(), &error))
        report_.warnings.push_back(path_ + ": /images/" + std::to_string(index) + ": " + error);
    }
    return file.string();
  }

  void AttachCamera(int index, INode* node, const std::string& from) {
    if (index >= int(model_.cameras.size()))
      Fail(from + "/camera", "names camera " + std::to_string(index) + " of " + std::to_string(model_.cameras.size()));
    const tinygltf::Camera& c = model_.cameras[size_t(index)];
    auto* cam = new GenCamera();
    node->SetObjectRef(cam);
    if (c.type == "orthographic") {
      // The host's parallel view shows 2 x tdist x tan(fov / 2) across: the file's 2 x xmag.
      cam->isOrtho = 1;
      cam->tdist = 1.0f;
      cam->fov = 2.0f * std::atan(std::fabs(float(c.orthographic.xmag)));
    } else {
      const double aspect = c.perspective.aspectRatio > 0 ? c.perspective.aspectRatio : settings_.aspect;
      cam->fov = float(2.0 * std::atan(std::tan(c.perspective.yfov * 0.5) * aspect));
      if (c.perspective.znear > 0) {
        cam->manualClip = 1;
        cam->hither = float(c.perspective.znear);
        cam->yon = c.perspective.zfar > c.perspective.znear ? float(c.perspective.zfar) : 1.0e30f;
      }
    }
    if (!(cam->fov > 0.0f && cam->fov < 3.14159f)) Fail("/cameras/" + std::to_string(index), "has no usable field of view");
    report_.cameras.push_back(node);
  }

  void AttachLight(int index, INode* node, const std::string& from) {
    if (index < 0 || index >= int(model_.lights.size()))
      Fail(from + "/extensions/KHR_lights_punctual/light", "names light " + std::to_string(index) + " of " + std::to_string(model_.lights.size()));
    const tinygltf::Light& l = model_.lights[size_t(index)];
    const int type = l.type == "directional" ? DIRECT_LGT : l.type == "spot" ? SPOT_LGT : OMNI_LGT;
    auto* light = new GenLight(type);
    node->SetObjectRef(light);
    if (l.color.size() == 3) light->color = Color(float(l.color[0]), float(l.color[1]), float(l.color[2]));
    // Candela (point, spot) fall off with the inverse square beyond one unit; lux (directional)
    // do not fall off.
    light->multiplier = float(l.intensity);
    if (type != DIRECT_LGT) {
      light->decay = DECAY_INVSQ;
      light->decayStart = 1.0f;
    }
    if (l.range > 0) {
      light->useAtten = 1;
      light->attenStart = 0.0f;
      light->attenEnd = float(l.range);
    }
    if (type == SPOT_LGT) {
      light->falloff = float(2.0 * l.spot.outerConeAngle) * kDegPerRad;
      light->hotspot = float(2.0 * l.spot.innerConeAngle) * kDegPerRad;
    }
    if (type == DIRECT_LGT) light->overshoot = 1;  // glTF's sun lights the whole scene
    light->castShadows = 1;
    light->shadowType = SHADOW_RAYTRACED;
    report_.lights.push_back(node);
  }

  std::string path_;
  const ImportSettings& settings_;
  ImportReport& report_;
  tinygltf::Model model_;
  EmbeddedImages images_;
  INode* group_ = nullptr;
  std::set<int> visiting_;
  std::map<int, std::pair<Object*, Mtl*>> meshes_;
  std::map<int, Mtl*> materials_;
  ObjectKeeper keep_;  // materials until the nodes take them
};

}  // namespace

MeshFormat MeshFormatOf(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".obj") return MeshFormat::Obj;
  if (ext == ".gltf" || ext == ".glb") return MeshFormat::Gltf;
  return MeshFormat::Unknown;
}

INode* ImportGltf(const std::string& path, INode* parent, const ImportSettings& settings, ImportReport& report) {
  GltfImporter importer(path, settings, report);
  return importer.Import(parent);
}

INode* ImportMeshFile(const std::string& path, INode* parent, const ImportSettings& settings, ImportReport& report) {
  switch (MeshFormatOf(path)) {
    case MeshFormat::Obj: return ImportObj(path, parent, settings, report);
    case MeshFormat::Gltf: return ImportGltf(path, parent, settings, report);
    default: throw SceneError(path + ": unknown mesh file type (use .obj, .gltf or .glb)");
  }
}

}  // namespace veltra::app
