// Which reader a mesh file goes to, by its extension.
#include "loaders/mesh_import.h"

#include <filesystem>

#include "loaders/scene_error.h"

namespace fs = std::filesystem;

namespace veltra::app {

// Picks the importer for a mesh file from its path alone: the lower-cased extension becomes a
// MeshFormat, and ImportMeshFile switches on it and hands its arguments on unchanged.
bool AssimpReads(const std::string& ext);  // assimp_import.cpp

MeshFormat MeshFormatOf(const std::string& path) {
  // The result keeps its dot and is empty for a file named just ".obj", which therefore ends as
  // Unknown.
  std::string ext = fs::path(path).extension().string();
  // std::tolower is undefined for negative values, which a non-ASCII byte in a plain char can be,
  // hence the cast.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".obj") return MeshFormat::Obj;
  if (ext == ".gltf" || ext == ".glb") return MeshFormat::Gltf;
  // The native and saved scenes keep their own readers.
  if (ext.size() < 2 || ext == ".vscene" || ext == ".json" || ext == ".vsb")
    return MeshFormat::Unknown;
  return AssimpReads(ext) ? MeshFormat::Assimp : MeshFormat::Unknown;
}

INode* ImportMeshFile(const std::string& path, INode* parent, const ImportSettings& settings,
                      ImportReport& report) {
  switch (MeshFormatOf(path)) {
    case MeshFormat::Obj:
      return ImportObj(path, parent, settings, report);
    case MeshFormat::Gltf:
      return ImportGltf(path, parent, settings, report);
    case MeshFormat::Assimp:
      return ImportAssimp(path, parent, settings, report);
    // Scene files such as .vscene land here too, before any importer has touched parent.
    default:
      throw SceneError(path +
                       ": unknown mesh file type (use .obj, .gltf, .glb or a format assimp reads: "
                       ".3ds, .ply, .stl, .dae, .fbx, ...)");
  }
}

}  // namespace veltra::app
