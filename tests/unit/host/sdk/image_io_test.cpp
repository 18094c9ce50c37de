/*
 * Writes small generated bitmaps as PNG or EXR into a directory of the running test's own, reads
 * them back and compares pixels, G-buffer channels, gamma and metadata with the source bitmap. The
 * failure tests check both the error text and the directory listing, because a refused write must
 * leave no target and no temporary behind. Hand-built damaged files go through the bitmap reader
 * and the float reader, which must give the same message. The lower-level output path (open,
 * write, commit, bulk removal, temporary names) is also driven directly, to produce states a plain
 * write would not reach.
 */
#include "host/image_io.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A fresh directory per test.
class ImageFiles : public ::testing::Test {
 protected:
  // The directory is named after the running test, and clearing it first drops anything left by a
  // run that ended before TearDown.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("veltra_image_io_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const char* name) const { return (dir / name).string(); }
  // Lists the top level only, directories and dot files included, so a leftover temporary shows up
  // but the contents of a subdirectory do not. The names are sorted because directory iteration
  // has no defined order and the tests compare against literal lists.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

// The same seed restarts the same random sequence. The four draws of a pixel are constructor
// arguments, whose evaluation order C++ leaves open, so compare with the returned bitmap and not
// with stored numbers. The bitmap needs at least one pixel for front() and back().
std::unique_ptr<Bitmap> Noise(int w, int h, unsigned seed) {
  BitmapInfo bi;
  bi.width = w;
  bi.height = h;
  // 1.25 is exact in binary, so a test can compare the aspect read back with plain equality.
  bi.aspect = 1.25f;
  auto bm = std::make_unique<Bitmap>(bi);
  std::mt19937 rng(seed);
  for (BMM_Color_64& p : bm->Pixels())
    p = BMM_Color_64(uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng()));
  // Corners at the extremes.
  bm->Pixels().front() = BMM_Color_64(0, 0, 0, 0);
  bm->Pixels().back() = BMM_Color_64(65535, 65535, 65535, 65535);
  return bm;
}

// Fills every G-buffer channel with values each channel's encoding keeps exactly.
void FillChannels(Bitmap& bm) {
  // One bit per channel, counted from bit 0; ExpectSameChannels walks the same bits.
  const ULONG all = (1u << GBUFFER_CHANNEL_COUNT) - 1;
  bm.CreateChannels(all);
  const size_t n = bm.Pixels().size();
  for (size_t i = 0; i < n; ++i) {
    const float f = float(i);
    // Depths are negative, as the host's camera looks down -z; EXR files hold them as positive
    // distances, so the sign is flipped on the way out and again on the way in. The values -0.125,
    // -1.625, -3.125 and so on are exact floats.
    static_cast<float*>(bm.GetChannel(BMM_CHAN_Z))[i] = -1.5f * f - 0.125f;
    static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_MTL_ID))[i] = UBYTE(i * 7);
    static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_ID))[i] = uint16_t(i * 977);
    // UV takes two floats per pixel: u at 2i and v at 2i + 1.
    static_cast<float*>(bm.GetChannel(BMM_CHAN_UV))[i * 2] = f / 3.0f;
    static_cast<float*>(bm.GetChannel(BMM_CHAN_UV))[i * 2 + 1] = 1.0f - f / 7.0f;
    // The normal is already packed into one 32-bit word here, so any loss from packing comes
    // before the comparison and the word itself must survive the file.
    static_cast<ULONG*>(bm.GetChannel(BMM_CHAN_NORMAL))[i] =
        CompressNormal(Normalize(Point3(std::sin(f), std::cos(f), 0.5f)));
    // Dividing by f + 1 keeps pixel 0 finite: the last argument runs 100, 50, 33.3 and on down.
    static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX))[i] =
        MakeRealPixel(f, 0.5f, 100.0f / (f + 1));
    // The cast wraps for larger indices: pixel 29 gives 377, stored as 121.
    static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_COVERAGE))[i] = UBYTE(i * 13);
    static_cast<Color24*>(bm.GetChannel(BMM_CHAN_BG))[i] =
        Color24{UBYTE(i), UBYTE(255 - i), UBYTE(i * 3)};
    static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_RENDER_ID))[i] = uint16_t(65535 - i);
  }
}

