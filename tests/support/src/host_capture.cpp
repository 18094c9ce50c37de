/*
 * Reroutes the host's process-wide hooks for as long as one HostCapture lives, so that a test can
 * read what the host reported. The constructor empties the host's records, installs its own sinks
 * and keeps the previous ones, which the destructor puts back. Debug lines are stored in the
 * object itself under a mutex, while message boxes, dialogs and log lines are read from the host's
 * own records. Host assertions and exits become C++ exceptions.
 */
#include "veltra_test/host_capture.h"

namespace veltra::test {

HostAssertion::HostAssertion(const char* f, int l, const char* e)
    : std::runtime_error(std::string("host assertion failed: ") + (e ? e : "") + " (" +
                         (f ? f : "") + ", line " + std::to_string(l) + ")"),
      file(f ? f : ""),
      line(l),
      expr(e ? e : "") {}

HostExit::HostExit(int c)
    : std::runtime_error("host process exit with code " + std::to_string(c)), code(c) {}

HostCapture::HostCapture() {
  ClearRecordedMessageBoxes();
  ClearRecordedDialogs();
  ClearRecordedLogLines();
  SetMessageBoxEcho(false);
  // The sink holds this object's address, so it must be replaced before the object goes away.
  oldDebug_ = SetDebugSink([this](const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    debug_.push_back(s);
  });
  oldLog_ = SetLogSink([](const std::string&) {});  // recorded by the host; keep stderr quiet
  // Throwing leaves the asserting code at once instead of returning into it.
  oldAssert_ = SetAssertHandler(
      [](const char* file, int line, const char* expr) { throw HostAssertion(file, line, expr); });
  oldExit_ = SetExitHook([](int code) { throw HostExit(code); });
  oldBoxPolicy_ = SetMessageBoxPolicy(nullptr);
  oldDialogPolicy_ = SetDialogPolicy(nullptr);
}

HostCapture::~HostCapture() {
  SetDebugSink(oldDebug_);
  SetLogSink(oldLog_);
  SetAssertHandler(oldAssert_);
  SetExitHook(oldExit_);
  SetMessageBoxPolicy(oldBoxPolicy_);
  SetDialogPolicy(oldDialogPolicy_);
  SetMessageBoxEcho(true);
}

std::vector<std::string> HostCapture::DebugLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return debug_;
}

std::string HostCapture::DebugText() const {
  std::string all;
  // DebugLines() hands out a copy made under the lock, so the joining runs unlocked. No separator
  // is added between lines.
  for (const std::string& s : DebugLines()) all += s;
  return all;
}

std::vector<MessageBoxRecord> HostCapture::MessageBoxes() const { return RecordedMessageBoxes(); }
std::vector<ModalDialog> HostCapture::Dialogs() const { return RecordedDialogs(); }
std::vector<std::string> HostCapture::LogLines() const { return RecordedLogLines(); }

std::vector<std::string> HostCapture::MessageBoxTexts() const {
  std::vector<std::string> out;
  for (const MessageBoxRecord& b : MessageBoxes()) out.push_back(b.caption + ": " + b.text);
  return out;
}

void HostCapture::AnswerMessageBoxes(int answer) {
  // Replaces any earlier answer and holds until the next call or the destructor; Clear() leaves it
  // in place.
  SetMessageBoxPolicy([answer](const MessageBoxRecord&) { return answer; });
}

void HostCapture::PressInDialogs(int controlId) {
  SetDialogPolicy([controlId](const ModalDialog&) { return controlId; });
}

void HostCapture::Clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    debug_.clear();
  }
  ClearRecordedMessageBoxes();
  ClearRecordedDialogs();
  ClearRecordedLogLines();
}

}  // namespace veltra::test
