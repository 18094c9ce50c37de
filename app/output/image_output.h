// Writing a finished frame: the file type follows the extension (.png or .exr), and the file is
// in place whole or not at all (host/image_io.h writes through a temporary and a rename).
#pragma once

#include <string>

#include "host/image_io.h"

namespace veltra::app {

struct ImageOutputOptions {
  PngDepth pngDepth = PngDepth::Bits8;
  ExrPixel exrPixel = ExrPixel::Half;
  bool pngAlpha = true;  // false: PNG files are RGB
};

enum class ImageFormat { Unknown, Png, Exr };

// The format for a file name (case-insensitive extension).
ImageFormat FormatOf(const std::string& path);

// Writes bm to path in the format of its extension; false with a message on failure.
bool WriteImage(const Bitmap& bm, const std::string& path, const ImageOutputOptions& options,
                std::string* error);

}  // namespace veltra::app
