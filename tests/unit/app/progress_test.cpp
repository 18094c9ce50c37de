#include "progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using veltra::app::FormatDuration;
using veltra::app::InterruptGuard;
using veltra::app::ProgressStyle;
using veltra::app::TerminalProgress;

TEST(TerminalProgress, PipedOutputGetsOneLinePerTitleAndQuarter) {
  std::ostringstream out;
  TerminalProgress p(out, false, false);
  p.SetTitle("Rendering frame 1");
  for (int line = 0; line <= 100; ++line) EXPECT_EQ(p.Progress(line, 100), RENDPROG_CONTINUE);
  p.SetTitle("Rendering frame 1");  // the same title is not repeated
  p.SetTitle(" ");                  // nor a blank one shown
  p.Progress(100, 100);
  EXPECT_EQ(out.str(),
            "Rendering frame 1\nRendering frame 1: 25%\nRendering frame 1: 50%\n"
            "Rendering frame 1: 75%\nRendering frame 1: 100%\nRendering: 100%\n");
}

TEST(TerminalProgress, PipedOutputNamesATitleAndEachQuarterOncePerFrame) {
  // The octree build reports every object from 0 again under "Building Octree".
  std::ostringstream out;
  TerminalProgress p(out, ProgressStyle::Lines);
  p.SetTitle("Building Octree");
  for (int pass = 0; pass < 3; ++pass)
    for (int done : {0, 1, 2}) p.Progress(done, 4);
  p.Progress(4, 4);
  // Bands go back and forth between two titles; each is named once.
  p.SetTitle("Rendering...");
  p.Progress(1, 4);
  p.SetTitle("Building Octree");
  p.SetTitle("Rendering...");
  p.Progress(1, 4);
  p.Progress(2, 4);
  EXPECT_EQ(out.str(),
            "Building Octree\nBuilding Octree: 25%\nBuilding Octree: 50%\nBuilding Octree: 100%\n"
            "Rendering...\nRendering...: 25%\nRendering...: 50%\n");
}

TEST(TerminalProgress, SeveralFramesNameTheFrameOnEveryLine) {
  std::ostringstream out;
  TerminalProgress p(out, ProgressStyle::Lines);
  p.BeginFrame(1, 3, 20);
  p.SetTitle("Rendering...");
  p.Progress(30, 100);
  EXPECT_EQ(out.str(), "frame 20 (2/3): Rendering...\nframe 20 (2/3): Rendering...: 25%\n");
}

TEST(TerminalProgress, TerminalOutputRedrawsOneLineWithTheTimeLeft) {
  // A clock the test moves: 10 s in, half of the job done, 10 s left.
  double now = 100.0;
  std::ostringstream out;
  {
    TerminalProgress p(out, ProgressStyle::Bar, [&] { return now; });
    p.SetTitle("Frame");
    now = 110.0;
    p.Progress(1, 2);
    p.Progress(1, 2);  // unchanged: not redrawn
    p.SetTitle("Done");  // a shorter line after a longer one ends the old line first
  }
  EXPECT_EQ(out.str(), "\rFrame [===============               ]  50%  0:10 left\n");
  std::ostringstream quiet;
  TerminalProgress q(quiet, true, true);
  q.SetTitle("x");
  q.Progress(1, 2);
  q.Finish();
  EXPECT_EQ(quiet.str(), "");
}

TEST(TerminalProgress, OpenJDLinesReportTheWholeJob) {
  std::ostringstream out;
  TerminalProgress p(out, ProgressStyle::OpenJD);
  p.BeginFrame(0, 2, 7);
  p.SetTitle("Rendering...");
  p.Progress(50, 100);
  p.Progress(51, 100);  // still 25 % of the job: not repeated
  p.BeginFrame(1, 2, 8);
  p.JobDone();
  EXPECT_EQ(out.str(),
            "openjd_status: rendering frame 7 (1 of 2)\nopenjd_progress: 0\n"
            "openjd_status: frame 7 (1/2): Rendering...\nopenjd_progress: 25\n"
            "openjd_status: rendering frame 8 (2 of 2)\nopenjd_progress: 50\nopenjd_progress: 100\n");
}

TEST(TerminalProgress, DurationsReadAsMinutesOrHours) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"}, {59.4, "0:59"}, {61, "1:01"}, {3725, "1:02:05"}, {-3, "0:00"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(FormatDuration(s), text) << s;
}

TEST(TerminalProgress, AnInterruptAnswersStop) {
  InterruptGuard guard;
  std::ostringstream out;
  TerminalProgress p(out, false, true);
  EXPECT_EQ(p.Progress(0, 10), RENDPROG_CONTINUE);
  InterruptGuard::RequestStop();
  EXPECT_EQ(p.Progress(1, 10), RENDPROG_ABORT);
  InterruptGuard::ResetStop();
  EXPECT_EQ(p.Progress(2, 10), RENDPROG_CONTINUE);
}

}  // namespace
