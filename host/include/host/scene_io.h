// The saved scene: the host's binary scene file (.vsb), written by `veltra render --save-scene`
// and read back by `veltra render FILE.vsb`.
//
// The file is one chunk of the host's chunked storage (storage.h) holding: a header, the class
// table (super class, class id and name of every class used), the scene record (root node,
// environment map, atmosphere, view node, default view, frame colours), the object table (per
// object its class, its own chunks exactly as its Save wrote them, and its references as object
// indices), the node tree (parent, name, switches, object offset, look-at target), the output
// settings, the renderer (its class, its own chunks exactly as its Save wrote them, and its
// settings by name), the texture search paths, and a checksum table that localises damage.
// docs/saved-scene.md describes every chunk.
//
// Loading creates each object through the class directory with loading = 1, calls its Load on its
// own chunks, resolves every reference, attaches the nodes, and then runs the post-load callbacks
// the objects registered. A damaged or truncated file, an unknown class or an inconsistent table
// is refused with a message that names the file and the offset of the chunk at fault; nothing of
// a refused file is left behind.
//
// Called on the host's main thread (the plug-ins' classes must be registered before loading).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/scene.h"

// What the saved scene holds beside the Scene itself.
struct SavedSceneInfo {
  // The renderer the scene's renderer chunks (Scene::rendererChunks) belong to; (-1, -1) when
  // the scene names no renderer.
  SClass_ID rendererSuperClass = RENDERER_CLASS_ID;
  Class_ID rendererClass;
  std::string rendererName;
  // Directories where the scene's texture files are looked for (absolute paths, in order).
  std::vector<std::string> searchPaths;
};

// The format version this host writes and reads.
constexpr uint32_t SAVED_SCENE_VERSION = 1;

// Writes the scene into bytes; false with a message when an object of the scene cannot be
// saved (a class the class directory does not know, a Save that fails).
bool SaveScene(Scene& scene, const SavedSceneInfo& info, std::vector<uint8_t>& bytes,
               std::string* error);
// SaveScene into a file, written through a temporary file and a rename.
bool WriteSceneFile(Scene& scene, const SavedSceneInfo& info, const std::string& path,
                    std::string* error);

// Reads a saved scene from bytes (name is used in messages). Null with a message on failure.
std::unique_ptr<Scene> LoadScene(const std::vector<uint8_t>& bytes, const std::string& name,
                                 SavedSceneInfo* info, std::string* error);
std::unique_ptr<Scene> ReadSceneFile(const std::string& path, SavedSceneInfo* info,
                                     std::string* error);

// What a class accepts in its references. The reader checks every reference of a file before it
// makes one, so that no object is handed a target of a kind it does not hold. A rule answers for
// the owners of its classes (true: reference ref may hold target) and nullopt for other owners;
// an owner no rule answers for accepts any target. The host's built-in classes register theirs
// with RegisterHostClasses; the host's core classes (nodes, transform controllers, parameter
// blocks) need none.
using ReferenceRule = std::optional<bool> (*)(ReferenceTarget* owner, int ref,
                                              ReferenceTarget* target);
// Adds a rule; a rule given again is kept once.
void RegisterReferenceRule(ReferenceRule rule);
// Whether owner's reference ref may hold target (null: always), by the core's rules and the
// registered ones.
bool ReferenceAccepted(ReferenceTarget* owner, int ref, ReferenceTarget* target);

// Whether the bytes start like a saved scene (its first chunk id and header text).
bool LooksLikeSavedScene(const std::vector<uint8_t>& bytes);
