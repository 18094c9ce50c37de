// Radiance RGBE (.hdr) files: the reader's own decoder, which checks every length and count in
// the file against the bytes it has left, so that a cut or damaged file is refused rather than
// read past its end or for ever. It takes what writers produce: the "#?RADIANCE" or "#?RGBE"
// line, a header with FORMAT=32-bit_rle_rgbe, the resolution line "-Y H +X W", and scanlines
// flat or run-length encoded (the new-style encoding, a channel at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::radiance {

struct Header {
  int64_t width = 0, height = 0;
  size_t pixelsAt = 0;  // offset of the first scanline
};

// Reads the header and the resolution line. On failure, why says what is wrong.
bool ReadHeader(const uint8_t* bytes, size_t size, Header& header, std::string& why);

// Decodes the scanlines the header announces into linear RGBA floats (alpha 1), top line first.
// The size must have been checked against the reader's limits. On failure, why says what is
// wrong and rgba is left empty.
bool DecodePixels(const uint8_t* bytes, size_t size, const Header& header, std::vector<float>& rgba,
                  std::string& why);

}  // namespace veltra::radiance
