// Importing mesh files into the host scene: Wavefront OBJ with its MTL materials, glTF 2.0
// (.gltf, .glb) with its node hierarchy, cameras, punctual lights and PBR materials, and the
// other formats assimp reads (.3ds, .ply, .stl, .dae, .fbx, ...) with what they hold of these.
// Materials become host standard materials; textures become bitmap maps.
//
// An import adds one group node below the given parent, named after the file; below it, one node
// per OBJ object or group, or the file's node tree. Files with a y-up convention (all of them, as
// the readers deliver them) are turned into the host's z-up world by the group node's rotation
// unless yUp is off. Bad input throws SceneError naming the file and the place (an OBJ line,
// object and face, a glTF JSON path); so does a file without a single face to render.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/mtl.h"
#include "host/node.h"
#include "loaders/vertical_view.h"

namespace veltra::app {

struct ImportSettings {
  bool yUp = true;  // the file's y axis is up: rotate it onto the host's z
  // Faces render from both sides (the materials made from the file are two-sided; OBJ faces
  // without a material get a two-sided default one), as every model viewer shows them. Off:
  // the file's own settings, back faces culled where it has none.
  bool twoSided = true;
  // Materials used instead of the file's, by the file's material name; `material` replaces
  // every material of the file.
  std::map<std::string, Mtl*> materials;
  Mtl* material = nullptr;
  // The image aspect, for cameras that do not give their own.
  float aspect = 4.0f / 3.0f;
};

struct ImportReport {
  std::vector<std::string> warnings;
  std::vector<std::string> textureDirectories;  // where the file's textures are looked for
  std::vector<std::string> materialNames;       // the file's materials, in file order
  std::vector<INode*> cameras;                  // camera nodes the file brought
  std::vector<INode*> lights;
  std::vector<VerticalView> verticalViews;  // cameras whose view the file gives up and down
  // The image shape the file's first camera asks for (width / height; 0: none).
  float imageAspect = 0.0f;
};

enum class MeshFormat { Unknown, Obj, Gltf, Assimp };
// By the file name's extension: .obj, .gltf and .glb have their own readers; every other
// extension assimp reads goes to assimp.
MeshFormat MeshFormatOf(const std::string& path);
// The extensions of the assimp formats, "*.3ds;*.ply;...".
std::string AssimpExtensions();

// Imports the file below parent and answers the group node.
INode* ImportObj(const std::string& path, INode* parent, const ImportSettings& settings,
                 ImportReport& report);
INode* ImportGltf(const std::string& path, INode* parent, const ImportSettings& settings,
                  ImportReport& report);
INode* ImportAssimp(const std::string& path, INode* parent, const ImportSettings& settings,
                    ImportReport& report);
INode* ImportMeshFile(const std::string& path, INode* parent, const ImportSettings& settings,
                      ImportReport& report);

}  // namespace veltra::app
