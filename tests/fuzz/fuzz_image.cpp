// The texture decoders (host image I/O): OpenEXR for inputs starting with its magic number,
// Radiance HDR for inputs starting with "#?", and PNG, JPEG and the other formats the image
// reader takes by their contents for everything else. Both the bitmap reader and the float
// reader of HDR textures read each input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/bitmap.h"
#include "host/image_io.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* ext = ".png";
  if (input.substr(0, 4) == std::string_view("\x76\x2f\x31\x01", 4))
    ext = ".exr";
  else if (input.substr(0, 2) == "#?")
    ext = ".hdr";
  const std::string path = veltra::fuzz::WriteInput(std::string("in") + ext, input);
  std::string error;
  delete ReadImage(path, &error);
  int w = 0, h = 0;
  std::vector<float> rgba;
  ReadImageFloat(path, w, h, rgba, &error);
  veltra::fuzz::EndInput();
  return 0;
}
