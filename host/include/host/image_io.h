// Image files: PNG (8 or 16 bits per channel, with alpha), JPEG (read) and OpenEXR (half or
// float, with the G-buffer channels as named channels).
//
// Writers write to a temporary file beside the target and rename it into place, so a failure
// never leaves a half-written image; on failure they return false with a message.
#pragma once

#include <string>
#include <vector>

#include "host/bitmap.h"

enum class PngDepth { Bits8, Bits16 };
enum class ExrPixel { Half, Float };

// RGBA, or RGB without the alpha channel when alpha is false (the colour of a background pixel
// then shows instead of transparency).
bool WritePNG(const Bitmap& bm, const std::string& path, PngDepth depth, std::string* error,
              bool alpha = true);
// RGBA plus every G-buffer channel present in the bitmap: Z, MaterialID, NodeID, UV.U, UV.V,
// N.X/N.Y/N.Z, RealPixel.R/G/B, Coverage, Background.R/G/B, RenderID. Colour channels use the
// chosen pixel type; ids are UINT; the other channels are FLOAT (coverage and background as
// 0..1 fractions of their bytes).
bool WriteEXR(const Bitmap& bm, const std::string& path, ExrPixel pixel, std::string* error);

// Reads PNG, JPEG or OpenEXR into a new bitmap (16-bit channels); EXR G-buffer channels named as
// above are read back into the bitmap's channels. Null with a message on failure.
Bitmap* ReadImage(const std::string& path, std::string* error);

// Linear float pixels of an image file (for HDR textures): RGBA per pixel, top line first.
bool ReadImageFloat(const std::string& path, int& width, int& height, std::vector<float>& rgba,
                    std::string* error);

// Writes bytes to path through a temporary file and rename.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error);
