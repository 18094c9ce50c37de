// Progress of a job, and Ctrl-C (or SIGTERM) as the user's "stop".
//
// Styles: Bar (a terminal): one line redrawn in place with the renderer's title, a bar, the
// percentage and the time left; Lines (a file or a pipe): one line per title and per quarter, so
// logs stay readable; OpenJD: "openjd_progress: <percent of the job>" and "openjd_status: <text>"
// lines for render farms; None. With several frames every line names the frame.
// The first Ctrl-C makes Progress answer RENDPROG_ABORT (the renderer stops the frame and the
// job ends with "stopped by the user"); a second one ends the process at once.
#pragma once

#include <functional>
#include <ostream>
#include <map>
#include <string>

#include "host/render.h"

namespace veltra::app {

enum class ProgressStyle { Bar, Lines, OpenJD, None };

class TerminalProgress : public RendProgressCallback {
 public:
  // now: seconds on a steady clock (tests pass their own).
  TerminalProgress(std::ostream& out, ProgressStyle style, std::function<double()> now = nullptr);
  // tty: Bar, else Lines; quiet: None (the interrupt still stops the job).
  TerminalProgress(std::ostream& out, bool tty, bool quiet);
  ~TerminalProgress() override;
  // The job moves to the frame of number `frame`, the index-th of count.
  void BeginFrame(int index, int count, int frame);
  void SetTitle(const char* title) override;
  int Progress(int done, int total) override;
  // Ends the progress line (before other output follows).
  void Finish();
  // The whole job is done (OpenJD: progress 100).
  void JobDone();

 private:
  std::string Prefix() const;
  void Draw(int percent, double jobFraction);
  void ReportJob(int percent);
  std::ostream& out_;
  ProgressStyle style_;
  std::function<double()> now_;
  double start_ = 0.0;
  int index_ = 0, count_ = 1, frame_ = 0;
  std::string title_;
  int shown_ = -1;      // percent of the title last shown
  // Lines: the titles of this frame already printed, with the highest quarter printed for each
  // (renderers return to a title many times in a frame, and some passes start over at 0).
  std::map<std::string, int> linesShown_;
  int jobShown_ = -1;   // percent of the job last shown (OpenJD)
  size_t drawn_ = 0;    // length of the redrawn line on the terminal (0: none)
};

// "1:05", "12:03:07": a duration in whole seconds.
std::string FormatDuration(double seconds);

// Installs the Ctrl-C and SIGTERM handler for its lifetime (the previous handlers come back
// afterwards).
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  // Whether Ctrl-C was pressed since the guard began (or since RequestStop in tests).
  static bool StopRequested();
  // What the signal handler does; for tests.
  static void RequestStop();
  static void ResetStop();
};

}  // namespace veltra::app
