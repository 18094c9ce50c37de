// The native scene file (.vscene): JSON, versioned ("version": 1), documented in
// docs/scene-format.md. Holds the output settings, the renderer's settings by name, the
// environment and fog, named maps and materials (standard, multi/sub-object, the raytrace
// material "Veltra" or any material class that takes its settings by name), and the node tree
// with transforms, animation keys and objects (primitives, inline meshes, imported OBJ and glTF
// files, cameras, lights, helpers).
//
// Every bad value is refused with a SceneError naming the file, the JSON path and what was
// expected; unknown fields are refused with the list of known ones.
#pragma once

#include <string>

#include "loaders/loaded_scene.h"

namespace veltra::app {

// Loads the scene text of the file at path into out.
void LoadVscene(const std::string& path, const std::string& text, LoadedScene& out,
                const LoadOptions& options);

// The version of the format this veltra reads and writes.
constexpr int kVsceneVersion = 1;

// The deepest a node may sit below the scene's root (1: a node of "nodes").
constexpr int kMaxNodeDepth = 200;
// The deepest maps and materials may sit inside one another (a named one counts where it is
// used).
constexpr int kMaxMaterialDepth = 100;

}  // namespace veltra::app
