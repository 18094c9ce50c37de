// Radiance HDR files through ReadImage and ReadImageFloat: valid files decode to what stb_image
// makes of them, damaged ones are refused as damaged, by name, without reading past their end.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/image_io.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a directory named after it, emptied before and removed after, so leftovers of an
// aborted run or files of another test here cannot get in.
class RadianceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("veltra_radiance_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream closes on return, so the file is complete when the caller reads it. The returned
  // path is also what the readers' error messages begin with.
  std::string Put(const std::string& name, const Bytes& bytes) const {
    const std::string path = (dir / name).string();
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  fs::path dir;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lines in extra must bring their own newline, as in "EXPOSURE=2.0\n", since the newline after
// them forms the blank line that ends the header. The height comes before the width in the
// resolution line.
Bytes Header(int w, int h, const std::string& extra = "") {
  return Text("#?RADIANCE\n# made by hand\nFORMAT=32-bit_rle_rgbe\n" + extra + "\n-Y " +
              std::to_string(h) + " +X " + std::to_string(w) + "\n");
}

// Pixels with runs of equal channels (so the encoding below uses both runs and literals),
// exponent 0 (black) and the extreme exponents among them.
std::vector<std::array<uint8_t, 4>> Pixels(int w, int h, unsigned seed) {
  // The generator's sequence is fixed by the standard and is used without a distribution, so a
  // seed gives the same pixels everywhere. Images of different sizes with the same seed also begin
  // alike, which the damaged files below rely on.
  std::mt19937 rng(seed);
  std::vector<std::array<uint8_t, 4>> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); ++i) {
    // About one pixel in three repeats the one before, which makes runs in all four channels at
    // once.
    if (i > 0 && rng() % 3 == 0) {
      px[i] = px[i - 1];
      continue;
    }
    for (int k = 0; k < 3; ++k) px[i][k] = uint8_t(rng());
    // Exponents from 120 to 135 keep the values moderate; 128 stands for a factor of 1.
    px[i][3] = uint8_t(120 + rng() % 16);
  }
  // Needs an image of at least three pixels. The first has colour bytes but exponent 0, and must
  // still come out black.
  px[0] = {10, 20, 30, 0};
  px[1] = {255, 255, 255, 255};
  px[2] = {128, 1, 77, 1};
  return px;
}

