// Core services of the host: the debug print sink, the assertion, message boxes, the log, the
// processor count, the process-exit hook and the core interface (current renderer, main window,
// redraw suspension, material-editor slots, selection).
//
// Implemented by libhostsdk (host/src/core.cpp). The plug-ins call these services; the host
// application (app/) and the tests configure them: where debug lines go, how message boxes are
// answered, how many processors the machine reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Renderer;
class INode;
class MtlBase;

using HWND = void*;
using UINT = unsigned int;

// ---------------------------------------------------------------------------------------------
// Debug print: the host's developer log. Lines go to a sink set by the host application (shown
// with --verbose) and captured by tests. Thread-safe.

void DebugPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
using DebugSink = std::function<void(const std::string&)>;
// Installs a sink; an empty function discards the lines. Returns the previous sink.
DebugSink SetDebugSink(DebugSink sink);

// ---------------------------------------------------------------------------------------------
// Assertion: a programming error (an index outside a fixed host table and the like). The handler
// receives the source file and line; the default prints them and aborts the process. A handler
// may throw to unwind out of the failed call (the test fixture does); when it returns, the
// process aborts as without a handler, because the caller cannot go on safely.

void HostAssert(const char* file, int line, const char* expr);
using AssertHandler = std::function<void(const char* file, int line, const char* expr)>;
AssertHandler SetAssertHandler(AssertHandler handler);

#define assert1(expr) ((expr) ? (void)0 : HostAssert(__FILE__, __LINE__, #expr))

// ---------------------------------------------------------------------------------------------
// Message boxes. They never block: the service prints "Caption: text" to standard error, records
// the box, and answers from a policy (OK, Continue or Yes by default). Thread-safe: worker
// threads raise boxes.

enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_TASKMODAL = 0x2000
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
  int answer = IDOK;
};
using MessageBoxPolicy = std::function<int(const MessageBoxRecord&)>;

int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
MessageBoxPolicy SetMessageBoxPolicy(MessageBoxPolicy policy);
// Every box raised since the last clear, in order.
std::vector<MessageBoxRecord> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();
// Whether boxes are also printed to standard error (default on).
void SetMessageBoxEcho(bool on);
// Text put before each message the host prints to standard error (message boxes, dialogs, log
// lines without a sink, failed assertions), so that a command's messages all start alike
// ("veltra: "); empty by default. EchoLine applies it to one line: not to an indented line,
// which continues the message before it.
void SetEchoPrefix(std::string prefix);
std::string EchoLine(const std::string& line);

// ---------------------------------------------------------------------------------------------
// Modal dialogs. A plug-in describes its dialog as controls with ids; the host service shows it
// headless: it prints the dialog, asks the dialog policy which button is pressed (default: the
// dialog's default button) and returns the value the dialog's command handler ends it with.
// Closing the window is reported as the control id IDCLOSE.

enum : int { IDCLOSE = -1 };

struct DialogControl {
  int id = 0;
  std::string kind;  // "button", "listbox", "static", "check", ...
  std::string text;
  std::vector<std::string> items;  // list box entries
  bool enabled = true;
  bool visible = true;
};

struct ModalDialog {
  int resourceId = 0;
  std::string title;
  std::vector<DialogControl> controls;
  int defaultButton = IDOK;
  bool centred = false;  // centred on its parent when it opens
  // Maps the pressed control to the dialog's end value.
  std::function<int(int controlId)> onCommand;
  const DialogControl* Find(int id) const;
};
using DialogPolicy = std::function<int(const ModalDialog&)>;  // answers the control pressed

int RunModalDialog(HWND parent, ModalDialog& dialog);
DialogPolicy SetDialogPolicy(DialogPolicy policy);
std::vector<ModalDialog> RecordedDialogs();
void ClearRecordedDialogs();

// ---------------------------------------------------------------------------------------------
// The host's log: render errors of network renders and the like. Lines go to a sink (standard
// error by default) and are recorded for tests.

class LogSys {
 public:
  void Write(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
using LogSink = std::function<void(const std::string&)>;
LogSink SetLogSink(LogSink sink);
std::vector<std::string> RecordedLogLines();
void ClearRecordedLogLines();

// ---------------------------------------------------------------------------------------------
// System information.

// Processors reported by the system; the host application may override the count.
int GetProcessorCount();
void SetProcessorCountOverride(int n);  // 0 restores the real count

// Ends the process through the host's exit hook (the default calls std::exit). Tests install a
// hook to observe the exit code.
[[noreturn]] void HostExitProcess(int code);
using ExitHook = std::function<void(int code)>;
ExitHook SetExitHook(ExitHook hook);

// ---------------------------------------------------------------------------------------------
// The core interface.

class CoreInterface {
 public:
  virtual ~CoreInterface() = default;
  // The renderer the host renders with now (null when none is chosen).
  virtual Renderer* GetCurrentRenderer() = 0;
  virtual void SetCurrentRenderer(Renderer* r) = 0;
  // The host's main window (a token; headless).
  virtual HWND GetMainWindow() = 0;
  // Scene redraw suspension nests; the count is what tests read.
  virtual void DisableSceneRedraw() = 0;
  virtual void EnableSceneRedraw() = 0;
  virtual int SceneRedrawDisabledCount() = 0;
  virtual LogSys* Log() = 0;
  // The material editor's sample slots (24 slots).
  virtual MtlBase* GetMtlSlot(int slot) = 0;
  virtual void PutMtlToMtlEditor(MtlBase* mtl, int slot) = 0;
  // Selection.
  virtual int GetSelNodeCount() = 0;
  virtual INode* GetSelNode(int i) = 0;
  virtual void ClearSelection() = 0;
  virtual void SelectNode(INode* node) = 0;
};

CoreInterface* GetCoreInterface();
