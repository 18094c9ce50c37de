// The veltra command (see cli.h).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "cli.h"
#include "progress.h"

namespace {

// A farm task (--progress openjd) ends every failure with an openjd_fail line.
bool g_openjd = false;

// "veltra: <what><detail>" without allocating (memory may have run out).
void ReportFailure(const char* what, const char* detail = "") {
  std::cout.flush();
  std::fprintf(stderr, "veltra: %s%s\n", what, detail);
  std::fflush(stderr);
  if (g_openjd) {
    std::fprintf(stdout, "openjd_fail: %s%s\n", what, detail);
    std::fflush(stdout);
  }
}

// Last resort: an exception that escapes a thread or the command itself ends the process with a
// message and the render-failure code, never with an abort and a core dump.
[[noreturn]] void TerminateWithMessage() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
    ReportFailure("internal error: terminated");
  } catch (const std::exception& e) {
    ReportFailure("internal error: ", e.what());
  } catch (...) {
    ReportFailure("internal error: unknown exception");
  }
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(TerminateWithMessage);
  // Large blocks (meshes, the octree's leaves, image buffers) get mappings of their own and go
  // back to the system when they are freed. Left to itself, glibc raises its mapping threshold
  // after the first such block is freed and serves the next ones from the heaps, where what a
  // frame frees stays resident beside what it keeps: some 50 MB of the peak of a frame of a
  // 1.1 M-face mesh.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  g_openjd = veltra::app::OpenJDRequested(argc, argv);
  try {
    return veltra::app::RunCli(argc, argv, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    ReportFailure("not enough memory");
  } catch (const std::exception& e) {
    ReportFailure("internal error: ", e.what());
  }
  return 3;
}
