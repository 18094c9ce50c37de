/*
 * Tests how a frame is split into bands for separate rendering and how the merged result is
 * filtered. The band tests go from the "K/N" text to inclusive line ranges, first against worked
 * tables and then over many sizes. The filter test checks which pixels must stay unchanged.
 */
#include "band.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using veltra::app::BandLines;
using veltra::app::BandSpec;
using veltra::app::ParseBand;

TEST(Band, KOfN) {
  BandSpec b;
  std::string error;
  ASSERT_TRUE(ParseBand("2/4", b, &error)) << error;
  // The index counts from 1, so "1/1" is the whole frame.
  EXPECT_EQ(b.index, 2);
  EXPECT_EQ(b.count, 4);
  ASSERT_TRUE(ParseBand("1/1", b, &error)) << error;
  for (const char* bad :
       {"0/4", "5/4", "4", "/4", "2/", "-1/4", "2/4x", "a/b", "1/70000", "2 /4", ""}) {
    // 0 and 5 lie outside 1 to 4, and "1/70000" is refused for its count alone. Trailing text and
    // inner spaces are refused too.
    EXPECT_FALSE(ParseBand(bad, b, &error)) << bad;
    EXPECT_NE(error.find("--band: expected K/N"), std::string::npos) << bad << ": " << error;
  }
}

// Bands are whole runs of blockLines lines, shared out evenly, covering the frame once.
TEST(Band, LinesAreWholeRunsSharedOutEvenly) {
  // Each pair holds the first and last line, both included. 960 lines in runs of 100 make ten
  // runs, the last of 60 lines; four bands end after runs 2, 5, 7 and 10, which is 10 * k / 4
  // rounded down.
  struct Case {
    int height, block, count;
    std::vector<std::pair<int, int>> lines;
  } cases[] = {
      {960, 100, 4, {{0, 199}, {200, 499}, {500, 699}, {700, 959}}},
      {120, 25, 4, {{0, 24}, {25, 49}, {50, 74}, {75, 119}}},
      {24, 5, 5, {{0, 4}, {5, 9}, {10, 14}, {15, 19}, {20, 23}}},  // the last run is short
      {24, 100, 1, {{0, 23}}},
      {7, 1, 7, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
  };
  for (const Case& c : cases) {
    for (int k = 1; k <= c.count; ++k) {
      int from = -1, to = -1;
      BandLines(c.height, c.block, BandSpec{k, c.count}, from, to);
      EXPECT_EQ(std::make_pair(from, to), c.lines[size_t(k - 1)])
          << c.height << " lines in runs of " << c.block << ", band " << k << "/" << c.count;
      EXPECT_EQ(from % c.block, 0) << "band " << k << " does not start a run";
    }
  }
  // Any split covers every line once, in order.
  for (int height : {1, 2, 99, 100, 101, 1080})
    for (int block : {1, 7, 100})
      for (int n = 1; n <= veltra::app::BandBlocks(height, block) && n <= 12; ++n) {
        // The first line not covered yet. Each band must start exactly there, which rules out gaps
        // and overlaps, and after the last band it must equal the height. The count stays within
        // BandBlocks because a band needs at least one run.
        int next = 0;
        for (int k = 1; k <= n; ++k) {
          int from, to;
          BandLines(height, block, BandSpec{k, n}, from, to);
          EXPECT_EQ(from, next) << height << "/" << block << " band " << k << "/" << n;
          EXPECT_GE(to, from) << height << "/" << block << " band " << k << "/" << n << " is empty";
          next = to + 1;
        }
        EXPECT_EQ(next, height);
      }
}

// The merge's filter leaves what the renderer's leaves: frames of two lines or fewer, the first
// and the last line, the first and the last column.
TEST(Band, PixelSizeFilterKeepsTheFrameEdges) {
  BitmapInfo bi;
  bi.width = 5;
  bi.height = 2;
  std::unique_ptr<Bitmap> small(new Bitmap(bi));
  small->Fill(BMM_Color_64(1000, 2000, 3000, 65535));
  const BMM_Color_64 dot(9, 9, 9, 9);
  // One differing pixel gives the filter something to spread; on an even frame an unwanted pass
  // could go unnoticed.
  small->PutPixels(2, 1, 1, &dot);
  const std::vector<BMM_Color_64> before = small->Pixels();
  veltra::app::ApplyPixelSizeFilter(*small, 1.5f);
  EXPECT_TRUE(small->Pixels() == before);

  bi.height = 6;
  std::unique_ptr<Bitmap> frame(new Bitmap(bi));
  const BMM_Color_64 white(65535, 65535, 65535, 65535);
  frame->Fill(white);
  // Darkens all but a border one pixel wide.
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 4; ++x) frame->PutPixels(x, y, 1, &dot);
  veltra::app::ApplyPixelSizeFilter(*frame, 1.5f);
  BMM_Color_64 px;
  for (int x = 0; x < 5; ++x) {
    frame->GetPixels(x, 0, 1, &px);
    EXPECT_EQ(px.r, 65535) << "line 0, column " << x;
    frame->GetPixels(x, 5, 1, &px);
    EXPECT_EQ(px.r, 65535) << "line 5, column " << x;
  }
  for (int y = 1; y < 5; ++y) {
    frame->GetPixels(0, y, 1, &px);
    EXPECT_EQ(px.r, 65535) << "column 0, line " << y;
    frame->GetPixels(4, y, 1, &px);
    EXPECT_EQ(px.r, 65535) << "column 4, line " << y;
    frame->GetPixels(1, y, 1, &px);
    // Column 1 started at 9 beside a white pixel. A higher value proves that the filter ran, so
    // the unchanged edges mean something.
    EXPECT_GT(px.r, 9) << "the white border spreads into line " << y;
  }
}

}  // namespace
