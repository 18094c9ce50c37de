// Saving what `veltra edit` changed: the scene as a saved scene (.vsb, the host's chunked format,
// with the renderer's chunks as its Save writes them now) or as a native scene (.vscene or .json:
// the file it was loaded from with the renderer's settings and the named materials written back,
// everything else as it was). Written whole or not at all: a temporary beside the target, synced,
// then renamed over it.
#pragma once

#include <string>
#include <vector>

#include "host/render.h"
#include "host/scene.h"
#include "loaders/loaded_scene.h"

namespace veltra::app {

// What a save needs of the session.
struct EditedScene {
  Scene* scene = nullptr;
  Renderer* renderer = nullptr;
  ClassDesc* rendererClass = nullptr;
  std::string file;          // the scene file (empty: the demo scene)
  std::string originalText;  // its text, when it is a native scene (empty otherwise)
  std::vector<std::string> searchPaths;
  // The materials the nodes carried when the scene was loaded (a native scene gets the others
  // as new named materials); they must stay alive while the session lasts.
  std::vector<Mtl*> loadedMaterials;
};

enum class SaveKind { SavedScene, NativeScene };

// The file a save request writes: the scene file itself when requested is empty, else requested,
// which must name a .vsb, .vscene or .json file in the scene file's own directory (relative
// names are taken there). False with the reason for anything else.
bool ResolveSavePath(const EditedScene& s, const std::string& requested, std::string& path,
                     SaveKind& kind, std::string& why);

// Writes the scene to path as kind. False with a message naming the file.
bool SaveEditedScene(const EditedScene& s, const std::string& path, SaveKind kind,
                     std::string* error);

}  // namespace veltra::app
