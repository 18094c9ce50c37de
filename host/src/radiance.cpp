// Radiance RGBE decoding (radiance.h). Every byte is taken through Cursor, which knows how many
// are left: no count in the file can make the decoder read past the end or stand still.
#include "radiance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace veltra::radiance {

namespace {

// A read position over bytes owned by the caller. The position must never exceed the size, or
// Left() would wrap around to a huge count.
class Cursor {
 public:
  Cursor(const uint8_t* b, size_t n, size_t at) : b_(b), n_(n), at_(at) {}
  size_t Left() const { return n_ - at_; }
  size_t At() const { return at_; }
  // The next line without its '\n'; false when the bytes end before a '\n'.
  bool Line(std::string_view& line) {
    const void* nl = std::memchr(b_ + at_, '\n', Left());
    if (!nl) return false;
    const size_t end = size_t(static_cast<const uint8_t*>(nl) - b_);
    line = std::string_view(reinterpret_cast<const char*>(b_ + at_), end - at_);
    at_ = end + 1;
    return true;
  }
  // Does no check of its own: each caller compares count with Left() first.
  const uint8_t* Take(size_t count) {
    const uint8_t* p = b_ + at_;
    at_ += count;
    return p;
  }

 private:
  const uint8_t* b_;
  size_t n_, at_;
};

// A side of the resolution line: digits, capped at 2^31 (far above any image the reader takes;
// the reader multiplies two sides).
bool Side(std::string_view& s, int64_t& v) {
  size_t i = 0;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Capping at every digit keeps the next step in range, as 2^31 * 10 + 9 is far below the limit
    // of int64_t. Further digits are still consumed.
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t(1) << 31);
    ++i;
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  return true;
}

// '\r' counts as a space, so a resolution line ending in "\r\n" is accepted.
void SkipSpaces(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
}

// Moves s on only when the word matches; a shorter s simply does not match.
bool Expect(std::string_view& s, std::string_view word) {
  if (s.substr(0, word.size()) != word) return false;
  s.remove_prefix(word.size());
  return true;
}

// One RGBE pixel as linear floats: the mantissas scaled by 2^(exponent - 136), black for
// exponent 0.
void Convert(const uint8_t* rgbe, float* out) {
  if (rgbe[3] != 0) {
    // An exponent of 129 gives 2^-7, so a mantissa of 128 becomes 1.0.
    const float f = float(std::ldexp(1.0, int(rgbe[3]) - (128 + 8)));
    out[0] = float(rgbe[0]) * f;
    out[1] = float(rgbe[1]) * f;
    out[2] = float(rgbe[2]) * f;
  } else {
    out[0] = out[1] = out[2] = 0.0f;
  }
  out[3] = 1.0f;
}

// Is the scanline at the cursor run-length encoded: 2, 2, then its width in 15 bits.
bool IsRle(const Cursor& c, const uint8_t* bytes) {
  // Only looks ahead; the cursor stays where it is, and the caller takes the four bytes.
  if (c.Left() < 4) return false;
  const uint8_t* p = bytes + c.At();
  return p[0] == 2 && p[1] == 2 && (p[2] & 0x80) == 0;
}

}  // namespace

// Fills header only on success; on failure why holds the reason, worded to follow the file's name.
bool ReadHeader(const uint8_t* bytes, size_t size, Header& header, std::string& why) {
  Cursor c(bytes, size, 0);
  std::string_view line;
  if (!c.Line(line) || (line != "#?RADIANCE" && line != "#?RGBE")) {
    why = "its first line is not \"#?RADIANCE\" or \"#?RGBE\"";
    return false;
  }
  bool rgbe = false;
  // Lines other than FORMAT, such as EXPOSURE, are passed over, so the pixel values are not scaled
  // by them.
  for (;;) {
    if (!c.Line(line)) {
      why = "its Radiance HDR header does not end (no empty line before the resolution)";
      return false;
    }
    if (line.empty()) break;
    if (line == "FORMAT=32-bit_rle_rgbe") rgbe = true;
  }
  if (!rgbe) {
    why = "its Radiance HDR header has no line FORMAT=32-bit_rle_rgbe (only RGBE pixels are read)";
    return false;
  }
  std::string_view res;
  if (!c.Line(res)) {
    why = "its Radiance HDR file ends in the resolution line";
    return false;
  }
  int64_t h = 0, w = 0;
  std::string_view s = res;
  // "-Y 480 +X 640" gives h = 480 and w = 640. The height comes first, and other orientations are
  // refused. The comma operators run SkipSpaces, which has no result, between the tests.
  const bool ok = Expect(s, "-Y ") && Side(s, h) && (SkipSpaces(s), Expect(s, "+X ")) &&
                  Side(s, w) && (SkipSpaces(s), s.empty());
  if (!ok) {
    why = "its Radiance HDR resolution line \"" + std::string(res.substr(0, 40)) +
          "\" is not of the form \"-Y height +X width\"";
    return false;
  }
  header.width = w;
  header.height = h;
  // The pixels start right after the newline of the resolution line.
  header.pixelsAt = c.At();
  return true;
}

