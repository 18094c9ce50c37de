/*
 * Provides process-wide host services: debug output, assertions, message boxes, modal dialogs, a
 * log, process exit and the core interface object. Callers can install a callback for most of
 * them, and the setters hand back the previous one so that it can be restored. Box, dialog,
 * assertion and exit callbacks are copied under the lock and run after it is released, so they may
 * use these services themselves. Boxes, dialogs and log lines are also recorded for later reading.
 */
#include "host/core.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/render.h"

namespace {

// Formats in two passes, the first to measure and the second to write. The first pass uses up ap,
// so the second needs its own copy. A formatting error gives an empty string.
std::string FormatV(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(s.data(), size_t(n) + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

// All host-wide service state lives here, guarded by one mutex. The debug and log sinks have
// mutexes of their own, held while a sink runs: lines from worker threads reach a sink one at a
// time (sinks need no locking of their own), and a sink may raise a message box without
// deadlocking. A sink must not print debug lines itself.
struct Services {
  std::mutex mutex;
  std::mutex debugMutex;
  std::mutex logMutex;
  DebugSink debugSink;
  AssertHandler assertHandler;
  MessageBoxPolicy boxPolicy;
  std::vector<MessageBoxRecord> boxes;
  bool boxEcho = true;
  std::string echoPrefix;
  DialogPolicy dialogPolicy;
  std::vector<ModalDialog> dialogs;
  LogSink logSink;
  std::vector<std::string> logLines;
  int processorOverride = 0;
  ExitHook exitHook;
};

// A function-local static is initialised once even if several threads arrive together.
Services& S() {
  static Services* s = new Services();  // never destroyed: worker threads may print late
  return *s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void DebugPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = FormatV(fmt, ap);
  va_end(ap);
  // The text is formatted before the lock is taken, so the lock covers just the sink.
  std::lock_guard<std::mutex> lock(S().debugMutex);
  if (S().debugSink) S().debugSink(line);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(S().debugMutex);
  // After the swap the parameter holds the old sink, which is returned. Since DebugPrint holds the
  // same mutex during a call, the old sink is no longer running in another thread when this
  // returns.
  std::swap(S().debugSink, sink);
  return sink;
}

void HostAssert(const char* file, int line, const char* expr) {
  AssertHandler h;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The copy lets the handler run with the mutex free. EchoLine below takes that mutex too, and
    // locking it twice in one thread would deadlock.
    h = S().assertHandler;
  }
  // A handler that throws unwinds out of the failed call; one that returns falls through to the
  // abort, because the caller would go on with a bad index.
  if (h) h(file, line, expr);
  std::fprintf(stderr, "%sAssertion failed: %s (%s, line %d)\n", EchoLine("").c_str(), expr, file,
               line);
  std::fflush(stderr);
  std::abort();
}

AssertHandler SetAssertHandler(AssertHandler handler) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::swap(S().assertHandler, handler);
  return handler;
}

// ---------------------------------------------------------------------------------------------
// Message boxes

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  MessageBoxRecord rec;
  // Null becomes an empty string, since a std::string must not be built from a null pointer.
  rec.text = text ? text : "";
  rec.caption = caption ? caption : "";
  rec.type = type;
  MessageBoxPolicy policy;
  bool echo;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    policy = S().boxPolicy;
    echo = S().boxEcho;
  }
  int answer;
  if (policy) {
    answer = policy(rec);
  } else {
    // The low four bits hold the button set and icon flags lie above them: MB_YESNO with
    // MB_ICONQUESTION is 0x24, which masks to 4. Without a policy, a yes/no box is answered yes
    // and other boxes OK.
    UINT buttons = type & 0xf;
    answer = buttons == MB_YESNO ? IDYES : IDOK;
  }
  rec.answer = answer;
  // Taken again only after the policy has answered, so boxes are recorded in the order they were
  // answered. The echo reads echoPrefix directly because EchoLine would lock this mutex a second
  // time.
  std::lock_guard<std::mutex> lock(S().mutex);
  if (echo)
    std::fprintf(stderr, "%s%s: %s\n", S().echoPrefix.c_str(), rec.caption.c_str(),
                 rec.text.c_str());
  S().boxes.push_back(rec);
  return answer;
}

MessageBoxPolicy SetMessageBoxPolicy(MessageBoxPolicy policy) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::swap(S().boxPolicy, policy);
  return policy;
}

// Returns a copy, so the caller can walk it while other threads add boxes.
std::vector<MessageBoxRecord> RecordedMessageBoxes() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().boxes;
}

void ClearRecordedMessageBoxes() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().boxes.clear();
}

void SetMessageBoxEcho(bool on) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().boxEcho = on;
}

void SetEchoPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().echoPrefix = std::move(prefix);
}

std::string EchoLine(const std::string& line) {
  // An indented line counts as a continuation and gets no prefix. An empty line yields the bare
  // prefix, which HostAssert uses. Callers must not hold the services mutex.
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return line;
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().echoPrefix + line;
}

// ---------------------------------------------------------------------------------------------
// Modal dialogs

