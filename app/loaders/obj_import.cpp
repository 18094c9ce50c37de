// Wavefront OBJ and MTL through tinyobjloader.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "loaders/mesh_import.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

Color Rgb(const tinyobj::real_t c[3]) { return Color(float(c[0]), float(c[1]), float(c[2])); }

float Clamp01(float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); }

// A bitmap map for an MTL texture statement, its name as written (relative to the MTL file,
// which the scene's search paths cover).
BitmapTex* TextureMap(const std::string& name, const tinyobj::texture_option_t& opt, bool environment) {
  auto* map = new BitmapTex();
  map->fileName = name;
  map->SetName(fs::path(name).filename().string());
  map->uv.uTiling = float(opt.scale[0]);
  map->uv.vTiling = float(opt.scale[1]);
  map->uv.uOffset = float(opt.origin_offset[0]);
  map->uv.vOffset = float(opt.origin_offset[1]);
  map->tile = !opt.clamp;
  if (environment) map->uv.coords = MapCoords::Spherical;
  return map;
}

// The MTL material on the host's standard material.
StdMtl* MaterialFromMtl(const tinyobj::material_t& m) {
  auto* s = new StdMtl();
  s->SetName(m.name);
  s->ambient = Rgb(m.ambient);
  s->diffuse = Rgb(m.diffuse);
  s->specular = Rgb(m.specular);
  // Ns is a Phong exponent; the material's exponent is 2^(10 x shininess).
  s->shininess = Clamp01(std::log2(std::fmax(float(m.shininess), 1.0f)) / 10.0f);
  s->shinStr = s->specular.MaxComponent() > 0.0f ? 1.0f : 0.0f;
  s->opacity = Clamp01(float(m.dissolve));
  if (m.ior > 0) s->ior = float(m.ior);
  s->selfIllum = Clamp01(Rgb(m.emission).MaxComponent());
  if (Rgb(m.transmittance).MaxComponent() > 0.0f) s->filter = Rgb(m.transmittance);
  // illum 1 has no highlights. A missing illum reads as 0 ("colour only"), which files that
  // leave it out do not mean: every other value shades with highlights.
  s->SetShading(SHADE_PHONG);
  if (m.illum == 1) s->shinStr = 0.0f;
  struct Slot {
    const std::string& name;
    const tinyobj::texture_option_t& opt;
    int slot;
  };
  const Slot slots[] = {{m.ambient_texname, m.ambient_texopt, ID_AM},
                        {m.diffuse_texname, m.diffuse_texopt, ID_DI},
                        {m.specular_texname, m.specular_texopt, ID_SP},
                        {m.specular_highlight_texname, m.specular_highlight_texopt, ID_SH},
                        {m.alpha_texname, m.alpha_texopt, ID_OP},
                        {m.emissive_texname, m.emissive_texopt, ID_SI},
                        {m.bump_texname, m.bump_texopt, ID_BU},
                        {m.reflection_texname, m.reflection_texopt, ID_RL},
                        {m.displacement_texname, m.displacement_texopt, ID_DP}};
  for (const Slot& sl : slots) {
    if (sl.name.empty()) continue;
    s->SetSubTexmap(sl.slot, TextureMap(sl.name, sl.opt, sl.slot == ID_RL));
    if (sl.slot == ID_BU) s->SetTexmapAmt(ID_BU, float(sl.opt.bump_multiplier), 0);
  }
  return s;
}

// OBJ smoothing group numbers on the mesh's 32 group bits.
DWORD SmoothingBits(unsigned int group) { return group == 0 ? 0 : DWORD(1) << ((group - 1) % 32); }

}  // namespace

