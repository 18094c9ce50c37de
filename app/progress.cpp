#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host/image_io.h"

namespace veltra::app {

namespace {

volatile std::sig_atomic_t g_stop = 0;
// A bar is drawn on standard error and its line is not ended yet.
volatile std::sig_atomic_t g_barOpen = 0;

extern "C" void OnInterrupt(int) {
  if (g_stop) {  // the second Ctrl-C: the user insists; no half-written file stays behind
    RemovePendingOutputFiles();
    if (g_barOpen) (void)!write(STDERR_FILENO, "\n", 1);
    std::_Exit(2);
  }
  g_stop = 1;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int TerminalColumns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

std::string FormatDuration(double seconds) {
  long s = seconds <= 0 ? 0 : long(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void ReportOpenJDFail(std::ostream& out, const std::string& message) {
  out << "openjd_fail: " << message << std::endl;
}

bool OpenJDRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (std::strcmp(argv[i], "--progress=openjd") == 0) return true;
    if (std::strcmp(argv[i], "--progress") == 0 && i + 1 < argc && argv[i + 1] &&
        std::strcmp(argv[i + 1], "openjd") == 0)
      return true;
  }
  return false;
}

TerminalProgress::TerminalProgress(std::ostream& out, ProgressStyle style,
                                   std::function<double()> now, int columns)
    : out_(out), style_(style), now_(now ? std::move(now) : SteadySeconds) {
  columns_ = columns > 0 ? columns : style_ == ProgressStyle::Bar ? TerminalColumns() : 80;
  frameStart_ = now_();
}

TerminalProgress::TerminalProgress(std::ostream& out, bool tty, bool quiet)
    : TerminalProgress(out, quiet ? ProgressStyle::None
                            : tty ? ProgressStyle::Bar
                                  : ProgressStyle::Lines) {}

TerminalProgress::~TerminalProgress() { Finish(); }

std::string TerminalProgress::Prefix() const {
  if (count_ <= 1) return "";
  return "frame " + std::to_string(frame_) + " (" + std::to_string(index_ + 1) + "/" +
         std::to_string(count_) + "): ";
}

std::string TerminalProgress::PhaseLabel() const { return phase_.empty() ? "Rendering" : phase_; }

void TerminalProgress::BeginFrame(int index, int count, int frame) {
  Finish();
  index_ = index;
  count_ = count < 1 ? 1 : count;
  frame_ = frame;
  stopped_ = false;
  title_.clear();
  named_.clear();
  hasPhase_ = false;
  phase_.clear();
  phasePercent_ = -1;
  phases_.clear();
  quarterShown_ = 0;
  first_.clear();
  moved_.clear();
  frameStart_ = now_();
  if (style_ == ProgressStyle::OpenJD) {
    out_ << "openjd_status: rendering frame " << frame << " (" << index + 1 << " of " << count_
         << ")\n"
         << std::flush;
    ReportJob(index_ * 100 / count_);
  }
}

void TerminalProgress::EndFrame(bool completed) {
  if (completed && !stopped_) {
    if (style_ == ProgressStyle::Bar && hasPhase_ && phasePercent_ < 100) {
      phasePercent_ = 100;
      Draw();
    }
    framesSeconds_ += now_() - frameStart_;
    ++framesDone_;
  }
  Finish();
}

void TerminalProgress::ReportJob(int percent) {
  if (percent > jobShown_) {
    out_ << "openjd_progress: " << percent << "\n" << std::flush;
    jobShown_ = percent;
  }
}

void TerminalProgress::JobDone() {
  Finish();
  if (style_ == ProgressStyle::OpenJD) ReportJob(100);
}

void TerminalProgress::SetTitle(const char* title) {
  std::string t = title ? title : "";
  // Renderers clear the title with blanks; a blank line says nothing in a log.
  if (t.find_first_not_of(" \t") == std::string::npos) t.clear();
  if (t == title_) return;
  title_ = t;
  if (stopped_ || title_.empty() || !named_.insert(title_).second) return;
  if (style_ == ProgressStyle::Lines) out_ << Prefix() << title_ << "\n" << std::flush;
  if (style_ == ProgressStyle::OpenJD)
    out_ << "openjd_status: " << Prefix() << title_ << "\n" << std::flush;
}

int TerminalProgress::Progress(int done, int total) {
  if (InterruptGuard::StopRequested()) {
    stopped_ = true;
    return RENDPROG_ABORT;
  }
  if (style_ == ProgressStyle::None || stopped_ || total <= 0) return RENDPROG_CONTINUE;
  const auto first = first_.emplace(total, done).first;
  if (first->second != done) moved_.insert(total);
  const bool begun = moved_.count(total) != 0;
  const int percent = !begun || done <= 0 ? 0
                      : done >= total     ? 100
                                          : int(int64_t(done) * 100 / total);
  // A title that has not been a phase of this frame starts one; the title of an earlier phase
  // reports towards the phase on display.
  if (!hasPhase_ || (title_ != phase_ && phases_.count(title_) == 0)) StartPhase(percent);
  if (percent <= phasePercent_) return RENDPROG_CONTINUE;
  phasePercent_ = percent;
  Show();
  return RENDPROG_CONTINUE;
}

void TerminalProgress::StartPhase(int percent) {
  // The phase before is over: its bar ends full.
  if (style_ == ProgressStyle::Bar && hasPhase_ && phasePercent_ < 100) {
    phasePercent_ = 100;
    Draw();
  }
  hasPhase_ = true;
  phase_ = title_;
  phases_.insert(phase_);
  phasePercent_ = -1;
  quarterShown_ = 0;
  phaseStart_ = now_();
  phaseStartPercent_ = percent;
}

void TerminalProgress::Show() {
  switch (style_) {
    case ProgressStyle::Bar:
      Draw();
      break;
    case ProgressStyle::Lines: {
      // One line per quarter done (the title line already says it started).
      const int quarter = phasePercent_ / 25;
      if (quarter > quarterShown_) {
        out_ << Prefix() << PhaseLabel() << ": " << quarter * 25 << "%\n" << std::flush;
        quarterShown_ = quarter;
      }
      break;
    }
    case ProgressStyle::OpenJD:
      ReportJob(int((index_ + phasePercent_ / 100.0) / count_ * 100.0));
      break;
    case ProgressStyle::None:
      break;
  }
}

void TerminalProgress::Draw() {
  const int percent = phasePercent_ < 0 ? 0 : phasePercent_;
  // The time left: this phase at the pace it has kept since its first report, and the frames
  // still to come at the pace of those done.
  std::string left;
  const double elapsed = now_() - phaseStart_;
  if (percent < 100 && percent - phaseStartPercent_ >= 2 && elapsed > 0.0) {
    double seconds = elapsed * (100 - percent) / (percent - phaseStartPercent_);
    if (framesDone_ > 0) seconds += (count_ - index_ - 1) * framesSeconds_ / framesDone_;
    left = "  " + FormatDuration(seconds) + " left";
  }
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  // The line fits the terminal, so it never wraps: the bar is narrower for a long label (the
  // same width all through a phase, with room for the time left), then the time left goes, then
  // the label is cut.
  std::string label = Prefix() + PhaseLabel();
  const int room = std::max(columns_ - 1, 20);
  constexpr int kFixed = 8;  // " [", "] " and "100%"
  constexpr int kLeft = 12;  // "  12:34 left"
  const int width = std::clamp(room - kFixed - kLeft - int(label.size()), 10, 30);
  if (int(label.size()) + kFixed + width + int(left.size()) > room) left.clear();
  if (int(label.size()) + kFixed + width > room)
    label.resize(size_t(std::max(room - kFixed - width, 0)));
  const int filled = percent * width / 100;
  std::string line = label + " [" + std::string(size_t(filled), '=') +
                     std::string(size_t(width - filled), ' ') + "] " + pct + left;
  const size_t length = line.size();
  if (length < drawn_) line += std::string(drawn_ - length, ' ');  // clears the longer line before
  out_ << "\r" << line << std::flush;
  drawn_ = length;
  if (&out_ == &std::cerr) g_barOpen = 1;
}

void TerminalProgress::Finish() {
  if (drawn_) out_ << "\n" << std::flush;
  drawn_ = 0;
  if (&out_ == &std::cerr) g_barOpen = 0;
}

// ---------------------------------------------------------------------------------------------

namespace {
struct sigaction g_previousInt, g_previousTerm;
}

InterruptGuard::InterruptGuard() {
  g_stop = 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_previousInt);
  sigaction(SIGTERM, &sa, &g_previousTerm);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
}

bool InterruptGuard::StopRequested() { return g_stop != 0; }
void InterruptGuard::RequestStop() { g_stop = 1; }
void InterruptGuard::ResetStop() { g_stop = 0; }

}  // namespace veltra::app