const DialogControl* ModalDialog::Find(int id) const {
  // The result points into controls, so it is valid only until that vector changes.
  for (const DialogControl& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

int RunModalDialog(HWND parent, ModalDialog& dialog) {
  DialogPolicy policy;
  bool echo;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    policy = S().dialogPolicy;
    echo = S().boxEcho;
  }
  // Without a policy the default button counts as pressed.
  int pressed = policy ? policy(dialog) : dialog.defaultButton;
  if (echo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::fprintf(stderr, "%s%s:\n", S().echoPrefix.c_str(), dialog.title.c_str());
    for (const DialogControl& c : dialog.controls) {
      if (!c.visible) continue;
      if (c.kind == "listbox")
        for (const std::string& item : c.items) std::fprintf(stderr, "  %s\n", item.c_str());
    }
    // An id that matches no control is echoed as a closed dialog.
    const DialogControl* b = dialog.Find(pressed);
    std::fprintf(stderr, "  -> %s\n", b ? b->text.c_str() : "(closed)");
  }
  // Runs with no lock held, so the command handler may open further boxes or dialogs. Its return
  // value replaces the button id as the result.
  int result = dialog.onCommand ? dialog.onCommand(pressed) : pressed;
  std::lock_guard<std::mutex> lock(S().mutex);
  // Recorded after the handler has run, so the copy includes changes the handler made to the
  // dialog.
  S().dialogs.push_back(dialog);
  return result;
}

DialogPolicy SetDialogPolicy(DialogPolicy policy) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::swap(S().dialogPolicy, policy);
  return policy;
}

std::vector<ModalDialog> RecordedDialogs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().dialogs;
}

void ClearRecordedDialogs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().dialogs.clear();
}

// ---------------------------------------------------------------------------------------------
// Log

void LogSys::Write(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = FormatV(fmt, ap);
  va_end(ap);
  {
    // This lock ends with its block because EchoLine below takes the same mutex. The recorded line
    // has no prefix, and no newline is added anywhere, so the caller supplies it.
    std::lock_guard<std::mutex> lock(S().mutex);
    S().logLines.push_back(line);
  }
  std::lock_guard<std::mutex> lock(S().logMutex);
  if (S().logSink)
    S().logSink(line);
  else
    std::fputs(EchoLine(line).c_str(), stderr);
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(S().logMutex);
  std::swap(S().logSink, sink);
  return sink;
}

std::vector<std::string> RecordedLogLines() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().logLines;
}

void ClearRecordedLogLines() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().logLines.clear();
}

// ---------------------------------------------------------------------------------------------
// System

int GetProcessorCount() {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().processorOverride > 0) return S().processorOverride;
  }
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, so one processor is reported
  // then.
  return n == 0 ? 1 : int(n);
}

void SetProcessorCountOverride(int n) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Zero or a negative number removes the override.
  S().processorOverride = n > 0 ? n : 0;
}

void HostExitProcess(int code) {
  ExitHook hook;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    hook = S().exitHook;
  }
  // A hook that throws prevents the exit; one that returns lets it go ahead.
  if (hook) hook(code);
  std::fflush(nullptr);
  std::exit(code);
}

ExitHook SetExitHook(ExitHook hook) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::swap(S().exitHook, hook);
  return hook;
}

// ---------------------------------------------------------------------------------------------
// Core interface

namespace {

// Holds the renderer, material slots and node selection as plain pointers that it never deletes,
// so their owners must keep them alive while they are set. It takes no lock, so calls from several
// threads need ordering by the caller.
class HostCoreInterface : public CoreInterface {
 public:
  Renderer* GetCurrentRenderer() override { return renderer_; }
  void SetCurrentRenderer(Renderer* r) override { renderer_ = r; }
  // The address of a member serves as a unique, non-null handle; there is no real window behind
  // it.
  HWND GetMainWindow() override { return reinterpret_cast<HWND>(&mainWindow_); }
  void DisableSceneRedraw() override { ++redrawDisabled_; }
  void EnableSceneRedraw() override {
    // Disables nest: two of them need two enables, and a surplus enable is ignored.
    if (redrawDisabled_ > 0) --redrawDisabled_;
  }
  int SceneRedrawDisabledCount() override { return redrawDisabled_; }
  LogSys* Log() override { return &log_; }
  MtlBase* GetMtlSlot(int slot) override { return slot >= 0 && slot < 24 ? slots_[slot] : nullptr; }
  void PutMtlToMtlEditor(MtlBase* mtl, int slot) override {
    if (slot >= 0 && slot < 24) slots_[slot] = mtl;
  }
  int GetSelNodeCount() override { return int(selection_.size()); }
  INode* GetSelNode(int i) override {
    return i >= 0 && i < int(selection_.size()) ? selection_[size_t(i)] : nullptr;
  }
  void ClearSelection() override { selection_.clear(); }
  // Appends without looking for duplicates, so a node selected twice is counted twice.
  void SelectNode(INode* node) override { selection_.push_back(node); }

 private:
  Renderer* renderer_ = nullptr;
  int mainWindow_ = 0;
  int redrawDisabled_ = 0;
  LogSys log_;
  MtlBase* slots_[24] = {};
  std::vector<INode*> selection_;
};

}  // namespace

CoreInterface* GetCoreInterface() {
  static HostCoreInterface* core = new HostCoreInterface();
  return core;
}
