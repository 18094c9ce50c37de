#include "progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using veltra::app::InterruptGuard;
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

TEST(TerminalProgress, TerminalOutputRedrawsOneLine) {
  std::ostringstream out;
  {
    TerminalProgress p(out, true, false);
    p.SetTitle("Frame");
    p.Progress(1, 2);
    p.Progress(1, 2);  // unchanged: not redrawn
  }
  EXPECT_EQ(out.str(), "\rFrame [===============               ]  50%\n");
  std::ostringstream quiet;
  TerminalProgress q(quiet, true, true);
  q.SetTitle("x");
  q.Progress(1, 2);
  q.Finish();
  EXPECT_EQ(quiet.str(), "");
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
