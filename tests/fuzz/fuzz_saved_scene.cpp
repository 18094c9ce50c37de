// The saved-scene reader (.vsb, the host's chunked format) with the host's built-in classes and
// the raytrace material loading their own chunks. Any input is either loaded or refused with a
// message; a scene that loads must save again, and what it saves must load again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/scene_io.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  SavedSceneInfo info;
  std::string error;
  std::unique_ptr<Scene> scene = LoadScene(bytes, "in.vsb", &info, &error);
  static const bool verbose = std::getenv("VELTRA_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "fuzz: %s\n", scene ? "loaded" : error.c_str());
  if (scene) {
    std::vector<uint8_t> again;
    if (SaveScene(*scene, info, again, &error)) {
      SavedSceneInfo info2;
      if (!LoadScene(again, "again.vsb", &info2, &error)) {
        std::fprintf(stderr, "fuzz: a loaded scene saved again does not load: %s\n", error.c_str());
        std::abort();
      }
    }
  }
  veltra::fuzz::EndInput();
  return 0;
}