INode* ImportObj(const std::string& path, INode* parent, const ImportSettings& settings, ImportReport& report) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw SceneError(path + ": mesh file not found");
  tinyobj::ObjReaderConfig config;
  // Polygons are split here, after their indices have been checked (the reader's own splitting
  // reads vertex positions before any check).
  config.triangulate = false;
  config.vertex_color = false;
  config.mtl_search_path = fs::path(path).parent_path().string();
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(path, config)) {
    std::string why = reader.Error();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw SceneError(path + ": cannot read the OBJ file: " + (why.empty() ? "unknown error" : why));
  }
  for (std::string w = reader.Warning(); !w.empty();) {
    const size_t nl = w.find('\n');
    std::string line = w.substr(0, nl);
    w = nl == std::string::npos ? "" : w.substr(nl + 1);
    // Index ranges are checked below, with the object and face named.
    if (!line.empty() && line.find("indices out of bounds") == std::string::npos) report.warnings.push_back(path + ": " + line);
  }
  report.textureDirectories.push_back(fs::absolute(fs::path(path)).parent_path().lexically_normal().string());

  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  const std::vector<tinyobj::material_t>& mtls = reader.GetMaterials();
  for (const tinyobj::material_t& m : mtls) report.materialNames.push_back(m.name);
  const int numVerts = int(attrib.vertices.size() / 3);
  const int numNormals = int(attrib.normals.size() / 3);
  const int numUVs = int(attrib.texcoords.size() / 2);

  INode* group = NewNode(parent, fs::path(path).stem().string());
  if (settings.yUp) SetNodeTransform(group, Point3(0, 0, 0), Quat::FromAngleAxis(1.5707963f, Point3(1, 0, 0)), Point3(1, 1, 1));

  // Materials are made when a face first uses them.
  std::map<int, Mtl*> made;
  ObjectKeeper keep;  // lets go of the materials no face used (also when an error ends the import)
  auto materialFor = [&](int id) -> Mtl* {
    if (settings.material) return settings.material;
    if (id < 0 || id >= int(mtls.size())) return nullptr;
    if (auto it = settings.materials.find(mtls[size_t(id)].name); it != settings.materials.end()) return it->second;
    auto it = made.find(id);
    if (it != made.end()) return it->second;
    return made[id] = keep.Keep(MaterialFromMtl(mtls[size_t(id)]));
  };

  const std::vector<tinyobj::shape_t>& shapes = reader.GetShapes();
  for (size_t si = 0; si < shapes.size(); ++si) {
    const tinyobj::shape_t& shape = shapes[si];
    const tinyobj::mesh_t& src = shape.mesh;
    if (src.num_face_vertices.empty()) continue;
    const std::string name = shape.name.empty() ? fs::path(path).stem().string() + " " + std::to_string(si + 1) : shape.name;
    auto* obj = new TriObject();
    INode* node = NewNode(group, name, obj);  // in the scene at once, so an error frees it with the scene
    Mesh& mesh = obj->mesh;
    std::unordered_map<uint64_t, int> vertexOf;  // (position, normal + 1) -> mesh vertex
    std::unordered_map<int, int> tvertOf;
    std::vector<int> faceMtl;
    bool anyUV = false;
    for (const tinyobj::index_t& ix : src.indices) anyUV |= ix.texcoord_index >= 0;
    mesh.setNumMaps(anyUV ? 1 : 0);
    size_t corner = 0;
    for (size_t f = 0; f < src.num_face_vertices.size(); ++f) {
      const int n = src.num_face_vertices[f];
      std::vector<int> v(static_cast<size_t>(n)), t(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        const tinyobj::index_t& ix = src.indices[corner + size_t(k)];
        auto bad = [&](const char* what, int index, int count) {
          throw SceneError(path + ": object \"" + name + "\", face " + std::to_string(f + 1) + ": " + what +
                           " index " + std::to_string(index + 1) + " is out of range (the file has " +
                           std::to_string(count) + ")");
        };
        if (ix.vertex_index < 0 || ix.vertex_index >= numVerts) bad("vertex", ix.vertex_index, numVerts);
        if (ix.normal_index >= numNormals) bad("normal", ix.normal_index, numNormals);
        if (ix.texcoord_index >= numUVs) bad("texture coordinate", ix.texcoord_index, numUVs);
        const uint64_t key = (uint64_t(uint32_t(ix.vertex_index)) << 32) | uint32_t(ix.normal_index + 1);
        auto it = vertexOf.find(key);
        if (it == vertexOf.end()) {
          const int vi = mesh.getNumVerts();
          const float* p = &attrib.vertices[size_t(ix.vertex_index) * 3];
          mesh.verts.push_back(Point3(p[0], p[1], p[2]));
          it = vertexOf.emplace(key, vi).first;
        }
        v[size_t(k)] = it->second;
        if (anyUV) {
          const int ti = ix.texcoord_index;  // -1: the corner has none, it gets (0, 0)
          auto jt = tvertOf.find(ti);
          if (jt == tvertOf.end()) {
            const float* uv = ti >= 0 ? &attrib.texcoords[size_t(ti) * 2] : nullptr;
            mesh.maps[0].tv.push_back(uv ? UVVert(uv[0], uv[1], 0) : UVVert(0, 0, 0));
            jt = tvertOf.emplace(ti, int(mesh.maps[0].tv.size()) - 1).first;
          }
          t[size_t(k)] = jt->second;
        }
      }
      // A fan over the polygon.
      const DWORD sm = f < src.smoothing_group_ids.size() ? SmoothingBits(src.smoothing_group_ids[f]) : 0;
      const int mtl = f < src.material_ids.size() ? src.material_ids[f] : -1;
      for (int k = 1; k + 1 < n; ++k) {
        Face face;
        face.setVerts(v[0], v[size_t(k)], v[size_t(k) + 1]);
        face.smGroup = sm;
        mesh.faces.push_back(face);
        faceMtl.push_back(mtl);
        if (anyUV) {
          TVFace tf;
          tf.setTVerts(t[0], t[size_t(k)], t[size_t(k) + 1]);
          mesh.maps[0].tf.push_back(tf);
        }
      }
      corner += size_t(n);
    }
    // Imported normals are specified normals (they survive the host's normal building).
    for (const auto& [key, vi] : vertexOf) {
      const int normal = int(key & 0xffffffffu) - 1;
      if (normal < 0) continue;
      const float* nn = &attrib.normals[size_t(normal) * 3];
      mesh.setSpecifiedNormal(vi, Normalize(Point3(nn[0], nn[1], nn[2])));
    }
    std::string why;
    if (!mesh.checkIndices(&why)) {
      throw SceneError(path + ": object \"" + name + "\": " + why);
    }
    // One material, or a multi-material with one slot per material the object uses.
    std::vector<int> used;
    for (int id : faceMtl)
      if (std::find(used.begin(), used.end(), id) == used.end()) used.push_back(id);
    Mtl* mtl = nullptr;
    if (used.size() == 1) {
      mtl = materialFor(used[0]);
    } else if (!settings.material) {
      auto* multi = new MultiMtl();
      multi->SetName(name);
      multi->SetNumSubMtls(int(used.size()));
      for (size_t k = 0; k < used.size(); ++k) {
        Mtl* sub = materialFor(used[k]);
        multi->SetSubMtl(int(k), sub ? sub : new StdMtl());
      }
      for (size_t fi = 0; fi < mesh.faces.size(); ++fi)
        mesh.faces[fi].setMatID(int(std::find(used.begin(), used.end(), faceMtl[fi]) - used.begin()));
      mtl = multi;
    } else {
      mtl = settings.material;
    }
    if (mtl) node->SetMtl(mtl);
  }
  return group;
}

}  // namespace veltra::app