// Compares bytes, not values, so even a changed sign of zero counts as a difference. Both bitmaps
// must have the same size, and a must hold every channel, since x goes to memcmp without a null
// check. A failed ASSERT leaves only this helper; the calling test carries on.
void ExpectSameChannels(const Bitmap& a, const Bitmap& b) {
  ASSERT_EQ(b.ChannelsPresent(), a.ChannelsPresent());
  const size_t n = a.Pixels().size();
  for (int k = 0; k < GBUFFER_CHANNEL_COUNT; ++k) {
    const ULONG chan = 1u << k;
    const void* x = a.GetChannel(chan);
    const void* y = b.GetChannel(chan);
    ASSERT_NE(y, nullptr) << GBufferChannelName(chan);
    EXPECT_EQ(std::memcmp(x, y, n * size_t(GBufferChannelElementSize(chan))), 0)
        << GBufferChannelName(chan);
  }
}

// The unequal sides, 13 and 7, would expose a swap of width and height.
TEST_F(ImageFiles, Png16BitReadsBackExactly) {
  auto bm = Noise(13, 7, 1);
  std::string err;
  ASSERT_TRUE(WritePNG(*bm, Path("a.png"), PngDepth::Bits16, &err)) << err;
  std::unique_ptr<Bitmap> back(ReadImage(Path("a.png"), &err));
  ASSERT_TRUE(back) << err;
  ASSERT_EQ(back->Width(), 13);
  ASSERT_EQ(back->Height(), 7);
  EXPECT_TRUE(back->Pixels() == bm->Pixels());
}

TEST_F(ImageFiles, Png8BitReadsBackTheNearestLevel) {
  auto bm = Noise(9, 4, 2);
  std::string err;
  ASSERT_TRUE(WritePNG(*bm, Path("a.png"), PngDepth::Bits8, &err)) << err;
  std::unique_ptr<Bitmap> back(ReadImage(Path("a.png"), &err));
  ASSERT_TRUE(back) << err;
  // An 8-bit level n stands for n * 257 in 16 bits, so 255 becomes 65535. For example 1000 / 257
  // is 3.89, which rounds to level 4 and reads back as 1028. Ties cannot occur, because 257 is
  // odd.
  auto level = [](uint16_t v) { return uint16_t(std::lround(v / 257.0) * 257); };
  for (size_t i = 0; i < bm->Pixels().size(); ++i) {
    const BMM_Color_64 a = bm->Pixels()[i], b = back->Pixels()[i];
    ASSERT_EQ(b, BMM_Color_64(level(a.r), level(a.g), level(a.b), level(a.a))) << "pixel " << i;
  }
}

TEST_F(ImageFiles, PngWithoutAlphaKeepsTheColoursOfTransparentPixels) {
  // A background pixel (alpha 0) keeps its colour; the file has no alpha, which reads as opaque.
  for (const PngDepth depth : {PngDepth::Bits8, PngDepth::Bits16}) {
    auto bm = Noise(5, 3, 4);
    // Multiples of 257 are exact 8-bit levels, so this colour can survive both depths unchanged.
    // Alpha 0 would wipe it out if the writer multiplied colour by alpha.
    bm->Pixels()[0] = BMM_Color_64(257 * 46, 257 * 56, 257 * 77, 0);
    std::string err;
    ASSERT_TRUE(WritePNG(*bm, Path("rgb.png"), depth, &err, false)) << err;
    std::unique_ptr<Bitmap> back(ReadImage(Path("rgb.png"), &err));
    ASSERT_TRUE(back) << err;
    for (size_t i = 0; i < bm->Pixels().size(); ++i) {
      const BMM_Color_64 a = bm->Pixels()[i], b = back->Pixels()[i];
      // Levels lie 257 apart, so the nearest one is at most 128 away; 16 bits must match exactly.
      const int tolerance = depth == PngDepth::Bits8 ? 128 : 0;
      EXPECT_NEAR(b.r, a.r, tolerance) << "pixel " << i;
      EXPECT_NEAR(b.g, a.g, tolerance) << "pixel " << i;
      EXPECT_NEAR(b.b, a.b, tolerance) << "pixel " << i;
      EXPECT_EQ(b.a, 65535) << "pixel " << i;
    }
  }
}

// A float's 24-bit mantissa has room for any 16-bit colour value, so the pixels are compared for
// equality and not within a tolerance.
TEST_F(ImageFiles, ExrFloatKeepsColoursAndEveryChannel) {
  auto bm = Noise(6, 5, 3);
  FillChannels(*bm);
  std::string err;
  ASSERT_TRUE(WriteEXR(*bm, Path("a.exr"), ExrPixel::Float, &err)) << err;
  std::unique_ptr<Bitmap> back(ReadImage(Path("a.exr"), &err));
  ASSERT_TRUE(back) << err;
  EXPECT_TRUE(back->Pixels() == bm->Pixels());
  EXPECT_EQ(back->Aspect(), 1.25f);
  ExpectSameChannels(*bm, *back);
}

