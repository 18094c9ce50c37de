#include "host/image_io.h"

#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace {

// A fresh directory per test.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("veltra_image_io_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const char* name) const { return (dir / name).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

std::unique_ptr<Bitmap> Noise(int w, int h, unsigned seed) {
  BitmapInfo bi;
  bi.width = w;
  bi.height = h;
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
  const ULONG all = (1u << GBUFFER_CHANNEL_COUNT) - 1;
  bm.CreateChannels(all);
  const size_t n = bm.Pixels().size();
  for (size_t i = 0; i < n; ++i) {
    const float f = float(i);
    static_cast<float*>(bm.GetChannel(BMM_CHAN_Z))[i] = -1.5f * f - 0.125f;
    static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_MTL_ID))[i] = UBYTE(i * 7);
    static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_ID))[i] = uint16_t(i * 977);
    static_cast<float*>(bm.GetChannel(BMM_CHAN_UV))[i * 2] = f / 3.0f;
    static_cast<float*>(bm.GetChannel(BMM_CHAN_UV))[i * 2 + 1] = 1.0f - f / 7.0f;
    static_cast<ULONG*>(bm.GetChannel(BMM_CHAN_NORMAL))[i] =
        CompressNormal(Normalize(Point3(std::sin(f), std::cos(f), 0.5f)));
    static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX))[i] = MakeRealPixel(f, 0.5f, 100.0f / (f + 1));
    static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_COVERAGE))[i] = UBYTE(i * 13);
    static_cast<Color24*>(bm.GetChannel(BMM_CHAN_BG))[i] = Color24{UBYTE(i), UBYTE(255 - i), UBYTE(i * 3)};
    static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_RENDER_ID))[i] = uint16_t(65535 - i);
  }
}

void ExpectSameChannels(const Bitmap& a, const Bitmap& b) {
  ASSERT_EQ(b.ChannelsPresent(), a.ChannelsPresent());
  const size_t n = a.Pixels().size();
  for (int k = 0; k < GBUFFER_CHANNEL_COUNT; ++k) {
    const ULONG chan = 1u << k;
    const void* x = a.GetChannel(chan);
    const void* y = b.GetChannel(chan);
    ASSERT_NE(y, nullptr) << GBufferChannelName(chan);
    EXPECT_EQ(std::memcmp(x, y, n * size_t(GBufferChannelElementSize(chan))), 0) << GBufferChannelName(chan);
  }
}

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
    bm->Pixels()[0] = BMM_Color_64(257 * 46, 257 * 56, 257 * 77, 0);
    std::string err;
    ASSERT_TRUE(WritePNG(*bm, Path("rgb.png"), depth, &err, false)) << err;
    std::unique_ptr<Bitmap> back(ReadImage(Path("rgb.png"), &err));
    ASSERT_TRUE(back) << err;
    for (size_t i = 0; i < bm->Pixels().size(); ++i) {
      const BMM_Color_64 a = bm->Pixels()[i], b = back->Pixels()[i];
      const int tolerance = depth == PngDepth::Bits8 ? 128 : 0;
      EXPECT_NEAR(b.r, a.r, tolerance) << "pixel " << i;
      EXPECT_NEAR(b.g, a.g, tolerance) << "pixel " << i;
      EXPECT_NEAR(b.b, a.b, tolerance) << "pixel " << i;
      EXPECT_EQ(b.a, 65535) << "pixel " << i;
    }
  }
}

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
      ASSERT_NEAR(b[k], a[k], a[k] / 1024.0 + 1.0) << "pixel " << i << " channel " << k;
    }
  }
  ExpectSameChannels(*bm, *back);
  // The float reader sees the same colours.
  int w = 0, h = 0;
  std::vector<float> rgba;
  ASSERT_TRUE(ReadImageFloat(Path("a.exr"), w, h, rgba, &err)) << err;
  ASSERT_EQ(rgba.size(), size_t(w) * size_t(h) * 4);
  EXPECT_EQ(rgba.back(), 1.0f);
}

TEST_F(ImageFiles, FailedWritesLeaveNoFileAndNoTemporary) {
  auto bm = Noise(4, 4, 5);
  fs::create_directories(dir / "taken.png");  // the target name is a directory
  fs::create_directories(dir / "taken.exr");
  struct Case {
    const char* what;
    std::function<bool(std::string*)> write;
    std::string mentions;
  } cases[] = {
      {"png into a missing directory",
       [&](std::string* e) { return WritePNG(*bm, Path("missing/a.png"), PngDepth::Bits8, e); }, "missing"},
      {"png over a directory",
       [&](std::string* e) { return WritePNG(*bm, Path("taken.png"), PngDepth::Bits16, e); }, "taken.png"},
      {"exr into a missing directory",
       [&](std::string* e) { return WriteEXR(*bm, Path("missing/a.exr"), ExrPixel::Half, e); }, "missing"},
      {"exr over a directory",
       [&](std::string* e) { return WriteEXR(*bm, Path("taken.exr"), ExrPixel::Float, e); }, "taken.exr"},
      {"raw bytes over a directory",
       [&](std::string* e) { return WriteFileAtomic(Path("taken.png"), "x", 1, e); }, "taken.png"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(c.write(&err)) << c.what;
    EXPECT_NE(err.find(c.mentions), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"taken.exr", "taken.png"})) << c.what;
    EXPECT_TRUE(fs::is_empty(dir / "taken.png")) << c.what;
  }
  BitmapInfo empty;
  Bitmap none(empty);
  std::string err;
  EXPECT_FALSE(WritePNG(none, Path("empty.png"), PngDepth::Bits8, &err));
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(ImageFiles, WritesReplaceAnExistingFileWhole) {
  const std::string p = Path("frame.png");
  std::string err;
  ASSERT_TRUE(WriteFileAtomic(p, "old contents that are longer", 28, &err)) << err;
  auto bm = Noise(3, 3, 6);
  ASSERT_TRUE(WritePNG(*bm, p, PngDepth::Bits16, &err)) << err;
  std::unique_ptr<Bitmap> back(ReadImage(p, &err));
  ASSERT_TRUE(back) << err;
  EXPECT_TRUE(back->Pixels() == bm->Pixels());
  EXPECT_EQ(Entries(), (std::vector<std::string>{"frame.png"}));
}

TEST_F(ImageFiles, UnreadableFilesAreReportedByName) {
  {
    std::ofstream(Path("text.png")) << "not an image";
    std::ofstream(Path("text.exr")) << "not an image either";
  }
  for (const char* name : {"text.png", "text.exr", "absent.png"}) {
    std::string err;
    std::unique_ptr<Bitmap> bm(ReadImage(Path(name), &err));
    EXPECT_FALSE(bm) << name;
    EXPECT_NE(err.find(name), std::string::npos) << name << ": " << err;
  }
}

}  // namespace
