// The native scene reader (.vscene): any input is either loaded or refused with a SceneError.
// Meshes and textures the input names are looked for in the working directory, which holds
// the examples' mesh and texture files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "loaders/loaded_scene.h"
#include "loaders/scene_error.h"
#include "loaders/vscene_loader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    veltra::app::LoadedScene loaded;
    veltra::app::LoadVscene(veltra::fuzz::WorkDir() + "/scene.vscene", text, loaded,
                            veltra::app::LoadOptions());
  } catch (const veltra::app::SceneError&) {
  }
  veltra::fuzz::EndInput();
  return 0;
}