TEST_F(ImageFiles, ExrHalfKeepsColoursToHalfPrecisionAndChannelsExactly) {
  auto bm = Noise(6, 5, 4);
  FillChannels(*bm);
  std::string err;
  ASSERT_TRUE(WriteEXR(*bm, Path("a.exr"), ExrPixel::Half, &err)) << err;
  std::unique_ptr<Bitmap> back(ReadImage(Path("a.exr"), &err));
  ASSERT_TRUE(back) << err;
  for (size_t i = 0; i < bm->Pixels().size(); ++i) {
    const uint16_t* a = &bm->Pixels()[i].r;
    const uint16_t* b = &back->Pixels()[i].r;
    for (int k = 0; k < 4; ++k) {
      // The 16-bit value after a trip through half: within half's 11-bit mantissa.
      const float expected = float(half(a[k] / 65535.0f)) * 65535.0f;
      ASSERT_NEAR(b[k], expected, 1.0) << "pixel " << i << " channel " << k;
      // Checks against the source value without relying on the conversion above. The share of
      // 1/1024 covers half's rounding and the extra 1 covers the return to an integer: for 40000
      // the limit is about 40.
      ASSERT_NEAR(b[k], a[k], a[k] / 1024.0 + 1.0) << "pixel " << i << " channel " << k;
    }
  }
  ExpectSameChannels(*bm, *back);
  // The float reader sees the same colours.
  int w = 0, h = 0;
  std::vector<float> rgba;
  ASSERT_TRUE(ReadImageFloat(Path("a.exr"), w, h, rgba, &err)) << err;
  ASSERT_EQ(rgba.size(), size_t(w) * size_t(h) * 4);
  // The last float is the alpha of the last pixel, which Noise sets to 65535; that is 1.0, which
  // half holds exactly.
  EXPECT_EQ(rgba.back(), 1.0f);
}

