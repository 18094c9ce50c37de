// Helpers of the app's tests: scene files written into a temporary directory, loaded through the
// command's loaders, and the raytrace material plug-in loaded once.
#pragma once

#include <filesystem>
#include <string>

#include "loaders/loaded_scene.h"

namespace veltra::test {

// A fresh directory for the running test (removed first).
std::filesystem::path TestDir();
// Writes text into dir/name and answers the path.
std::string WriteFile(const std::filesystem::path& dir, const std::string& name,
                      const std::string& text);
// Loads the scene text written to dir/name (dir empty: a fresh TestDir()).
app::LoadedScene LoadSceneText(const std::string& text, const std::string& name = "scene.vscene",
                               const std::filesystem::path& dir = {});
// The message of the SceneError loading the text throws, with the directory written "DIR" ("" when
// it loads).
std::string SceneErrorOf(const std::string& text, const std::string& name = "scene.vscene",
                         const std::filesystem::path& dir = {});
// Loads the built raytrace material plug-in (once); false when it is not built.
bool LoadRaytraceMaterial();

}  // namespace veltra::test
