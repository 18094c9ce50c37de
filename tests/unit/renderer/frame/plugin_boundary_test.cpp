// The renderer's plug-in boundary: an exception thrown below an operation the host calls (by a
// worker's line, by an object told the job begins) never reaches the
// host. The operation answers its failure, the host's log names the operation and the cause, and
// the renderer is left in a state the host can go on with (Close, another Open).
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "frame/raytrace_renderer.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

class PluginBoundary : public test::HostCaptureTest {
 protected:
  void TearDown() override { SetProcessorCountOverride(0); }
};

[[noreturn]] void Throw(int kind) {
  if (kind == 0) throw std::bad_alloc();
  throw std::runtime_error("broken map");
}

const char* Cause(int kind) { return kind == 0 ? "out of memory" : "broken map"; }

TEST_F(PluginBoundary, ALineThatThrowsFailsTheFrameOnEveryThreadCountAndTheJobGoesOn) {
  for (int threads : {1, 4}) {
    for (int kind : {0, 1}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", kind " + std::to_string(kind));
      host.Clear();
      SetProcessorCountOverride(threads);
      TestScene scene;
      scene.AddMesh("Box", test::MakeCube());
      TestJob job(4, 8);
      ASSERT_EQ(job.Open(scene), 1);
      auto log = job.UseFakeLines(8);
      job.fake->onLine = [kind](int, int line) -> int {
        if (line == 5) Throw(kind);
        return 1;
      };
      EXPECT_EQ(job.Render(), 0);
      const auto lines = host.LogLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("Render Error!:  veltrarend line: ") + Cause(kind) + "\n");
      job.renderer.Close(nullptr);
      EXPECT_EQ(job.renderer.opened, 0);
      // The renderer takes the next job.
      EXPECT_EQ(job.Open(scene), 1);
      job.renderer.Close(nullptr);
    }
  }
}

// A material whose render-begin notification throws.
class ThrowingMtl : public test::TestMtl {
 public:
  int RenderBegin(TimeValue, ULONG) override { Throw(kind); }
  int kind = 0;
};

TEST_F(PluginBoundary, AnOpenThatThrowsAnswersZeroAndLeavesTheRendererClosed) {
  for (int kind : {0, 1}) {
    host.Clear();
    TestScene scene;
    auto* mtl = new ThrowingMtl();
    mtl->kind = kind;
    scene.AddMesh("Box", test::MakeCube())->SetMtl(mtl);
    TestJob job;
    EXPECT_EQ(job.Open(scene), 0) << kind;
    EXPECT_EQ(job.renderer.opened, 0) << kind;
    EXPECT_EQ(job.renderer.instanceTable.Count(), 0) << kind;
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u) << kind;
    EXPECT_EQ(lines[0], std::string("Render Error!:  veltrarend Open: ") + Cause(kind) + "\n");
    // Render on the closed renderer answers 0 at once.
    EXPECT_EQ(job.Render(), 0) << kind;
  }
}

}  // namespace
}  // namespace veltra
