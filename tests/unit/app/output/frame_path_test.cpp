#include "output/frame_path.h"

#include <gtest/gtest.h>

#include "output/image_output.h"

namespace {

using veltra::app::FramePath;

TEST(FramePath, TokensTakeTheFrameNumber) {
  struct Case {
    const char* pattern;
    int frame;
    bool several;
    const char* path;
  } cases[] = {
      {"out.png", 7, false, "out.png"},
      {"out.png", 7, true, "out.0007.png"},
      {"shots/a.exr", 12345, true, "shots/a.12345.exr"},
      {"f.#.png", 3, true, "f.3.png"},
      {"f_####.png", 42, false, "f_0042.png"},
      {"#/f###.png", 5, true, "5/f005.png"},  // every run
      {"f.%04d.exr", 9, true, "f.0009.exr"},
      {"f%d.exr", 120, true, "f120.exr"},
      {"f.####.png", -3, true, "f.-003.png"},
      {"100%.png", 1, true, "100%.0001.png"},  // a lone % is not a token
  };
  for (const Case& c : cases)
    EXPECT_EQ(FramePath(c.pattern, c.frame, c.several), c.path) << c.pattern << " frame " << c.frame;
}

TEST(ImageOutput, FormatFollowsTheExtension) {
  using veltra::app::FormatOf;
  using veltra::app::ImageFormat;
  EXPECT_EQ(FormatOf("a.png"), ImageFormat::Png);
  EXPECT_EQ(FormatOf("dir.x/A.PNG"), ImageFormat::Png);
  EXPECT_EQ(FormatOf("a.exr"), ImageFormat::Exr);
  EXPECT_EQ(FormatOf("a.jpg"), ImageFormat::Unknown);
  EXPECT_EQ(FormatOf("png"), ImageFormat::Unknown);
}

}  // namespace
