// Progress of a job on the terminal, and Ctrl-C as the user's "stop".
//
// On a terminal the progress is one line redrawn in place ("title [=====     ]  50%"); when the
// output is a file or a pipe it is one line per title and per quarter, so logs stay readable.
// The first Ctrl-C makes Progress answer RENDPROG_ABORT (the renderer stops the frame and the
// job ends with "stopped by the user"); a second one ends the process at once.
#pragma once

#include <ostream>
#include <string>

#include "host/render.h"

namespace veltra::app {

class TerminalProgress : public RendProgressCallback {
 public:
  // tty: redraw one line in place; quiet: show nothing (the interrupt still stops the job).
  TerminalProgress(std::ostream& out, bool tty, bool quiet);
  ~TerminalProgress() override;
  void SetTitle(const char* title) override;
  int Progress(int done, int total) override;
  // Ends the progress line (before other output follows).
  void Finish();

 private:
  std::ostream& out_;
  bool tty_, quiet_;
  std::string title_;
  int shown_ = -1;    // percent last shown
  bool open_ = false; // a redrawn line is on the terminal
};

// Installs the Ctrl-C handler for its lifetime (the previous handler comes back afterwards).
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
