#include "progress.h"

#include <chrono>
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

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

TerminalProgress::TerminalProgress(std::ostream& out, ProgressStyle style, std::function<double()> now)
    : out_(out), style_(style), now_(now ? std::move(now) : SteadySeconds) {
  start_ = now_();
}

TerminalProgress::TerminalProgress(std::ostream& out, bool tty, bool quiet)
    : TerminalProgress(out, quiet ? ProgressStyle::None : tty ? ProgressStyle::Bar : ProgressStyle::Lines) {}

TerminalProgress::~TerminalProgress() { Finish(); }

std::string TerminalProgress::Prefix() const {
  if (count_ <= 1) return "";
  return "frame " + std::to_string(frame_) + " (" + std::to_string(index_ + 1) + "/" + std::to_string(count_) + "): ";
}

void TerminalProgress::BeginFrame(int index, int count, int frame) {
  index_ = index;
  count_ = count < 1 ? 1 : count;
  frame_ = frame;
  title_.clear();
  shown_ = -1;
  linesShown_.clear();
  if (style_ == ProgressStyle::OpenJD) {
    out_ << "openjd_status: rendering frame " << frame << " (" << index + 1 << " of " << count_ << ")\n";
    ReportJob(index_ * 100 / count_);
  }
}

void TerminalProgress::ReportJob(int percent) {
  if (percent != jobShown_) out_ << "openjd_progress: " << percent << "\n" << std::flush;
  jobShown_ = percent;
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
  Finish();
  title_ = t;
  shown_ = -1;
  if (title_.empty()) return;
  if (style_ == ProgressStyle::Lines && linesShown_.emplace(title_, 0).second)
    out_ << Prefix() << title_ << "\n" << std::flush;
  if (style_ == ProgressStyle::OpenJD) out_ << "openjd_status: " << Prefix() << title_ << "\n" << std::flush;
}

int TerminalProgress::Progress(int done, int total) {
  if (InterruptGuard::StopRequested()) return RENDPROG_ABORT;
  if (style_ == ProgressStyle::None || total <= 0) return RENDPROG_CONTINUE;
  const int percent = done <= 0 ? 0 : done >= total ? 100 : int(int64_t(done) * 100 / total);
  const double job = (index_ + percent / 100.0) / count_;
  switch (style_) {
    case ProgressStyle::Bar:
      if (percent != shown_) Draw(percent, job);
      break;
    case ProgressStyle::Lines: {
      // One line per quarter done (the title line already says it started), each quarter of a
      // title once per frame.
      const int quarter = percent / 25;
      int& printed = linesShown_[title_];
      if (quarter > printed) {
        out_ << Prefix() << (title_.empty() ? "Rendering" : title_) << ": " << quarter * 25 << "%\n" << std::flush;
        printed = quarter;
      }
      break;
    }
    case ProgressStyle::OpenJD:
      ReportJob(int(job * 100.0));
      break;
    case ProgressStyle::None: break;
  }
  shown_ = percent;
  return RENDPROG_CONTINUE;
}

void TerminalProgress::Draw(int percent, double jobFraction) {
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  std::string line = Prefix() + title_ + " [" + std::string(size_t(filled), '=') +
                     std::string(size_t(kWidth - filled), ' ') + "] " + pct;
  // The time left, once enough of the job is done to guess it.
  const double elapsed = now_() - start_;
  if (jobFraction >= 0.02 && jobFraction < 1.0 && elapsed > 0.0)
    line += "  " + FormatDuration(elapsed * (1.0 - jobFraction) / jobFraction) + " left";
  const size_t length = line.size();
  if (length < drawn_) line += std::string(drawn_ - length, ' ');  // clears the longer line before
  out_ << "\r" << line << std::flush;
  drawn_ = length;
}

void TerminalProgress::Finish() {
  if (drawn_) out_ << "\n" << std::flush;
  drawn_ = 0;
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
