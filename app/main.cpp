// The veltra command (see cli.h).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "cli.h"

namespace {

// Last resort: an exception that escapes a thread or the command itself ends the process with a
// message and the render-failure code, never with an abort and a core dump.
[[noreturn]] void TerminateWithMessage() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
    std::fputs("veltra: internal error: terminated\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltra: internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("veltra: internal error: unknown exception\n", stderr);
  }
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(TerminateWithMessage);
  try {
    return veltra::app::RunCli(argc, argv, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "veltra: not enough memory\n";
  } catch (const std::exception& e) {
    std::cerr << "veltra: internal error: " << e.what() << "\n";
  }
  return 3;
}
