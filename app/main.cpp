// The veltra command (see cli.h).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "cli.h"
#include "progress.h"

namespace {

// A farm task (--progress openjd) ends every failure with an openjd_fail line.
bool g_openjd = false;

void ReportFailure(const std::string& message) {
  std::cerr << "veltra: " << message << "\n" << std::flush;
  if (g_openjd) veltra::app::ReportOpenJDFail(std::cout, message);
}

// Last resort: an exception that escapes a thread or the command itself ends the process with a
// message and the render-failure code, never with an abort and a core dump.
[[noreturn]] void TerminateWithMessage() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
    ReportFailure("internal error: terminated");
  } catch (const std::exception& e) {
    ReportFailure(std::string("internal error: ") + e.what());
  } catch (...) {
    ReportFailure("internal error: unknown exception");
  }
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(TerminateWithMessage);
  g_openjd = veltra::app::OpenJDRequested(argc, argv);
  try {
    return veltra::app::RunCli(argc, argv, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    ReportFailure("not enough memory");
  } catch (const std::exception& e) {
    ReportFailure(std::string("internal error: ") + e.what());
  }
  return 3;
}
