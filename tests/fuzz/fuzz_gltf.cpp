// The glTF 2.0 importer: an input starting with "glTF" is a binary .glb, anything else the JSON
// of a .gltf. Buffers and images the input names by relative uri are looked for in the working
// directory (the examples' mesh and texture files). Any input is either imported or refused
// with a SceneError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "host/scene.h"
#include "loaders/mesh_import.h"
#include "loaders/scene_error.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool binary = input.substr(0, 4) == "glTF";
  const std::string path = veltra::fuzz::WriteInput(binary ? "in.glb" : "in.gltf", input);
  try {
    Scene scene;
    veltra::app::ImportSettings settings;
    veltra::app::ImportReport report;
    veltra::app::ImportGltf(path, scene.Root(), settings, report);
  } catch (const veltra::app::SceneError&) {
  }
  veltra::fuzz::EndInput();
  return 0;
}
