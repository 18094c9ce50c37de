// The plug-ins' boundary: no exception leaves an operation the host (or the other plug-in)
// calls. Each such operation runs its body through GuardedEntry, which catches whatever the body
// throws (an allocation of the standard library that fails, a host call that throws), writes
// "Render Error!: PLUGIN OPERATION: what" to the host's log and answers the operation's failure
// value. Any thread may call it (the host's log is thread-safe); it allocates nothing of its
// own, and a log that cannot take the line (memory has run out) loses the line, not the process.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "host/core.h"

namespace veltra {

// Writes the failure of an operation to the host's log; never throws.
inline void ReportEntryFailure(const char* plugin, const char* operation,
                               const char* what) noexcept {
  try {
    if (CoreInterface* core = GetCoreInterface())
      if (LogSys* log = core->Log())
        log->Write("%s:  %s %s: %s\n", "Render Error!", plugin, operation, what);
  } catch (...) {
  }
}

// Runs body() and answers its result; an exception it throws is logged and answers failed.
template <typename R, typename F>
R GuardedEntry(const char* plugin, const char* operation, R failed, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    ReportEntryFailure(plugin, operation, "out of memory");
  } catch (const std::exception& e) {
    ReportEntryFailure(plugin, operation, e.what());
  } catch (...) {
    ReportEntryFailure(plugin, operation, "unknown exception");
  }
  return failed;
}

// The same for an operation that answers nothing.
template <typename F>
void GuardedEntry(const char* plugin, const char* operation, F&& body) noexcept {
  GuardedEntry(plugin, operation, 0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

}  // namespace veltra
