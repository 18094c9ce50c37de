/*
 * Picks the writer from the file name's extension and works out the gamma values and metadata that
 * go with a frame. RendererGamma and DisplayGamma read the same setting in opposite senses: the
 * setting is an exponent, the display gamma its reciprocal, so 0.5 means a display gamma of 2.
 */
#include "output/image_output.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace veltra::app {

float RendererGamma(const OutputSettings& output) {
  if (output.gamma > 0.0f) return output.gamma;
  // With super black on and no gamma given this is 1 / 2.2, about 0.4545.
  return output.rend.superBlack ? 1.0f / kDefaultDisplayGamma : 1.0f;
}

float DisplayGamma(const OutputSettings& output) {
  return output.gamma > 0.0f ? 1.0f / output.gamma : kDefaultDisplayGamma;
}

ImageMetadata FrameMetadata(const ImageOutputOptions& options, int frame, double renderSeconds) {
  ImageMetadata m;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", renderSeconds);
  m.text = {{"Software", std::string("Veltra ") + VELTRA_VERSION},
            {"Frame", std::to_string(frame)},
            {"Source",
             options.sceneFile.empty() ? std::string("(built-in demo scene)") : options.sceneFile},
            {"RenderTime", seconds}};
  // The time of this call, so a merged frame carries the time of its merge.
  m.time = std::time(nullptr);
  return m;
}

ImageFormat FormatOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The cast matters for bytes above 127: a negative char is not a valid argument to tolower.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".exr") return ImageFormat::Exr;
  return ImageFormat::Unknown;
}

bool WriteImage(const Bitmap& bm, const std::string& path, const ImageOutputOptions& options,
                const ImageMetadata& meta, std::string* error) {
  switch (FormatOf(path)) {
    case ImageFormat::Png: {
      PngOptions png;
      png.depth = options.pngDepth;
      png.alpha = options.pngAlpha;
      // Only the PNG writer is given the display gamma.
      png.displayGamma = options.displayGamma;
      return WritePNG(bm, path, png, meta, error);
    }
    case ImageFormat::Exr:
      return WriteEXR(bm, path, options.exrPixel, meta, error);
    case ImageFormat::Unknown:
      break;
  }
  if (error) *error = path + ": unknown image type (use .png or .exr)";
  return false;
}

}  // namespace veltra::app