bool DecodePixels(const uint8_t* bytes, size_t size, const Header& header, std::vector<float>& rgba,
                  std::string& why) {
  const size_t w = size_t(header.width), h = size_t(header.height);
  Cursor c(bytes, size, header.pixelsAt);
  // The whole image is allocated from the header's sides, four floats per pixel, before any pixel
  // byte is read.
  rgba.assign(w * h * 4, 0.0f);
  // Empties rgba and gives its memory back, so a failed call leaves no half-decoded image.
  auto fail = [&](std::string what) {
    why = std::move(what);
    rgba.clear();
    rgba.shrink_to_fit();
    return false;
  };
  // Scanlines 8 to 32767 pixels wide may be run-length encoded; a file whose first scanline is
  // not is flat throughout.
  const bool rle = w >= 8 && w < 32768 && IsRle(c, bytes);
  if (!rle) {
    // Whole pixels are compared: a 2 by 2 image with 15 bytes left has 15 / 4 = 3 of its 4 and is
    // refused.
    if (c.Left() / 4 < w * h)
      return fail("its Radiance HDR pixels end early (" + std::to_string(c.Left()) + " bytes for " +
                  std::to_string(w * h) + " flat pixels)");
    const uint8_t* p = c.Take(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) Convert(p + i * 4, &rgba[i * 4]);
    return true;
  }
  // One scanline in RGBE order. The file stores all its red bytes first, then green, blue and
  // exponents, so they are gathered here before conversion.
  std::vector<uint8_t> line(w * 4);
  size_t y = 0;
  auto where = [&y] { return "scanline " + std::to_string(y) + " of its Radiance HDR pixels"; };
  for (; y < h; ++y) {
    if (c.Left() == 0) return fail(where() + " is missing (the file ends early)");
    if (!IsRle(c, bytes))
      return fail(where() + " is not run-length encoded like the ones before it");
    const uint8_t* start = c.Take(4);
    // High byte first: 2 and 128 give 2 * 256 + 128 = 640.
    const size_t len = size_t(start[2]) << 8 | start[3];
    if (len != w)
      return fail(where() + " says it is " + std::to_string(len) + " pixels wide, the image is " +
                  std::to_string(w));
    for (size_t k = 0; k < 4; ++k) {
      size_t x = 0;
      while (x < w) {
        if (c.Left() == 0) return fail(where() + " is cut off (the file ends early)");
        const unsigned count = *c.Take(1);
        const size_t left = w - x;
        // Above 128 the count is a run: 131 repeats the next byte 3 times. From 1 to 128 it is
        // that many literal bytes.
        if (count > 128) {
          const size_t run = count - 128;
          // Tested before anything is written, as a run may not spill into the next component or
          // past the end of line.
          if (run > left)
            return fail(where() + " holds a run of " + std::to_string(run) + " pixels with " +
                        std::to_string(left) + " left in it");
          if (c.Left() == 0) return fail(where() + " is cut off (the file ends early)");
          const uint8_t v = *c.Take(1);
          for (size_t i = 0; i < run; ++i) line[(x + i) * 4 + k] = v;
          x += run;
        } else {
          // A count of 0 would leave x unchanged, so the component would make no progress.
          if (count == 0) return fail(where() + " holds a run of length 0");
          if (count > left)
            return fail(where() + " holds " + std::to_string(count) + " literal pixels with " +
                        std::to_string(left) + " left in it");
          if (c.Left() < count) return fail(where() + " is cut off (the file ends early)");
          const uint8_t* p = c.Take(count);
          for (size_t i = 0; i < count; ++i) line[(x + i) * 4 + k] = p[i];
          x += count;
        }
      }
    }
    // Waits for all four components, since the exponent that scales a pixel is stored last.
    for (size_t x = 0; x < w; ++x) Convert(&line[x * 4], &rgba[(y * w + x) * 4]);
  }
  // Bytes after the last scanline are ignored.
  return true;
}

}  // namespace veltra::radiance
