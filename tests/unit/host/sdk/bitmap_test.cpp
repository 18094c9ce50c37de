/*
 * Checks the host's bitmap layer from the stored formats up to whole images. The packed pixel and
 * normal formats are tested by round trips: encode, decode, compare within the format's step, then
 * encode again and expect the same bits. The video limit is run over a table of colours, standards
 * and methods. The bitmap tests write and read lines that run past the edges and expect clipping.
 * The default video standard is shared state, which the limit test sets and puts back to 0.
 */
#include "host/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

TEST(GBuffer, ChannelElementSizesAndNames) {
  struct Case {
    ULONG chan;
    int size;
    const char* name;
  } cases[] = {
      {BMM_CHAN_Z, 4, "z"},
      {BMM_CHAN_MTL_ID, 1, "mtl"},
      {BMM_CHAN_NODE_ID, 2, "node"},
      {BMM_CHAN_UV, 8, "uv"},
      {BMM_CHAN_NORMAL, 4, "normal"},
      {BMM_CHAN_REALPIX, 4, "realpix"},
      {BMM_CHAN_COVERAGE, 1, "coverage"},
      {BMM_CHAN_BG, 3, "bg"},
      {BMM_CHAN_NODE_RENDER_ID, 2, "renderid"},
  };
  ULONG all = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(GBufferChannelElementSize(c.chan), c.size) << c.name;
    EXPECT_STREQ(GBufferChannelName(c.chan), c.name);
    all |= c.chan;
  }
  // A mask of two channels has no single element size, so the answer is 0 and not 4 + 8.
  EXPECT_EQ(GBufferChannelElementSize(BMM_CHAN_Z | BMM_CHAN_UV), 0) << "one channel at a time";

  BitmapInfo bi;
  bi.width = 5;
  bi.height = 3;
  Bitmap bm(bi);
  EXPECT_EQ(bm.GetChannel(BMM_CHAN_Z), nullptr);
  bm.SetChannelsRequired(all);
  // The second call asks for channels that partly exist already; the answer still names all of
  // them.
  EXPECT_EQ(bm.CreateChannels(BMM_CHAN_Z | BMM_CHAN_BG), BMM_CHAN_Z | BMM_CHAN_BG);
  EXPECT_EQ(bm.CreateChannels(all), all);
  for (const Case& c : cases) {
    auto* data = static_cast<const uint8_t*>(bm.GetChannel(c.chan));
    ASSERT_NE(data, nullptr) << c.name;
    // 15 is the 5 x 3 pixels, so uv, at 8 bytes each, has 120 bytes to check. New channels must
    // start zeroed.
    for (int i = 0; i < 15 * c.size; ++i) ASSERT_EQ(data[i], 0) << c.name << " byte " << i;
  }
  EXPECT_EQ(bm.ChannelsRequired(), all);
}

