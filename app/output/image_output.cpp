#include "output/image_output.h"

#include <cctype>
#include <filesystem>

namespace veltra::app {

ImageFormat FormatOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".exr") return ImageFormat::Exr;
  return ImageFormat::Unknown;
}

bool WriteImage(const Bitmap& bm, const std::string& path, const ImageOutputOptions& options,
                std::string* error) {
  switch (FormatOf(path)) {
    case ImageFormat::Png:
      return WritePNG(bm, path, options.pngDepth, error, options.pngAlpha);
    case ImageFormat::Exr:
      return WriteEXR(bm, path, options.exrPixel, error);
    case ImageFormat::Unknown:
      break;
  }
  if (error) *error = path + ": unknown image type (use .png or .exr)";
  return false;
}

}  // namespace veltra::app