TEST_F(ImageFiles, FailedWritesLeaveNoFileAndNoTemporary) {
  auto bm = Noise(4, 4, 5);
  fs::create_directories(dir / "taken.png");  // the target name is a directory
  fs::create_directories(dir / "taken.exr");
  // Each case pairs a write that must fail with text its error has to contain, so the user can
  // tell which path was refused.
  struct Case {
    const char* what;
    std::function<bool(std::string*)> write;
    std::string mentions;
  } cases[] = {
      {"png into a missing directory",
       [&](std::string* e) { return WritePNG(*bm, Path("missing/a.png"), PngDepth::Bits8, e); },
       "missing"},
      {"png over a directory",
       [&](std::string* e) { return WritePNG(*bm, Path("taken.png"), PngDepth::Bits16, e); },
       "taken.png"},
      {"exr into a missing directory",
       [&](std::string* e) { return WriteEXR(*bm, Path("missing/a.exr"), ExrPixel::Half, e); },
       "missing"},
      {"exr over a directory",
       [&](std::string* e) { return WriteEXR(*bm, Path("taken.exr"), ExrPixel::Float, e); },
       "taken.exr"},
      {"raw bytes over a directory",
       [&](std::string* e) { return WriteFileAtomic(Path("taken.png"), "x", 1, e); }, "taken.png"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(c.write(&err)) << c.what;
    EXPECT_NE(err.find(c.mentions), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(err.find(".tmp"), std::string::npos)
        << c.what << ": the message names the target: " << err;
    // The listing must be the same two directories after each case; a temporary left by one
    // failure would also show here.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"taken.exr", "taken.png"})) << c.what;
    // Moving a file into the directory instead of onto it would leave something inside.
    EXPECT_TRUE(fs::is_empty(dir / "taken.png")) << c.what;
  }
  // A bitmap built from a BitmapInfo with no size set is refused too, and the two directories stay
  // the only entries.
  BitmapInfo empty;
  Bitmap none(empty);
  std::string err;
  EXPECT_FALSE(WritePNG(none, Path("empty.png"), PngDepth::Bits8, &err));
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(ImageFiles, OutputDirectoriesMadeAtTheSameMomentAllSucceed) {
  // The tasks of one farm job make their shared output directory at once: whoever comes second
  // finds it made, which is no failure (it used to say "cannot create ...: Success").
  for (int round = 0; round < 20; ++round) {
    // Each round uses a new four-level path, so the threads race to make every level and not just
    // the last.
    const std::string target = Path(("r" + std::to_string(round) + "/a/b/c").c_str());
    std::vector<std::thread> makers;
    // Both vectors get their full size before any thread starts, so no element moves while a
    // thread writes to it.
    std::vector<std::string> why(12);
    // The flags are ints because vector<bool> packs several into one byte, and threads setting
    // neighbouring flags would then race.
    std::vector<int> ok(12, 0);
    for (int i = 0; i < 12; ++i)
      makers.emplace_back([&, i] { ok[size_t(i)] = MakeOutputDirectory(target, &why[size_t(i)]); });
    // The results may only be read once every thread has been joined.
    for (std::thread& t : makers) t.join();
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(ok[size_t(i)]) << why[size_t(i)];
  }
  // A file in the way is named, with the reason.
  std::ofstream(Path("plain")) << "x";
  std::string why;
  EXPECT_FALSE(MakeOutputDirectory(Path("plain"), &why));
  EXPECT_NE(why.find("cannot create the output directory " + Path("plain") + ": "),
            std::string::npos);
  // "Success" is the system's text for error number 0, so finding it would mean the real reason
  // was lost before the message was built.
  EXPECT_EQ(why.find("Success"), std::string::npos) << why;
  EXPECT_FALSE(MakeOutputDirectory(Path("plain/below"), &why));
  EXPECT_EQ(why.find("Success"), std::string::npos) << why;
}

TEST_F(ImageFiles, WritesReplaceAnExistingFileWhole) {
  const std::string p = Path("frame.png");
  std::string err;
  // 28 is the length of the text without its terminating null.
  ASSERT_TRUE(WriteFileAtomic(p, "old contents that are longer", 28, &err)) << err;
  auto bm = Noise(3, 3, 6);
  ASSERT_TRUE(WritePNG(*bm, p, PngDepth::Bits16, &err)) << err;
  std::unique_ptr<Bitmap> back(ReadImage(p, &err));
  ASSERT_TRUE(back) << err;
  EXPECT_TRUE(back->Pixels() == bm->Pixels());
  // A single entry shows that the temporary took the target's name and did not stay beside it.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"frame.png"}));
}

TEST_F(ImageFiles, UnreadableFilesAreReportedByName) {
  {
    std::ofstream(Path("text.png")) << "not an image";
    std::ofstream(Path("text.exr")) << "not an image either";
  }
  // Covers wrong contents under two extensions, and a file that was never created.
  for (const char* name : {"text.png", "text.exr", "absent.png"}) {
    std::string err;
    std::unique_ptr<Bitmap> bm(ReadImage(Path(name), &err));
    EXPECT_FALSE(bm) << name;
    EXPECT_NE(err.find(name), std::string::npos) << name << ": " << err;
  }
}

// Turns the entry list into a map so tests can look up keys in any order; of two entries with the
// same key the first is kept. Looking up a missing key with [] yields an empty string, so the
// comparison fails instead of crashing. EXPECT is used because ASSERT cannot be used in a function
// that returns a value.
std::map<std::string, std::string> Metadata(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string err;
  EXPECT_TRUE(ReadImageMetadata(path, entries, &err)) << err;
  return std::map<std::string, std::string>(entries.begin(), entries.end());
}

// A 2 x 2 bitmap of one grey. The gamma does not change the values stored; it tells the writers
// how they are already encoded: 1 for linear, 1 / 2.2 for values raised to that power.
std::unique_ptr<Bitmap> Flat(uint16_t v, uint16_t a, float gamma) {
  BitmapInfo bi;
  bi.width = 2;
  bi.height = 2;
  bi.gamma = gamma;
  auto bm = std::make_unique<Bitmap>(bi);
  bm->Fill(BMM_Color_64(v, v, v, a));
  return bm;
}

TEST_F(ImageFiles, PngIsEncodedForItsDisplayGammaAndSaysSo) {
  const uint16_t half16 = 32768;  // a linear 0.5 (or 0.5 after the renderer's gamma step)
  const double linear = half16 / 65535.0;
  // The writer applies only the encoding still missing. Linear 0.5 for display gamma 2.2 becomes
  // 0.5^(1/2.2), about 0.73, while a bitmap already encoded for 2.2 keeps its 0.5. A display gamma
  // of 0 means no conversion, and gAMA then reports the bitmap's own gamma. The expected strings
  // are 1 / 2.2 and 1 / 1.8 to the five decimals PNG stores.
  struct Case {
    const char* what;
    float bitmapGamma, displayGamma;
    double expected;  // the colour the file holds, 0..1
    const char* gAMA;
  } cases[] = {
      {"linear bitmap, display gamma 2.2", 1.0f, 2.2f, std::pow(linear, 1 / 2.2), "0.45455"},
      {"bitmap the renderer encoded for 2.2", 1 / 2.2f, 2.2f, linear, "0.45455"},
      {"linear bitmap, display gamma 1.8", 1.0f, 1.8f, std::pow(linear, 1 / 1.8), "0.55556"},
      {"linear bitmap written as it is", 1.0f, 0.0f, linear, "1"},
      {"encoded bitmap written as it is", 1 / 2.2f, 0.0f, linear, "0.45455"},
  };
  for (const Case& c : cases) {
    for (const PngDepth depth : {PngDepth::Bits8, PngDepth::Bits16}) {
      auto bm = Flat(half16, half16, c.bitmapGamma);
      PngOptions o;
      o.depth = depth;
      o.alpha = true;
      o.displayGamma = c.displayGamma;
      std::string err;
      ASSERT_TRUE(WritePNG(*bm, Path("g.png"), o, ImageMetadata(), &err)) << err;
      std::unique_ptr<Bitmap> back(ReadImage(Path("g.png"), &err));
      ASSERT_TRUE(back) << err;
      // Half a step of the depth is the largest error rounding to the nearest level can make; the
      // added 1e-9 absorbs floating-point noise.
      const double tolerance = depth == PngDepth::Bits8 ? 0.5 / 255 : 0.5 / 65535;
      EXPECT_NEAR(back->Pixels()[0].r / 65535.0, c.expected, tolerance + 1e-9) << c.what;
      // Alpha is written as the bitmap holds it.
      EXPECT_NEAR(back->Pixels()[0].a / 65535.0, linear, tolerance + 1e-9) << c.what;
      EXPECT_EQ(Metadata(Path("g.png"))["gAMA"], c.gAMA) << c.what;
    }
  }
}

TEST_F(ImageFiles, ExrHoldsLinearValuesWhateverTheBitmapGamma) {
  // The renderer raised every channel, alpha included, to 1 / 2.2: the file has them back.
  auto bm = Flat(40000, 50000, 1 / 2.2f);
  std::string err;
  ASSERT_TRUE(WriteEXR(*bm, Path("l.exr"), ExrPixel::Float, &err)) << err;
  int w = 0, h = 0;
  std::vector<float> rgba;
  ASSERT_TRUE(ReadImageFloat(Path("l.exr"), w, h, rgba, &err)) << err;
  // Raising to 2.2 undoes the stored 1 / 2.2: 40000 / 65535 is 0.610, which becomes about 0.338.
  // Alpha goes the same way, from 0.763 to about 0.551.
  EXPECT_NEAR(rgba[0], std::pow(40000 / 65535.0, 2.2), 1e-6);
  EXPECT_NEAR(rgba[3], std::pow(50000 / 65535.0, 2.2), 1e-6);
}

TEST_F(ImageFiles, ExrDepthIsThePositiveDistanceAlongTheViewAxis) {
  auto bm = Flat(0, 0, 1.0f);
  bm->CreateChannels(BMM_CHAN_Z);
  auto* z = static_cast<float*>(bm->GetChannel(BMM_CHAN_Z));
  z[0] = -150.0f;
  z[1] = -212.5f;
  z[2] = -1e30f;  // nothing hit
  z[3] = 1e30f;   // a line not rendered
  std::string err;
  ASSERT_TRUE(WriteEXR(*bm, Path("z.exr"), ExrPixel::Half, &err)) << err;
  Imf::InputFile file(Path("z.exr").c_str());
  // Depth stays 32-bit float although the colours were asked for as half.
  ASSERT_EQ(file.header().channels().findChannel("Z")->type, Imf::FLOAT);
  std::vector<float> depth(4);
  Imf::FrameBuffer fb;
  // The strides are in bytes: one float to the next pixel, and two floats to the next row of this
  // 2-pixel-wide image.
  fb.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(depth.data()), sizeof(float),
                            2 * sizeof(float)));
  file.setFrameBuffer(fb);
  file.readPixels(0, 1);
  EXPECT_EQ(depth, (std::vector<float>{150.0f, 212.5f, FLT_MAX, FLT_MAX}));
  // Read back into a bitmap, the depth is the host's again.
  std::unique_ptr<Bitmap> back(ReadImage(Path("z.exr"), &err));
  ASSERT_TRUE(back) << err;
  const auto* bz = static_cast<const float*>(back->GetChannel(BMM_CHAN_Z));
  // Both markers became FLT_MAX in the file, so they cannot be told apart any more and both return
  // as -1e30.
  EXPECT_EQ(std::vector<float>(bz, bz + 4), (std::vector<float>{-150.0f, -212.5f, -1e30f, -1e30f}));
}

TEST_F(ImageFiles, MetadataAndTheCameraAreWrittenToBothFormats) {
  auto bm = Flat(1000, 65535, 1.0f);
  RenderInfo* ri = bm->AllocRenderInfo();
  ri->projType = 0;
  ri->kx = -2.0f;  // the renderer's raster projection: x' = xc + kx x / z, y' = yc + ky y / z
  ri->ky = 2.0f;
  ri->xc = 1.0f;
  ri->yc = 1.0f;
  ri->worldToCam[0].SetTrans(Point3(0, 0, -10));  // the camera 10 units up the world's z
  ImageMetadata meta;
  meta.text = {{"Software", "Veltra 1.2.3"}, {"Frame", "7"}};
  // Seconds since the start of 1970, which had 365 days.
  meta.time = 86400 * 365;  // 1971-01-01
  std::string err;
  ASSERT_TRUE(WritePNG(*bm, Path("m.png"), PngOptions(), meta, &err)) << err;
  ASSERT_TRUE(WriteEXR(*bm, Path("m.exr"), ExrPixel::Half, meta, &err)) << err;
  std::map<std::string, std::string> png = Metadata(Path("m.png")), exr = Metadata(Path("m.exr"));
  EXPECT_EQ(png["Software"], "Veltra 1.2.3");
  EXPECT_EQ(png["Frame"], "7");
  EXPECT_EQ(png["tIME"], "1971-01-01 00:00:00");
  EXPECT_EQ(exr["Software"], "Veltra 1.2.3");
  EXPECT_EQ(exr["Frame"], "7");
  EXPECT_EQ(exr["capDate"].substr(0, 4), "1971");
  EXPECT_TRUE(exr.count("utcOffset"));
  // worldToCamera looks down +z (the host's camera down -z): the world's origin lies 10 in
  // front of the camera, at the centre of the image in NDC.
  const std::string w2c = "1 0 0 0 0 1 0 0 0 0 -1 0 0 0 10 1";
  EXPECT_EQ(exr["worldToCamera"], w2c);
  EXPECT_EQ(png["Camera"], w2c);
  // The same projection goes into both formats, under a different key in each.
  EXPECT_EQ(exr["worldToNDC"], png["Projection"]);
  std::istringstream in(exr["worldToNDC"]);
  float m[4][4];
  for (auto& row : m)
    for (float& v : row) in >> v;
  // Multiplies the point as a row vector by worldToNDC and divides by w, giving image coordinates
  // from 0 to 1.
  auto ndc = [&](float x, float y, float zw) {
    const float p[4] = {x, y, zw, 1};
    float q[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) q[c] += p[r] * m[r][c];
    EXPECT_GT(q[3], 0.0f) << "w is the distance in front of the camera";
    return std::make_pair(q[0] / q[3], q[1] / q[3]);
  };
  EXPECT_EQ(ndc(0, 0, 0), std::make_pair(0.5f, 0.5f));
  // One unit right at 10 in front: x' = 1 + (-2)(1)/(-10) = 1.2 of 2 pixels.
  EXPECT_NEAR(ndc(1, 0, 0).first, 0.6f, 1e-6);
  // In y the same step gives y' = 1 + (2)(1)/(-10) = 0.8 of 2 pixels, or 0.4.
  EXPECT_NEAR(ndc(0, 1, 0).second, 0.4f, 1e-6);
}

TEST_F(ImageFiles, ALinkAtTheTemporaryNameIsNotFollowed) {
  const std::string victim = Path("victim.txt");
  std::ofstream(victim) << "precious";
  // The first name a write tries is taken by a link to the victim, the second by a file.
  fs::create_symlink(victim, dir / ".out.png.first.tmp");
  std::ofstream(Path(".out.png.second.tmp")) << "someone else's";
  std::vector<std::string> names = {"first", "second", "third"};
  size_t next = 0;
  // Each call hands out the next name, and further calls repeat "third", so the index stays in
  // range while next still counts every request.
  SetTemporaryNameSource([&] { return names[std::min(next++, names.size() - 1)]; });
  auto bm = Noise(3, 3, 9);
  std::string err;
  const bool written = WritePNG(*bm, Path("out.png"), PngDepth::Bits8, &err);
  // Taken out before the first ASSERT, which may leave the test: the lambda refers to locals that
  // would be gone when a later write asked it for a name.
  SetTemporaryNameSource(nullptr);
  ASSERT_TRUE(written) << err;
  EXPECT_EQ(next, 3u) << "the write moved on past the names already taken";
  std::stringstream victimNow, otherNow;
  victimNow << std::ifstream(victim).rdbuf();
  otherNow << std::ifstream(Path(".out.png.second.tmp")).rdbuf();
  EXPECT_EQ(victimNow.str(), "precious");
  EXPECT_EQ(otherNow.str(), "someone else's");
  // The link must still be a link: neither written through, nor deleted, nor replaced.
  EXPECT_TRUE(fs::is_symlink(dir / ".out.png.first.tmp"));
  std::unique_ptr<Bitmap> back(ReadImage(Path("out.png"), &err));
  EXPECT_TRUE(back) << err;
}

TEST_F(ImageFiles, ARenameOntoADirectorySaysSo) {
  OutputFile f;
  std::string err;
  // Opening succeeds because nothing has the target's name yet; the conflict first appears at
  // Commit.
  ASSERT_TRUE(f.Open(Path("late.png"), &err)) << err;
  ASSERT_TRUE(f.Write("x", 1, &err)) << err;
  // The inner directory makes the target non-empty, so it cannot be swapped for the file as an
  // empty one might be.
  fs::create_directories(dir / "late.png" / "inside");  // appears while the file is written
  EXPECT_FALSE(f.Commit(&err));
  EXPECT_EQ(err, "cannot write " + Path("late.png") + ": it is a directory");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"late.png"}));
}