TEST(RealPixel, RoundTripKeepsEightBitsOfTheLargestChannel) {
  const float cases[][3] = {{1, 1, 1},           {0.5f, 0.25f, 0.125f}, {100, 3, 0},
                            {1e-20f, 0, 2e-20f}, {3e5f, 1, 0.5f},       {0.001f, 0.9f, 0.3f},
                            {255.5f, 255, 254}};
  for (const auto& c : cases) {
    const RealPixel rp = MakeRealPixel(c[0], c[1], c[2]);
    float r, g, b;
    ExpandRealPixel(rp, r, g, b);
    const float m = std::max(c[0], std::max(c[1], c[2]));
    // The error is measured against the largest channel, not each channel's own value. For {100,
    // 3, 0} the tolerance is 100 / 128, about 0.78, and it applies to the 3 as well.
    const float tolerance = m / 128.0f;
    EXPECT_NEAR(r, c[0], tolerance) << c[0] << "," << c[1] << "," << c[2];
    EXPECT_NEAR(g, c[1], tolerance) << c[0] << "," << c[1] << "," << c[2];
    EXPECT_NEAR(b, c[2], tolerance) << c[0] << "," << c[1] << "," << c[2];
    // Expanding must not give more than went in; rounding up could.
    EXPECT_LE(r, c[0]) << "mantissas truncate";
    // Stable: a real pixel made from its own expansion is the same.
    const RealPixel again = MakeRealPixel(r, g, b);
    EXPECT_EQ(std::memcmp(&again, &rp, sizeof rp), 0) << c[0] << "," << c[1] << "," << c[2];
  }
  // Exact values: powers of two and black.
  float r, g, b;
  ExpandRealPixel(MakeRealPixel(1, 0.5f, 0.25f), r, g, b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(g, 0.5f);
  EXPECT_EQ(b, 0.25f);
  // Zero, negative and NaN channels all count as black, which is stored with exponent 0.
  const RealPixel black = MakeRealPixel(0, -5, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(black.e, 0);
  ExpandRealPixel(black, r, g, b);
  EXPECT_EQ(r + g + b, 0.0f);
  // Out of range: saturates instead of wrapping.
  const RealPixel hot = MakeRealPixel(std::numeric_limits<float>::infinity(), 1, 0);
  EXPECT_EQ(hot.e, 255);
  EXPECT_EQ(hot.r, 255);
  ExpandRealPixel(hot, r, g, b);
  // The exact value is left open; it is enough that infinity comes back as something huge and not
  // as a small wrapped number.
  EXPECT_GT(r, 1e37f);
}

TEST(CompressNormal, AxesAndTheFarCornerAreExact) {
  // The values -1, 0 and 1 must survive exactly, so axis-aligned normals do not drift. The zero
  // vector is kept too and is not normalised.
  const Point3 exact[] = {{-1, -1, -1}, {1, 1, 1}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}};
  for (const Point3& n : exact) {
    const Point3 back = DeCompressNormal(CompressNormal(n));
    EXPECT_EQ(back, n) << n.x << "," << n.y << "," << n.z;
  }
  // Components outside -1..1 clamp.
  EXPECT_EQ(DeCompressNormal(CompressNormal(Point3(3, -7, 0))), Point3(1, -1, 0));
}

TEST(CompressNormal, RoundTripsWithinOneLevel) {
  // The fixed seed repeats the same normals on each run, so the index in a failure message can be
  // found again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < 2000; ++i) {
    const Point3 n = Normalize(Point3(u(rng), u(rng), u(rng)));
    const Point3 back = DeCompressNormal(CompressNormal(n));
    // Half a step of 1/511 is about 0.00098. Cutting off instead of rounding to the nearest step
    // could miss by a whole step and would fail here.
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], n[k], 0.5f / 511.0f + 1e-6f) << "normal " << i;
    // Every decoded normal compresses to the same word.
    ASSERT_EQ(CompressNormal(back), CompressNormal(n)) << "normal " << i;
  }
}

