// Test support for every area: captures what the host's services receive (debug lines, message
// boxes, dialogs, log lines) so tests can assert the exact texts, and turns the host's assertion
// and process exit into exceptions a test can expect.
//
// Usage: derive a fixture from HostCaptureTest, or keep a HostCapture alive in the test. Only one
// capture should be alive at a time; it restores the previous sinks and policies when it ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core.h"

namespace veltra::test {

// Thrown by assert1 while a capture is alive (tests: EXPECT_THROW(..., HostAssertion)).
struct HostAssertion : std::runtime_error {
  HostAssertion(const char* file, int line, const char* expr);
  std::string file;
  int line = 0;
  std::string expr;
};

// Thrown by HostExitProcess while a capture is alive, carrying the exit code.
struct HostExit : std::runtime_error {
  explicit HostExit(int code);
  int code = 0;
};

class HostCapture {
 public:
  HostCapture();
  ~HostCapture();
  HostCapture(const HostCapture&) = delete;
  HostCapture& operator=(const HostCapture&) = delete;

  // Each DebugPrint call's text, in order, and all of them joined.
  std::vector<std::string> DebugLines() const;
  std::string DebugText() const;
  // Message boxes, dialogs and log lines raised since the capture began (or the last Clear).
  std::vector<MessageBoxRecord> MessageBoxes() const;
  std::vector<ModalDialog> Dialogs() const;
  std::vector<std::string> LogLines() const;
  // "Caption: text" of every message box, the form the host prints.
  std::vector<std::string> MessageBoxTexts() const;

  // How message boxes and dialogs are answered (by default: OK or Yes, and the dialog's
  // default button).
  void AnswerMessageBoxes(int answer);
  void PressInDialogs(int controlId);

  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> debug_;
  DebugSink oldDebug_;
  LogSink oldLog_;
  AssertHandler oldAssert_;
  ExitHook oldExit_;
  MessageBoxPolicy oldBoxPolicy_;
  DialogPolicy oldDialogPolicy_;
};

// A fixture with a capture alive for each test.
class HostCaptureTest : public ::testing::Test {
 protected:
  HostCapture host;
};

}  // namespace veltra::test