TEST_F(ImageFiles, PendingTemporariesCanBeRemovedAtOnce) {
  // What the second Ctrl-C does before the process ends in the middle of a write.
  OutputFile a, b;
  std::string err;
  ASSERT_TRUE(a.Open(Path("a.exr"), &err)) << err;
  ASSERT_TRUE(b.Open(Path("b.png"), &err)) << err;
  ASSERT_TRUE(a.Write("part", 4, &err)) << err;
  // Both entries are temporaries; neither target exists before its Commit.
  EXPECT_EQ(Entries().size(), 2u);
  RemovePendingOutputFiles();
  EXPECT_TRUE(Entries().empty());
  // With its temporary gone, Commit has nothing to move into place and must report that rather
  // than create an empty target.
  EXPECT_FALSE(a.Commit(&err));
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("cannot write " + Path("a.exr") + ": ", 0), 0u) << err;
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ImageFiles, AWritableOutputIsFoundBeforeTheWrite) {
  std::string err;
  EXPECT_TRUE(CheckOutputWritable(Path("new.png"), &err)) << err;
  EXPECT_TRUE(Entries().empty()) << "the check leaves nothing behind";
  fs::create_directories(dir / "d.exr");
  EXPECT_FALSE(CheckOutputWritable(Path("d.exr"), &err));
  EXPECT_EQ(err, "cannot write " + Path("d.exr") + ": it is a directory");
  EXPECT_FALSE(CheckOutputWritable(Path("none/x.png"), &err));
  EXPECT_EQ(err, "cannot write " + Path("none/x.png") + ": its directory " + Path("none") +
                     " does not exist");
}

