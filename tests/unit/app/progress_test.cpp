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
  p.Progress(10, 100);
  p.Progress(30, 100);
  EXPECT_EQ(out.str(), "frame 20 (2/3): Rendering...\nframe 20 (2/3): Rendering...: 25%\n");
}

TEST(TerminalProgress, TerminalOutputRedrawsOneLineWithTheTimeLeft) {
  // A clock the test moves: the phase went from 0 to 50 % in 10 s, 10 s left.
  double now = 100.0;
  std::ostringstream out;
  {
    TerminalProgress p(
        out, ProgressStyle::Bar, [&] { return now; }, 80);
    p.SetTitle("Frame");
    p.Progress(0, 2);
    now = 110.0;
    p.Progress(1, 2);
    p.Progress(1, 2);  // unchanged: not redrawn
  }
  EXPECT_EQ(out.str(),
            "\rFrame [                              ]   0%"
            "\rFrame [===============               ]  50%  0:10 left\n");
  std::ostringstream quiet;
  TerminalProgress q(quiet, true, true);
  q.SetTitle("x");
  q.Progress(1, 2);
  q.Finish();
  EXPECT_EQ(quiet.str(), "");
}

// The titles and counts of a frame the way the renderer reports them: titles that report nothing,
// the octree build's objects counted from 0 for each pass between polls of the image lines, bands
// that switch between "Transforming vertices ..." and "Rendering..." and report the lines written
// under both, "Done." at the end.
void ReportFrame(TerminalProgress& p) {
  p.SetTitle("Preparing to render...");
  p.SetTitle(" ");
  p.SetTitle("Rendering...");
  p.SetTitle("Building Octree");
  for (int pass = 0; pass < 2; ++pass)
    for (int object = 0; object < 2; ++object) {
      p.Progress(0, 10);
      p.Progress(object, 2);
    }
  p.SetTitle("Rendering...");
  p.Progress(0, 0);
  for (int band = 0; band < 2; ++band) {
    p.SetTitle("Transforming vertices ...");
    p.Progress(band * 5, 10);
    p.SetTitle("Rendering...");
    p.Progress(band * 5 + 4, 10);
  }
  p.SetTitle(" ");
  p.SetTitle("Done.");
}

TEST(TerminalProgress, TerminalOutputShowsEachPhaseOnceAndEndsItFull) {
  std::ostringstream out;
  TerminalProgress p(
      out, ProgressStyle::Bar, [] { return 0.0; }, 80);
  p.BeginFrame(0, 1, 0);
  ReportFrame(p);
  p.EndFrame(true);
  // The bar of 30 with `filled` of it done.
  auto bar = [](int filled) {
    std::string b = "[";
    b.append(size_t(filled), '=').append(size_t(30 - filled), ' ') += "]";
    return b;
  };
  EXPECT_EQ(out.str(),
            "\rBuilding Octree " + bar(0) + "   0%" + "\rBuilding Octree " + bar(15) + "  50%" +
                "\rBuilding Octree " + bar(30) + " 100%" + "\rTransforming vertices ... " + bar(0) +
                "   0%" + "\rTransforming vertices ... " + bar(30) + " 100%" + "\rRendering... " +
                bar(12) + "  40%" + std::string(13, ' ') +  // clears the longer line
                "\rRendering... " + bar(15) +
                "  50%" +  // reported under "Transforming vertices ..."
                "\rRendering... " + bar(27) + "  90%" + "\rRendering... " + bar(30) + " 100%\n");
}

TEST(TerminalProgress, ACountShowsOnceItMovesInTheFrame) {
  // The poll of the lines written reports the last line of the frame before (8 of 12) until
  // lines of this frame are written; the octree's own count starts at 0.
  std::ostringstream out;
  TerminalProgress p(
      out, ProgressStyle::Bar, [] { return 0.0; }, 80);
  p.BeginFrame(1, 2, 1);
  p.SetTitle("Building Octree");
  for (int object = 0; object < 2; ++object) {
    p.Progress(8, 12);
    p.Progress(object, 2);
  }
  p.SetTitle("Transforming vertices ...");
  p.Progress(8, 12);
  p.SetTitle("Rendering...");
  p.Progress(3, 12);  // the first band's lines
  // With the frame's name the bars are 29 wide ("Rendering...": 30, "Transforming vertices ...":
  // 19).
  auto bar = [](int width, int filled) {
    std::string b = "[";
    b.append(size_t(filled), '=').append(size_t(width - filled), ' ') += "]";
    return b;
  };
  const std::string f = "\rframe 1 (2/2): ";
  EXPECT_EQ(out.str(), f + "Building Octree " + bar(29, 0) + "   0%" + f + "Building Octree " +
                           bar(29, 14) + "  50%" + f + "Building Octree " + bar(29, 29) + " 100%" +
                           f + "Transforming vertices ... " + bar(19, 0) + "   0%" + f +
                           "Transforming vertices ... " + bar(19, 19) + " 100%" + f +
                           "Rendering... " + bar(30, 7) + "  25%  ");
}

