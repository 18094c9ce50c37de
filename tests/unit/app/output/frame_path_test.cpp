/*
 * Checks how an output name becomes a file path: a frame number is put into it, its extension
 * picks the image format, and environment variables in it are expanded. Each test calls one
 * function directly and compares its result with expected values. Only the last touches
 * process-wide state, the environment, which it prepares before its calls.
 */
#include "output/frame_path.h"

#include <gtest/gtest.h>

#include "output/image_output.h"

namespace {

using veltra::app::FramePath;

TEST(FramePath, TokensTakeTheFrameNumber) {
  struct Case {
    const char* pattern;
    // The token's width is a minimum: 12345 keeps all five digits, and a minus sign takes one
    // place, so -3 in four places gives -003.
    int frame;
    // When true, a pattern with no token gets the frame before its extension, padded to four
    // digits, so frames do not share one path. A token is replaced either way.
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
    EXPECT_EQ(FramePath(c.pattern, c.frame, c.several), c.path)
        << c.pattern << " frame " << c.frame;
}

TEST(ImageOutput, FormatFollowsTheExtension) {
  using veltra::app::FormatOf;
  using veltra::app::ImageFormat;
  EXPECT_EQ(FormatOf("a.png"), ImageFormat::Png);
  // Case does not matter, and the dot in the directory name is not mistaken for the extension's.
  EXPECT_EQ(FormatOf("dir.x/A.PNG"), ImageFormat::Png);
  EXPECT_EQ(FormatOf("a.exr"), ImageFormat::Exr);
  EXPECT_EQ(FormatOf("a.jpg"), ImageFormat::Unknown);
  EXPECT_EQ(FormatOf("png"), ImageFormat::Unknown);
}

}  // namespace

namespace {

// A variable off the list is refused even when it is set or has a default, as ${HOME:-/tmp} shows.
// An unclosed ${ stays as plain text.
TEST(ExpandOutputName, OnlyTheListedVariablesExpandAndNoValueIsShown) {
  setenv("SLURM_ARRAY_TASK_ID", "17", 1);
  setenv("VELTRA_OUTPUT_SECRET_FOR_TEST", "s3cr3t", 1);
  // Must be unset, or the default "out" and the "is not set" error would not be reached.
  unsetenv("VELTRA_OUTPUT_DIR");
  struct Case {
    const char* name;
    const char* out;    // null: refused
    const char* error;  // the message when refused
  } cases[] = {
      {"shots/t${SLURM_ARRAY_TASK_ID}.####.exr", "shots/t17.####.exr", nullptr},
      {"${VELTRA_OUTPUT_DIR:-out}/a.png", "out/a.png", nullptr},
      {"plain/${not a variable.png", "plain/${not a variable.png", nullptr},
      {"${VELTRA_OUTPUT_DIR}/a.png", nullptr,
       "environment variable VELTRA_OUTPUT_DIR is not set (write ${VELTRA_OUTPUT_DIR:-default} for "
       "a default)"},
      {"${VELTRA_OUTPUT_SECRET_FOR_TEST}/a.png", nullptr,
       "${VELTRA_OUTPUT_SECRET_FOR_TEST} is not a variable an output name may use "
       "(VELTRA_OUTPUT_DIR, "
       "SLURM_JOB_ID, SLURM_ARRAY_JOB_ID, SLURM_ARRAY_TASK_ID)"},
      {"${HOME:-/tmp}/.profile.png", nullptr,
       "${HOME} is not a variable an output name may use (VELTRA_OUTPUT_DIR, SLURM_JOB_ID, "
       "SLURM_ARRAY_JOB_ID, "
       "SLURM_ARRAY_TASK_ID)"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    const bool ok = veltra::app::ExpandOutputName(c.name, out, &error);
    // A null out doubles as the expected failure, so the table needs no separate flag.
    EXPECT_EQ(ok, c.out != nullptr) << c.name;
    if (c.out) {
      EXPECT_EQ(out, c.out) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_EQ(error.find("s3cr3t"), std::string::npos);
    }
  }
  // The checks above are EXPECTs, which do not return on failure, so this cleanup still runs.
  unsetenv("SLURM_ARRAY_TASK_ID");
  unsetenv("VELTRA_OUTPUT_SECRET_FOR_TEST");
}

}  // namespace
