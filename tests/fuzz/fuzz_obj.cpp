// The OBJ importer with its MTL file. An input is the OBJ text, optionally followed by a line
// "%%MTL" and the text of the material library "m.mtl" (seeds say "mtllib m.mtl"). Any input is
// either imported or refused with a SceneError.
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
  constexpr std::string_view kSplit = "\n%%MTL\n";
  const size_t at = input.find(kSplit);
  const std::string_view obj = input.substr(0, at);
  const std::string_view mtl =
      at == std::string_view::npos ? std::string_view() : input.substr(at + kSplit.size());
  const std::string path = veltra::fuzz::WriteInput("in.obj", obj);
  veltra::fuzz::WriteInput("m.mtl", mtl);
  try {
    Scene scene;
    veltra::app::ImportSettings settings;
    veltra::app::ImportReport report;
    veltra::app::ImportObj(path, scene.Root(), settings, report);
  } catch (const veltra::app::SceneError&) {
  }
  veltra::fuzz::EndInput();
  return 0;
}