TEST(TerminalProgress, AfterAStopNothingMoreIsShown) {
  InterruptGuard guard;
  const std::pair<ProgressStyle, const char*> cases[] = {
      {ProgressStyle::Bar,
       "\rRendering... [                              ]   0%"
       "\rRendering... [======                        ]  20%\n"},
      {ProgressStyle::Lines, "Rendering...\n"},
      {ProgressStyle::OpenJD,
       "openjd_status: rendering frame 0 (1 of 1)\nopenjd_progress: 0\n"
       "openjd_status: Rendering...\nopenjd_progress: 20\n"}};
  for (const auto& [style, expected] : cases) {
    std::ostringstream out;
    TerminalProgress p(
        out, style, [] { return 0.0; }, 80);
    p.BeginFrame(0, 1, 0);
    p.SetTitle("Rendering...");
    p.Progress(0, 10);
    p.Progress(2, 10);
    InterruptGuard::RequestStop();
    EXPECT_EQ(p.Progress(3, 10), RENDPROG_ABORT);
    InterruptGuard::ResetStop();
    p.Progress(9, 10);    // the renderer finishing its lines
    p.SetTitle("Done.");  // and ending the frame as always
    p.EndFrame(false);
    EXPECT_EQ(out.str(), expected) << int(style);
  }
}

TEST(TerminalProgress, TheBarFitsTheTerminal) {
  // Long labels get a narrower bar, then lose the time left, then are cut.
  double now = 0.0;
  for (int columns : {40, 60, 80}) {
    std::ostringstream out;
    TerminalProgress p(
        out, ProgressStyle::Bar, [&] { return now; }, columns);
    p.BeginFrame(11, 100, 1011);
    p.SetTitle("Transforming vertices and more of that ...");
    for (int done = 0; done <= 10; ++done) {
      now = done;
      p.Progress(done, 10);
    }
    p.EndFrame(true);
    const std::string text = out.str();
    ASSERT_EQ(text.substr(text.size() - 6), " 100%\n") << text;
    std::istringstream drawings(text.substr(0, text.size() - 1));
    std::string drawing;
    std::getline(drawings, drawing, '\r');  // before the first one
    while (std::getline(drawings, drawing, '\r')) {
      EXPECT_LT(drawing.size(), size_t(columns)) << drawing;
      EXPECT_EQ(drawing.find('\n'), std::string::npos) << drawing;
    }
  }
}

TEST(TerminalProgress, OpenJDProgressNeverGoesBackAndNamesEachTitleOncePerFrame) {
  std::ostringstream out;
  TerminalProgress p(out, ProgressStyle::OpenJD);
  for (int frame = 0; frame < 2; ++frame) {
    p.BeginFrame(frame, 2, 7 + frame);
    ReportFrame(p);
    p.EndFrame(true);
  }
  p.JobDone();
  auto statuses = [](const char* frame) {
    const std::string f = std::string("openjd_status: frame ") + frame + ": ";
    return f + "Preparing to render...\n" + f + "Rendering...\n" + f + "Building Octree\n";
  };
  EXPECT_EQ(out.str(), "openjd_status: rendering frame 7 (1 of 2)\nopenjd_progress: 0\n" +
                           statuses("7 (1/2)") +
                           "openjd_progress: 25\n"  // the octree half built
                           "openjd_status: frame 7 (1/2): Transforming vertices ...\n"
                           "openjd_progress: 45\n"  // the lines, 90 % of them
                           "openjd_status: frame 7 (1/2): Done.\n"
                           "openjd_status: rendering frame 8 (2 of 2)\nopenjd_progress: 50\n" +
                           statuses("8 (2/2)") +
                           "openjd_progress: 75\n"
                           "openjd_status: frame 8 (2/2): Transforming vertices ...\n"
                           "openjd_progress: 95\n"
                           "openjd_status: frame 8 (2/2): Done.\nopenjd_progress: 100\n");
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
  EXPECT_EQ(
      out.str(),
      "openjd_status: rendering frame 7 (1 of 2)\nopenjd_progress: 0\n"
      "openjd_status: frame 7 (1/2): Rendering...\nopenjd_progress: 25\n"
      "openjd_status: rendering frame 8 (2 of 2)\nopenjd_progress: 50\nopenjd_progress: 100\n");
}

TEST(TerminalProgress, DurationsReadAsMinutesOrHours) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"}, {59.4, "0:59"}, {61, "1:01"}, {3725, "1:02:05"}, {-3, "0:00"}};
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
