// Loading any scene the veltra command accepts, by its file type: the native scene (.vscene,
// .json), a mesh file as a whole scene (.obj, .gltf, .glb), a saved scene (.vsb, or any file that
// starts like one), and the built-in demo scene. Afterwards the scene's bitmap maps look for their
// files in the scene file's directory, the directories of imported files and the extra search
// paths, in that order. Bad input throws SceneError.
#pragma once

#include <string>

#include "loaders/loaded_scene.h"

namespace veltra::app {

LoadedScene LoadSceneFile(const std::string& path, const LoadOptions& options);

// The built-in demo scene: a glass and a mirror sphere (raytrace materials "Veltra"; standard
// materials when the raytrace material plug-in is not loaded) and a teapot on a checker floor,
// two lights with raytraced shadows, a camera that frames them.
LoadedScene DemoScene(const LoadOptions& options);

// The demo scene as native scene text (docs and examples show it).
const char* DemoSceneText();

}  // namespace veltra::app