Bytes Flat(int w, int h, unsigned seed) {
  Bytes b = Header(w, h);
  for (const auto& p : Pixels(w, h, seed)) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// New-style run-length encoding: each scanline "2 2 width", then each channel as runs (count
// above 128) and literals (count up to 128).
Bytes Rle(int w, int h, unsigned seed) {
  Bytes b = Header(w, h);
  const auto px = Pixels(w, h, seed);
  for (int y = 0; y < h; ++y) {
    // The width is stored high byte first: 300 becomes 1, 44.
    b.insert(b.end(), {2, 2, uint8_t(w >> 8), uint8_t(w & 0xff)});
    // The channels of a scanline follow one another, all red bytes first and the exponents last,
    // instead of pixel by pixel.
    for (int k = 0; k < 4; ++k) {
      auto at = [&](int x) { return px[size_t(y) * size_t(w) + size_t(x)][size_t(k)]; };
      int x = 0;
      while (x < w) {
        // At most 127, since the count is stored as 128 + run and has to fit in a byte.
        int run = 1;
        while (x + run < w && run < 127 && at(x + run) == at(x)) ++run;
        if (run >= 2) {
          b.push_back(uint8_t(128 + run));
          b.push_back(at(x));
          x += run;
          continue;
        }
        // Literals stop just before two equal neighbours, which the next round writes as a run.
        // For 5 7 9 9 9 this gives 2 5 7 and then 131 9. The last pixel of the line has no
        // neighbour to compare with and is taken as a literal.
        int lit = 1;
        while (x + lit < w && lit < 128 && !(x + lit + 1 < w && at(x + lit) == at(x + lit + 1)))
          ++lit;
        b.push_back(uint8_t(lit));
        for (int i = 0; i < lit; ++i) b.push_back(at(x + i));
        x += lit;
      }
    }
  }
  return b;
}

TEST_F(RadianceFiles, ValidFilesDecodeToWhatStbImageMakesOfThem) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"flat-narrow.hdr", Flat(5, 3, 1)},     // too narrow for run lengths
      {"flat-wide.hdr", Flat(40, 6, 2)},      // wide enough, written flat
      {"rle.hdr", Rle(40, 6, 3)},             // runs and literals
      {"rle-long-runs.hdr", Rle(300, 2, 4)},  // literals of 128 and runs of 127
      {"rle-exposure.hdr",
       [] {
         // Swaps the header for one with an exposure line. Both declare the same size, so the
         // encoded scanlines after it still fit.
         Bytes b = Rle(9, 2, 5);
         const Bytes h = Header(9, 2, "EXPOSURE=2.0\n");
         b.erase(b.begin(), b.begin() + long(Header(9, 2).size()));
         b.insert(b.begin(), h.begin(), h.end());
         return b;
       }()},
  };
  {  // written by stb_image_write (run-length encoded, with its own header lines)
    std::ifstream f(std::string(VELTRA_SOURCE_DIR) + "/tests/fuzz/corpus/image/checks.hdr",
                    std::ios::binary);
    cases.push_back({"checks.hdr", Bytes(std::istreambuf_iterator<char>(f), {})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const std::string path = Put(c.name, c.bytes);
    int sw = 0, sh = 0, comp = 0;
    // The last argument asks for four channels whatever the file holds, which matches the layout
    // of ReadImageFloat.
    float* ref = stbi_loadf_from_memory(c.bytes.data(), int(c.bytes.size()), &sw, &sh, &comp, 4);
    ASSERT_TRUE(ref) << stbi_failure_reason();
    // Copied so that the buffer can be freed before any check that might leave the test.
    const std::vector<float> want(ref, ref + size_t(sw) * size_t(sh) * 4);
    stbi_image_free(ref);
    int w = 0, h = 0;
    std::vector<float> got;
    std::string err;
    ASSERT_TRUE(ReadImageFloat(path, w, h, got, &err)) << err;
    EXPECT_EQ(w, sw);
    EXPECT_EQ(h, sh);
    // Exact equality, without tolerance. Comparing inside EXPECT_TRUE keeps a mismatch from
    // printing both images.
    EXPECT_TRUE(got == want);

    stbi_us* ref16 =
        stbi_load_16_from_memory(c.bytes.data(), int(c.bytes.size()), &sw, &sh, &comp, 4);
    ASSERT_TRUE(ref16) << stbi_failure_reason();
    std::unique_ptr<Bitmap> bm(ReadImage(path, &err));
    ASSERT_TRUE(bm) << err;
    ASSERT_EQ(bm->Pixels().size(), size_t(sw) * size_t(sh));
    // Counts the differing pixels, so a wrong image gives one failure and not one per pixel.
    size_t differ = 0;
    for (size_t i = 0; i < bm->Pixels().size(); ++i) {
      const BMM_Color_64& p = bm->Pixels()[i];
      const stbi_us* q = ref16 + i * 4;
      differ += !(p.r == q[0] && p.g == q[1] && p.b == q[2] && p.a == q[3]);
    }
    stbi_image_free(ref16);
    EXPECT_EQ(differ, 0u);
  }
}

TEST_F(RadianceFiles, DamagedFilesAreRefusedAsDamaged) {
  std::ifstream repro(std::string(VELTRA_SOURCE_DIR) +
                          "/tests/fuzz/reproducers/image/timeout-hdr-rle-scanline-at-end.hdr",
                      std::ios::binary);
  const Bytes cutAtScanline{std::istreambuf_iterator<char>(repro), {}};
  ASSERT_FALSE(cutAtScanline.empty());
  const Bytes good = Rle(12, 2, 7);
  // Offset of the first scanline. Its first four bytes are 2, 2 and the width, so the first count
  // is at +4 and the low byte of the width at +3.
  const size_t pixelsAt = Header(12, 2).size();
  Bytes zeroCount = good;
  zeroCount[pixelsAt + 4] = 0;  // the first count of the first scanline
  Bytes longRun = good;
  // 141 announces a run of 13 in a line of 12 pixels.
  longRun[pixelsAt + 4] = 128 + 13;
  Bytes longLiteral = good;
  // A count up to 128 means literals, so this is 13 of them, again one too many.
  longLiteral[pixelsAt + 4] = 13;
  Bytes wrongWidth = good;
  wrongWidth[pixelsAt + 3] = 11;
  // The first scanline as before (the pixels of both sizes start alike), then 12 flat pixels.
  Bytes secondNotRle = good;
  // Rle(12, 1, 7) without its header is exactly the first scanline of good, so this cuts right
  // behind it. The 48 bytes of 200 added next are 12 pixels of 4 bytes, which do not start with
  // the 2, 2 of an encoded scanline.
  secondNotRle.resize(pixelsAt + Rle(12, 1, 7).size() - Header(12, 1).size());
  secondNotRle.insert(secondNotRle.end(), 48, 200);
  Bytes cutFlat = Flat(5, 3, 1);
  // 15 pixels of 4 bytes take 60, so 59 are left.
  cutFlat.pop_back();
  // The text in says only has to occur somewhere in the message. The escapes \1\1\1\1 are the four
  // bytes of one pixel, so those files are wrong in their header alone. The size in huge.hdr does
  // not fit in 32 bits and has to be refused by comparing it with the file's length.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string says;
  } cases[] = {
      {"cut-at-scanline.hdr", cutAtScanline, "scanline 0 of its Radiance HDR pixels is cut off"},
      {"zero-count.hdr", zeroCount, "holds a run of length 0"},
      {"long-run.hdr", longRun, "holds a run of 13 pixels with 12 left in it"},
      {"long-literal.hdr", longLiteral, "holds 13 literal pixels with 12 left in it"},
      {"wrong-width.hdr", wrongWidth, "says it is 11 pixels wide, the image is 12"},
      {"second-not-rle.hdr", secondNotRle, "scanline 1 of its Radiance HDR pixels is not run"},
      {"cut-flat.hdr", cutFlat, "pixels end early (59 bytes for 15 flat pixels)"},
      {"no-lines.hdr", Text("#?RADIANCE"), "its first line is not"},
      {"bad-magic.hdr", Text("#?RADIANCEX\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\1\1\1\1"),
       "its first line is not"},
      {"endless-header.hdr", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), "header does not end"},
      {"xyze.hdr", Text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\1\1\1\1"),
       "no line FORMAT=32-bit_rle_rgbe"},
      {"no-resolution.hdr", Text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1"),
       "ends in the resolution line"},
      {"flipped.hdr", Text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n+Y 1 +X 1\n\1\1\1\1"),
       "resolution line \"+Y 1 +X 1\" is not of the form"},
      {"empty.hdr", Text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 5\n"),
       "it declares an empty image"},
      {"huge.hdr", Text("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 99999999999 +X 60000\n\2\2"),
       "more than the file can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put(c.name, c.bytes);
    std::string err;
    std::unique_ptr<Bitmap> bm(ReadImage(path, &err));
    EXPECT_FALSE(bm);
    EXPECT_EQ(err.rfind(path + ": damaged image file: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    int w = 0, h = 0;
    std::vector<float> rgba;
    std::string ferr;
    EXPECT_FALSE(ReadImageFloat(path, w, h, rgba, &ferr));
    // Both readers must give the same message, so a caller can't tell from it which one was used.
    EXPECT_EQ(ferr, err);
  }
  // Every cut of a valid file is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    // Rewrites the same file with the first n bytes, from an empty file up to one that lacks only
    // its last byte. Short cuts end inside the header, longer ones inside a scanline or between
    // the two.
    const std::string path = Put("cut.hdr", Bytes(good.begin(), good.begin() + long(n)));
    int w = 0, h = 0;
    std::vector<float> rgba;
    std::string err;
    EXPECT_FALSE(ReadImageFloat(path, w, h, rgba, &err)) << n << " bytes";
  }
}

}  // namespace
