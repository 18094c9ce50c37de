// Writing a finished frame: the file type follows the extension (.png or .exr), and the file is
// in place whole or not at all (host/image_io.h writes through a temporary and a rename).
//
// Colour: the job renders linear values unless the scene or the command line asks for a display
// gamma (then the renderer's own gamma step encodes the bitmap for it). An EXR file always holds
// linear values; a PNG file is encoded for the display gamma (2.2 unless another was asked for)
// and tagged with the gAMA chunk that says so.
#pragma once

#include <string>

#include "host/image_io.h"
#include "host/scene.h"

namespace veltra::app {

// The display gamma 8- and 16-bit files are encoded for when nothing else was asked for.
constexpr float kDefaultDisplayGamma = 2.2f;

struct ImageOutputOptions {
  PngDepth pngDepth = PngDepth::Bits8;
  ExrPixel exrPixel = ExrPixel::Half;
  bool pngAlpha = false;  // false: PNG files are RGB, opaque (the background shows)
  float displayGamma = kDefaultDisplayGamma;  // what PNG files are encoded for
  std::string sceneFile;  // named in the files' metadata (empty: the built-in demo)
};

// The exponent the renderer applies to the bitmap (the bitmap's gamma) for the job's output
// settings: the one asked for; with none, 1 (linear values, the writers encode them), or the
// default display gamma's inverse when super black is on, so that its threshold applies to the
// values the file holds, as it does with an explicit gamma.
float RendererGamma(const OutputSettings& output);
// The display gamma PNG files are encoded for: the one asked for, else the default.
float DisplayGamma(const OutputSettings& output);

// What a frame's files say about it: the software and its version, the frame, the scene file
// and the render time (the camera comes from the bitmap's RenderInfo).
ImageMetadata FrameMetadata(const ImageOutputOptions& options, int frame, double renderSeconds);

enum class ImageFormat { Unknown, Png, Exr };

// The format for a file name (case-insensitive extension).
ImageFormat FormatOf(const std::string& path);

// Writes bm to path in the format of its extension; false with a message on failure.
bool WriteImage(const Bitmap& bm, const std::string& path, const ImageOutputOptions& options,
                const ImageMetadata& meta, std::string* error);

}  // namespace veltra::app
