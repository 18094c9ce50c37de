// The allocation of a render job's large arrays: a request for nothing and a request the heap
// cannot serve each show their message, then "ExitVeltra", and end the process with -10.
#include "state/renderer_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

class RendererAlloc : public test::HostCaptureTest {};

TEST_F(RendererAlloc, AFailedRequestShowsItsMessageAndEndsTheProcess) {
  struct Case {
    const char* what;
    size_t size;
    const char* message;
  };
  std::vector<Case> cases = {{"nothing", 0, "Warning: VT: Internal error in malloc: len=0"}};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The sanitizers' allocators stop the process themselves on such a request.)
  cases.push_back({"more than the heap has", SIZE_MAX,
                   "Warning: VT: Error allocating memory 18446744073709551615d"});
#endif
  for (const Case& c : cases) {
    host.Clear();
    void* block = nullptr;
    int code = 0;
    try {
      rendererAlloc(nullptr, &block, c.size);
    } catch (const test::HostExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, -10) << c.what;
    EXPECT_EQ(block, nullptr) << c.what;
    EXPECT_EQ(host.MessageBoxTexts(), (std::vector<std::string>{c.message, "Message: ExitVeltra"}))
        << c.what;
  }
}

}  // namespace
}  // namespace veltra