// The CRC-32 of PNG chunks.
uint32_t crc32Of(const std::vector<uint8_t>& bytes) {
  // Starting from all ones and inverting at the end are part of the checksum PNG prescribes.
  uint32_t c = 0xffffffffu;
  for (uint8_t b : bytes) {
    c ^= b;
    // Works through the byte lowest bit first. 0u - (c & 1u) is all ones when the bit falling out
    // is 1 and zero otherwise, so the polynomial is mixed in only for a 1 bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

// Bytes of a file.
void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(ImageFiles, DamagedImagesAreReportedAsDamaged) {
  // A good PNG to cut and break.
  auto bm = Noise(16, 16, 11);
  std::string err;
  ASSERT_TRUE(WritePNG(*bm, Path("good.png"), PngDepth::Bits8, &err)) << err;
  const std::vector<uint8_t> good = Bytes(Path("good.png"));
  std::vector<uint8_t> badCrc = good;
  badCrc[40] ^= 0xff;  // inside the image data
  // A TGA header that declares 841 x 65441 pixels, with 6 bytes of pixels.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x49, 0x03, 0xa1, 0xff, 24, 0};
  // Adds six bytes to the 18-byte header, enough for two 24-bit pixels. The header's sizes are
  // little-endian: 0x49 0x03 is 841 and 0xa1 0xff is 65441.
  tga.resize(24, 7);
  // A PNG header (signature and IHDR) that declares 60000 x 60000 pixels, and no data.
  std::vector<uint8_t> bigPng(good.begin(), good.begin() + 33);
  // IHDR holds the width at bytes 16 to 19 and the height at 20 to 23, high byte first: 0xea60 is
  // 60000.
  bigPng[16] = 0, bigPng[17] = 0, bigPng[18] = 0xea, bigPng[19] = 0x60;
  bigPng[20] = 0, bigPng[21] = 0, bigPng[22] = 0xea, bigPng[23] = 0x60;
  // The checksum covers the chunk's type and its 13 data bytes, 12 to 28, but not its length. It
  // is recomputed so that the declared size is what gets the file refused, not a bad checksum.
  const uint32_t crc =
      uint32_t(crc32Of(std::vector<uint8_t>(bigPng.begin() + 12, bigPng.begin() + 29)));
  bigPng[29] = uint8_t(crc >> 24), bigPng[30] = uint8_t(crc >> 16), bigPng[31] = uint8_t(crc >> 8),
  bigPng[32] = uint8_t(crc);
  // Sides of 3200171710 (their product overflows 64 bits).
  std::vector<uint8_t> hugePng = bigPng;
  // 0xbebebebe is 3200171710. Its square is about 1.02e19, above the signed 64-bit limit of about
  // 9.22e18, so a careless size check could see a wrapped, harmless-looking product.
  for (size_t at : {16, 20}) {
    hugePng[at] = 0xbe, hugePng[at + 1] = 0xbe, hugePng[at + 2] = 0xbe, hugePng[at + 3] = 0xbe;
  }
  const uint32_t hugeCrc =
      uint32_t(crc32Of(std::vector<uint8_t>(hugePng.begin() + 12, hugePng.begin() + 29)));
  hugePng[29] = uint8_t(hugeCrc >> 24), hugePng[30] = uint8_t(hugeCrc >> 16),
  hugePng[31] = uint8_t(hugeCrc >> 8), hugePng[32] = uint8_t(hugeCrc);
  // A BMP header that declares 30000 x 30000 pixels of 24 bits.
  std::vector<uint8_t> bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40;
  // BMP sizes are little-endian: 0x30 0x75 is 0x7530, or 30000.
  bmp[18] = 0x30, bmp[19] = 0x75, bmp[22] = 0x30, bmp[23] = 0x75, bmp[26] = 1, bmp[28] = 24;
  // The same TGA bytes appear under two names with two messages: the format has no signature at
  // its start, so the .tga name decides whether they are taken for a TGA header.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string says;
  } cases[] = {
      {"tga-in-disguise.png", tga, "its contents are not of an image type the reader knows"},
      {"huge.tga", tga, "its TGA header declares 841 x 65441 pixels, more than the file can hold"},
      {"huge.png", bigPng,
       "its PNG header declares 60000 x 60000 pixels, more than the file can hold"},
      {"overflowing.png", hugePng,
       "its PNG header declares 3200171710 x 3200171710 pixels, more than the file can hold"},
      {"huge.bmp", bmp,
       "its BMP header declares 30000 x 30000 pixels, more than the file can hold"},
      {"cut.png", std::vector<uint8_t>(good.begin(), good.begin() + 60), "damaged image file: "},
      {"crc.png", badCrc, "damaged image file: "},
      {"cut.jpg", {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0}, "damaged image file: "},
      {"cut.exr", {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 'c'}, "damaged image file: "},
      {"empty.png", {}, "its contents are not of an image type the reader knows"},
      {"gif.png",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},
       "its image type is not one the reader takes"},
  };
  for (const Case& c : cases) {
    Put(Path(c.name), c.bytes);
    std::unique_ptr<Bitmap> img(ReadImage(Path(c.name), &err));
    EXPECT_FALSE(img) << c.name;
    EXPECT_EQ(err.rfind(Path(c.name) + ": ", 0), 0u) << c.name << ": " << err;
    EXPECT_NE(err.find("damaged image file: "), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    int w = 0, h = 0;
    std::vector<float> rgba;
    std::string ferr;
    EXPECT_FALSE(ReadImageFloat(Path(c.name), w, h, rgba, &ferr)) << c.name;
    // Both readers must explain a damaged file in the same words.
    EXPECT_EQ(ferr, err) << c.name;
  }
}

// Choosing a decoder by extension would fail on both files. The 16-bit PNG and the float EXR keep
// each colour exactly, so equality also shows that the right decoder ran.
TEST_F(ImageFiles, EachTypeIsReadByItsContentsNotItsName) {
  auto bm = Noise(5, 4, 12);
  std::string err;
  ASSERT_TRUE(WritePNG(*bm, Path("png-named.jpg"), PngDepth::Bits16, &err)) << err;
  ASSERT_TRUE(WriteEXR(*bm, Path("exr-named.png"), ExrPixel::Float, &err)) << err;
  for (const char* name : {"png-named.jpg", "exr-named.png"}) {
    std::unique_ptr<Bitmap> back(ReadImage(Path(name), &err));
    ASSERT_TRUE(back) << name << ": " << err;
    EXPECT_TRUE(back->Pixels() == bm->Pixels()) << name;
  }
}

}  // namespace