// The luminance of a 16-bit colour (the video check keeps it under saturation scaling).
double Luma(const uint16_t c[3]) { return (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 65535.0; }

// Runs 5 colours through 2 standards (0 NTSC, 1 PAL) and 3 methods. HotLimit changes the colour in
// place and answers 1 when it had to, 0 when the colour was legal and stays as it was.
TEST(HotLimit, LegalColoursStayAndHotOnesAreMadeLegal) {
  struct Case {
    uint16_t rgb[3];
    bool hotNtsc, hotPal;
  } cases[] = {
      {{32768, 32768, 32768}, false, false},  // grey
      {{65535, 0, 0}, false, false},          // pure red is inside both limits
      {{65535, 65535, 0}, true, true},        // full yellow
      {{0, 65535, 65535}, true, true},        // full cyan
      {{65535, 65535, 19660}, true, false},   // light yellow: too hot for NTSC only
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int standard = 0; standard < 2; ++standard) {
      const bool hot = standard == 0 ? cases[i].hotNtsc : cases[i].hotPal;
      for (int method = 0; method < 3; ++method) {
        // A new copy for each combination, since HotLimit overwrites its argument.
        uint16_t c[3] = {cases[i].rgb[0], cases[i].rgb[1], cases[i].rgb[2]};
        const std::string what = "case " + std::to_string(i) + " standard " +
                                 std::to_string(standard) + " method " + std::to_string(method);
        ASSERT_EQ(HotLimit(c, method, standard), hot ? 1 : 0) << what;
        if (!hot) {
          EXPECT_TRUE(c[0] == cases[i].rgb[0] && c[1] == cases[i].rgb[1] && c[2] == cases[i].rgb[2])
              << what;
          continue;
        }
        // Feeding the result back in must change nothing; a result that was still hot would answer
        // 1.
        uint16_t again[3] = {c[0], c[1], c[2]};
        EXPECT_EQ(HotLimit(again, method, standard), 0) << what << ": the result is legal";
        if (method == 0) {
          // Method 0 marks a hot pixel by turning it black.
          EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0) << what;
        } else if (method == 1) {
          // Luminance scaling darkens the colour keeping its hue: channel ratios stay.
          EXPECT_LT(Luma(c), Luma(cases[i].rgb)) << what;
          // Ratios are compared by cross multiplication because full yellow and full cyan have a
          // zero channel to divide by. The tolerance allows about one level of rounding in each of
          // the two products, which are scaled by up to 65535.
          for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(double(c[k]) * cases[i].rgb[(k + 1) % 3],
                        double(c[(k + 1) % 3]) * cases[i].rgb[k], 65535.0 * 2)
                << what;
        } else {
          // Saturation scaling keeps the luminance and moves towards grey.
          EXPECT_NEAR(Luma(c), Luma(cases[i].rgb), 1e-4) << what;
          // The distance between the largest and smallest channel stands for saturation: 65535 -
          // 19660 = 45875 for light yellow, 0 for a grey.
          const int spreadBefore = std::max({cases[i].rgb[0], cases[i].rgb[1], cases[i].rgb[2]}) -
                                   std::min({cases[i].rgb[0], cases[i].rgb[1], cases[i].rgb[2]});
          EXPECT_LT(std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}), spreadBefore)
              << what;
        }
      }
    }
  }
  // Without a standard the job's choice applies.
  uint16_t lightYellow[3] = {65535, 65535, 19660};
  // The PAL call has to come first. It finds the colour legal and leaves it alone, while the NTSC
  // call rewrites it, so in the other order PAL would be tested on a colour already made legal.
  SetHotLimitStandard(1);
  EXPECT_EQ(HotLimit(lightYellow, 1), 0);
  SetHotLimitStandard(0);
  EXPECT_EQ(HotLimit(lightYellow, 1), 1);
}

TEST(Bitmap, LineWritesClipToTheImage) {
  BitmapInfo bi;
  bi.width = 4;
  bi.height = 2;
  Bitmap bm(bi);
  const BMM_Color_64 px[6] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3},
                              {4, 4, 4, 4}, {5, 5, 5, 5}, {6, 6, 6, 6}};
  EXPECT_EQ(bm.PutPixels(-2, 1, 6, px), 1);  // columns -2..3: the first two fall off
  EXPECT_EQ(bm.PutPixels(0, 2, 4, px), 0);   // no line 2
  BMM_Color_64 line[5];
  // Reading from column -1 shifts by one: line[0] lies outside and reads as the default pixel,
  // line[1] is column 0, which took px[2], and line[4] is column 3, which took px[5].
  EXPECT_EQ(bm.GetPixels(-1, 1, 5, line), 1);
  EXPECT_EQ(line[0], BMM_Color_64());
  EXPECT_EQ(line[1], px[2]);
  EXPECT_EQ(line[4], px[5]);
  EXPECT_EQ(bm.Pixels()[0], BMM_Color_64()) << "line 0 untouched";
  bm.Fill(BMM_Color_64(9, 9, 9, 9));
  BitmapInfo small;
  small.width = 2;
  small.height = 3;
  Bitmap copy(small);
  copy.CopyImage(&bm);
  EXPECT_EQ(copy.Pixels()[3], BMM_Color_64(9, 9, 9, 9));
  EXPECT_EQ(copy.Pixels()[5], BMM_Color_64()) << "beyond the source stays";
  // A BitmapInfo without a size set gives no bitmap.
  EXPECT_EQ(TheManager()->Create(BitmapInfo()), nullptr);
}

}  // namespace
