// The importer of the formats assimp reads (ImportAssimp). The format is told by the input's
// first bytes, as the files the tests use start: "ply" a PLY file, "solid" an ASCII STL file,
// the chunk id 0x4D4D a 3DS file, "<" a Collada file; anything else is a binary STL file (which
// has no signature). Any input is either imported or refused with a SceneError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "host/scene.h"
#include "loaders/mesh_import.h"
#include "loaders/scene_error.h"

// Memory assimp allocates itself and loses when one of its readers gives up on a damaged file
// (tests/fuzz/reproducers/OPEN names the readers found so far) is not ours to free: such leaks
// are not reported, so that the runs go on to find faults of other kinds. Leaks of memory our
// code allocates still are.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::fuzz::Init();
  return 0;
}

namespace {

const char* NameFor(std::string_view input) {
  if (input.substr(0, 3) == "ply") return "in.ply";
  if (input.substr(0, 2) == "MM") return "in.3ds";
  if (input.substr(0, 1) == "<") return "in.dae";
  return "in.stl";  // "solid" or binary
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = veltra::fuzz::WriteInput(NameFor(input), input);
  try {
    Scene scene;
    veltra::app::ImportSettings settings;
    veltra::app::ImportReport report;
    veltra::app::ImportAssimp(path, scene.Root(), settings, report);
  } catch (const veltra::app::SceneError&) {
  }
  veltra::fuzz::EndInput();
  return 0;
}
