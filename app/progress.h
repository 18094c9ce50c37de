// Progress of a job, and Ctrl-C (or SIGTERM) as the user's "stop".
//
// The renderer names what it does through titles and reports (done, total) pairs. Titles come
// and go many times in a frame (each band of lines sets "Transforming vertices ..." and then
// "Rendering..." again) and several counts run under one title (the octree build reports its
// objects from 0 for every pass, between polls that report the image lines). So progress is
// shown by phase: a phase is a title under which progress is reported, it is shown once per
// frame, its percentage never goes back, and progress reported under the title of an earlier
// phase of the frame counts towards the phase on display.
//
// Styles: Bar (a terminal): one line redrawn in place with the phase, a bar, the percentage and
// the time left, finished at 100 % when the frame is done; Lines (a file or a pipe): one line per
// title and per quarter of a phase, each once per frame, so logs stay readable; OpenJD:
// "openjd_progress: <percent of the job>" lines that never go back and "openjd_status: <text>"
// lines for render farms, and "openjd_fail: <message>" when the job fails; None. With several
// frames every line names the frame. After the user's stop nothing more is shown.
// The first Ctrl-C makes Progress answer RENDPROG_ABORT (the renderer stops the frame and the
// job ends with "stopped by the user"); a second one ends the process at once.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "host/render.h"

namespace veltra::app {

enum class ProgressStyle { Bar, Lines, OpenJD, None };

class TerminalProgress : public RendProgressCallback {
 public:
  // now: seconds on a steady clock (tests pass their own). columns: the width of the terminal
  // the bar must fit in (0: the width of standard error's terminal, else 80).
  TerminalProgress(std::ostream& out, ProgressStyle style, std::function<double()> now = nullptr,
                   int columns = 0);
  // tty: Bar, else Lines; quiet: None (the interrupt still stops the job).
  TerminalProgress(std::ostream& out, bool tty, bool quiet);
  ~TerminalProgress() override;
  // The job moves to the frame of number `frame`, the index-th of count.
  void BeginFrame(int index, int count, int frame);
  // The renderer returned from the frame: completed (the bar's phase ends at 100 %) or not
  // (stopped or failed: the line stays as it was). Ends the progress line.
  void EndFrame(bool completed);
  void SetTitle(const char* title) override;
  int Progress(int done, int total) override;
  // Ends the progress line (before other output follows).
  void Finish();
  // The whole job is done (OpenJD: progress 100).
  void JobDone();

 private:
  std::string Prefix() const;
  std::string PhaseLabel() const;
  void StartPhase(int percent);
  void Show();
  void Draw();
  void ReportJob(int percent);
  std::ostream& out_;
  ProgressStyle style_;
  std::function<double()> now_;
  int columns_ = 80;
  int index_ = 0, count_ = 1, frame_ = 0;
  bool stopped_ = false;  // Progress answered stop: the frame shows nothing more
  std::string title_;     // the renderer's title ("" for a blank one)
  // The titles of this frame already named (Lines, OpenJD).
  std::set<std::string> named_;
  // The phase on display: its title, its percentage so far (-1: none yet), the titles that were
  // phases in this frame, the highest quarter printed (Lines), and its first report (time and
  // percentage), from which the time left is guessed.
  bool hasPhase_ = false;
  std::string phase_;
  int phasePercent_ = -1;
  std::set<std::string> phases_;
  int quarterShown_ = 0;
  double phaseStart_ = 0.0;
  int phaseStartPercent_ = 0;
  // The first count reported for each total in this frame, and the totals whose count has moved
  // since. A count that has not moved yet shows as 0 %: the renderer's poll of the lines written
  // reports the last line of the frame before until lines of this frame are written.
  std::map<int, int> first_;
  std::set<int> moved_;
  // Frames done so far and the time they took (the time left of the frames still to come).
  double frameStart_ = 0.0, framesSeconds_ = 0.0;
  int framesDone_ = 0;
  int jobShown_ = -1;  // percent of the job last shown (OpenJD): it never goes back
  size_t drawn_ = 0;   // length of the redrawn line on the terminal (0: none)
};

// "1:05", "12:03:07": a duration in whole seconds.
std::string FormatDuration(double seconds);

// OpenJD: the line that ends a failed job, "openjd_fail: <message>".
void ReportOpenJDFail(std::ostream& out, const std::string& message);
// Whether the command line asks for OpenJD progress ("--progress openjd" or
// "--progress=openjd"), for failures found before the options are read.
bool OpenJDRequested(int argc, const char* const* argv);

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
