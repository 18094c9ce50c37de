// Image files: PNG (8 or 16 bits per channel, with or without alpha) and OpenEXR (half or float,
// with the G-buffer channels as named channels) written; PNG, JPEG, BMP, TGA, Radiance HDR and
// OpenEXR read (textures, read-back).
//
// Writers write to a new temporary file beside the target (created exclusively, never through
// a link planted at its name) and rename it into place, so a failure never leaves a half-written
// image or replaces the old one; on failure they return false with a message that names the
// target and the reason: "cannot write out/a.png: Permission denied".
//
// Colour. A bitmap holds its pixels as the renderer wrote them: linear values raised to the
// bitmap's gamma (Bitmap::Gamma, 1 for linear). An OpenEXR file always holds the linear values
// (the bitmap's gamma is undone, on all four channels as the renderer applied it); a PNG file is
// encoded for the display gamma its options name and says so in its gAMA chunk.
//
// Depth. The bitmap's Z channel holds the host's camera-space z (negative in front of the eye,
// -1e30 where nothing was hit, 1e30 where no line was rendered); the EXR's Z holds the positive
// distance along the camera's view axis that compositors expect, and FLT_MAX (the largest float)
// where nothing was hit. Reading an EXR back into a bitmap turns it into the host's convention
// again.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/bitmap.h"

enum class PngDepth { Bits8, Bits16 };
enum class ExrPixel { Half, Float };

// What a written file says about itself besides its pixels: text entries (PNG tEXt chunks, EXR
// string attributes, keys as given) and the time of the render (PNG tIME; EXR capDate and
// utcOffset). The camera of the render comes from the bitmap's RenderInfo when the renderer
// attached one (EXR worldToCamera and worldToNDC; PNG text "Camera" and "Projection").
struct ImageMetadata {
  std::vector<std::pair<std::string, std::string>> text;
  std::time_t time = 0;  // 0: none
};

struct PngOptions {
  PngDepth depth = PngDepth::Bits8;
  // RGBA, or RGB without the alpha channel (the colour of a background pixel then shows
  // instead of transparency).
  bool alpha = true;
  // The display gamma the file is encoded for (its gAMA chunk holds 1 / displayGamma): red,
  // green and blue become linear^(1 / displayGamma); alpha is written as the bitmap holds it.
  // 0: the values as the bitmap holds them (encoded for the inverse of the bitmap's gamma).
  float displayGamma = 0.0f;
};

bool WritePNG(const Bitmap& bm, const std::string& path, const PngOptions& options,
              const ImageMetadata& meta, std::string* error);
bool WritePNG(const Bitmap& bm, const std::string& path, PngDepth depth, std::string* error,
              bool alpha = true);
// The PNG file's bytes in memory (a preview sent over the network, say); false with a message.
bool EncodePNG(const Bitmap& bm, const PngOptions& options, const ImageMetadata& meta,
               std::vector<uint8_t>& bytes, std::string* error);

// RGBA plus every G-buffer channel present in the bitmap: Z, MaterialID, NodeID, UV.U, UV.V,
// N.X/N.Y/N.Z, RealPixel.R/G/B, Coverage, Background.R/G/B, RenderID. Colour channels use the
// chosen pixel type; ids are UINT; the other channels are FLOAT (coverage and background as
// 0..1 fractions of their bytes).
bool WriteEXR(const Bitmap& bm, const std::string& path, ExrPixel pixel, const ImageMetadata& meta,
              std::string* error);
bool WriteEXR(const Bitmap& bm, const std::string& path, ExrPixel pixel, std::string* error);

// Reads an image into a new bitmap (16-bit channels, the file's values as they are); the type
// is told by the file's first bytes, not by its name (a TGA, which has no signature, only with
// the extension .tga). EXR G-buffer channels named as above are read back into the bitmap's
// channels. Null with a message on failure: "PATH: no such file", "PATH: damaged image file:
// <what is wrong>", or one that says the image is larger than its file can hold.
Bitmap* ReadImage(const std::string& path, std::string* error);

// Linear float pixels of an image file (for HDR textures): RGBA per pixel, top line first.
bool ReadImageFloat(const std::string& path, int& width, int& height, std::vector<float>& rgba,
                    std::string* error);

// The metadata of a PNG or EXR file as text, for tools: PNG "gAMA" (the file gamma, like
// 0.45455), "sRGB" (the rendering intent), "tIME" (YYYY-MM-DD hh:mm:ss) and every text chunk by
// its key; EXR every attribute of the header whose type has a text form (strings, numbers,
// vectors, matrices as 16 numbers row by row, rationals).
bool ReadImageMetadata(const std::string& path,
                       std::vector<std::pair<std::string, std::string>>& entries,
                       std::string* error);

// Writes bytes to path through a temporary file and rename.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error);

// A file being written: a new temporary beside the target, renamed into place by Commit. Until
// then the temporary is listed for RemovePendingOutputFiles; a file not committed is removed
// when the object goes.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary: ".NAME.<random>.tmp" in the target's directory, with O_CREAT |
  // O_EXCL, so neither an existing file nor a link at that name is ever opened.
  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t size, std::string* error);
  // Closes the temporary and renames it to the target.
  bool Commit(std::string* error);
  // Removes the temporary (Commit then fails).
  void Discard();

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  const std::string& TempPath() const { return tmp_; }
  // "cannot write PATH: <reason>" for the target, from errno or a reason text.
  std::string Failure(int err) const;
  std::string Failure(const std::string& reason) const;

 private:
  std::string path_, tmp_;
  int fd_ = -1;
  int slot_ = -1;
};

// Removes every temporary file an OutputFile of this process has open (the files being
// written). Async-signal-safe: for a signal handler that ends the process during a write.
void RemovePendingOutputFiles();

// For tests: where the random part of the temporaries' names comes from (null: random), so a
// test can plant a file or a link at the name a write will try first.
void SetTemporaryNameSource(std::function<std::string()> source);

// Whether a file can be written at path (checked before a long render): its directory exists
// and takes a new file, and path is not a directory. False with "cannot write PATH: <reason>".
bool CheckOutputWritable(const std::string& path, std::string* error);

// Makes the output directory dir with its parents; true when it is a directory afterwards, also
// when another process made it at the same moment (the tasks of a farm job share their output
// directory). False with "cannot create the output directory DIR: <reason>".
bool MakeOutputDirectory(const std::string& dir, std::string* error);
