#include "progress.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace veltra::app {

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnInterrupt(int) {
  if (g_stop) std::_Exit(2);  // the second Ctrl-C: the user insists
  g_stop = 1;
}

}  // namespace

TerminalProgress::TerminalProgress(std::ostream& out, bool tty, bool quiet)
    : out_(out), tty_(tty), quiet_(quiet) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::SetTitle(const char* title) {
  std::string t = title ? title : "";
  if (t == title_) return;
  Finish();
  title_ = t;
  shown_ = -1;
  // Renderers clear the title with blanks; a blank line says nothing in a log.
  if (title_.find_first_not_of(" \t") == std::string::npos) title_.clear();
  if (!quiet_ && !tty_ && !title_.empty()) out_ << title_ << "\n" << std::flush;
}

int TerminalProgress::Progress(int done, int total) {
  if (InterruptGuard::StopRequested()) return RENDPROG_ABORT;
  if (quiet_ || total <= 0) return RENDPROG_CONTINUE;
  const int percent = done <= 0 ? 0 : done >= total ? 100 : int(int64_t(done) * 100 / total);
  if (tty_) {
    if (percent == shown_) return RENDPROG_CONTINUE;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    out_ << "\r" << title_ << " [" << std::string(size_t(filled), '=')
         << std::string(size_t(kWidth - filled), ' ') << "] ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d%%", percent);
    out_ << buf << std::flush;
    open_ = true;
  } else {
    // One line per quarter done (the title line already says it started).
    const int quarter = percent / 25;
    if (quarter == 0 || quarter == (shown_ < 0 ? 0 : shown_ / 25)) {
      if (shown_ < 0) shown_ = 0;
      return RENDPROG_CONTINUE;
    }
    out_ << (title_.empty() ? "Rendering" : title_) << ": " << quarter * 25 << "%\n" << std::flush;
  }
  shown_ = percent;
  return RENDPROG_CONTINUE;
}

void TerminalProgress::Finish() {
  if (open_) out_ << "\n" << std::flush;
  open_ = false;
}

// ---------------------------------------------------------------------------------------------

namespace {
struct sigaction g_previous;
}

InterruptGuard::InterruptGuard() {
  g_stop = 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_previous);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &g_previous, nullptr); }

bool InterruptGuard::StopRequested() { return g_stop != 0; }
void InterruptGuard::RequestStop() { g_stop = 1; }
void InterruptGuard::ResetStop() { g_stop = 0; }

}  // namespace veltra::app
