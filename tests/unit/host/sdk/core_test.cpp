/*
 * Checks the host services that would normally need a user or end the process: message boxes,
 * dialogs, the log, assertions and exit. The HostCaptureTest fixture answers and records them, and
 * turns assertions and exit into exceptions that a test can catch. Tests on plain TEST have no
 * such help and clear or restore the global settings they change. This matters because the
 * recorder, the echo flag, the log sink and the processor override are shared by the whole
 * process.
 */
#include "host/core.h"

#include <gtest/gtest.h>

#include <thread>

#include "veltra_test/host_capture.h"

namespace {

using veltra::test::HostAssertion;
using veltra::test::HostCaptureTest;
using veltra::test::HostExit;

TEST_F(HostCaptureTest, MessageBoxesAnswerFromThePolicyAndAreRecorded) {
  // With no answer set, boxes with an OK button answer IDOK and a yes/no box answers IDYES, so an
  // unattended run goes on.
  EXPECT_EQ(MessageBox(nullptr, "VT: Error allocating memory 64d", "Warning", MB_OK), IDOK);
  EXPECT_EQ(MessageBox(nullptr, "Go on?", "Message", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBox(nullptr, "Stop?", "Render Error", MB_OKCANCEL), IDOK);
  host.AnswerMessageBoxes(IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "Again?", "Render Error", MB_OKCANCEL | MB_ICONSTOP), IDCANCEL);
  EXPECT_EQ(host.MessageBoxTexts(),
            (std::vector<std::string>{"Warning: VT: Error allocating memory 64d", "Message: Go on?",
                                      "Render Error: Stop?", "Render Error: Again?"}));
  const auto boxes = host.MessageBoxes();
  // The type is recorded whole, with the icon flag next to the button set.
  EXPECT_EQ(boxes[3].type, UINT(MB_OKCANCEL | MB_ICONSTOP));
  EXPECT_EQ(boxes[3].answer, IDCANCEL);
  EXPECT_EQ(boxes[1].answer, IDYES);
}

TEST(HostServices, MessageBoxesPrintCaptionAndTextWhenEchoIsOn) {
  // Clears what earlier tests left behind, as the count of 2 below depends on it.
  ClearRecordedMessageBoxes();
  ::testing::internal::CaptureStderr();
  MessageBox(nullptr, "ExitVeltra", "Message", MB_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Message: ExitVeltra\n");
  // Echo affects printing alone: the quiet box is still counted among the 2 recorded ones.
  SetMessageBoxEcho(false);
  ::testing::internal::CaptureStderr();
  MessageBox(nullptr, "quiet", "Message", MB_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  SetMessageBoxEcho(true);
  EXPECT_EQ(RecordedMessageBoxes().size(), 2u);
  ClearRecordedMessageBoxes();
}

TEST_F(HostCaptureTest, DebugLinesAndBoxesFromManyThreads) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        DebugPrint("\tthread %d line %d\n", t, i);
        // True for i = 0, 20, ... 180, which is 10 boxes per thread and 80 in all.
        if (i % 20 == 0) MessageBox(nullptr, "busy", "Warning", MB_OK);
      }
    });
  // Every thread must be finished before the records are read and counted.
  for (std::thread& th : threads) th.join();
  const auto lines = host.DebugLines();
  ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
  EXPECT_EQ(host.MessageBoxes().size(), size_t(kThreads * kEach / 20));
  // Each thread's lines arrive whole and in its order.
  std::vector<int> next(kThreads, 0);
  // Lines of different threads may mix in any way. next[t] holds the number expected next from
  // thread t, so a lost, repeated or swapped line fails at once.
  for (const std::string& l : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "\tthread %d line %d\n", &t, &i), 2) << l;
    ASSERT_EQ(i, next[size_t(t)]++) << l;
  }
}

TEST_F(HostCaptureTest, DialogsEndWithTheirCommandHandlersValue) {
  auto missingMaps = [] {
    ModalDialog d;
    d.resourceId = 107;
    d.title = "Missing Maps";
    d.controls = {{1001, "listbox", "", {"bricks.tga", "sky.jpg"}},
                  {1, "button", "Continue"},
                  {2, "button", "Cancel"}};
    d.defaultButton = 1;
    d.centred = true;
    // The dialog's result is what this handler returns, not the button's id: Cancel has id 2 but
    // answers 0.
    d.onCommand = [](int id) { return id == 1 ? 1 : 0; };
    return d;
  };
  struct Case {
    int press;  // 0: the default button
    int result;
  } cases[] = {{0, 1}, {2, 0}, {IDCLOSE, 0}, {1, 1}};
  for (const Case& c : cases) {
    // The default button case comes first in the table, before any press has been set.
    if (c.press) host.PressInDialogs(c.press);
    ModalDialog d = missingMaps();
    EXPECT_EQ(RunModalDialog(GetCoreInterface()->GetMainWindow(), d), c.result)
        << "press " << c.press;
  }
  const auto shown = host.Dialogs();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].title, "Missing Maps");
  ASSERT_NE(shown[0].Find(1001), nullptr);
  EXPECT_EQ(shown[0].Find(1001)->items, (std::vector<std::string>{"bricks.tga", "sky.jpg"}));
  EXPECT_EQ(shown[0].Find(3), nullptr);
}

TEST_F(HostCaptureTest, LogLinesAreFormattedAndRecorded) {
  LogSys* log = GetCoreInterface()->Log();
  log->Write("%s:  %s:\n", "Render Error!", "The following maps are missing");
  log->Write("  %s\n", "bricks.tga");
  EXPECT_EQ(host.LogLines(),
            (std::vector<std::string>{"Render Error!:  The following maps are missing:\n",
                                      "  bricks.tga\n"}));
  std::vector<std::string> sunk;
  // The sink holds a reference to the local sunk, so the old sink must be put back before the test
  // ends.
  LogSink old = SetLogSink([&](const std::string& s) { sunk.push_back(s); });
  log->Write("%d maps\n", 2);
  SetLogSink(old);
  EXPECT_EQ(sunk, (std::vector<std::string>{"2 maps\n"}));
}

TEST_F(HostCaptureTest, AssertionsAndExitReachTheirHandlers) {
  // The assertion has to stay exactly two lines below this one; a line added between them breaks
  // the check of a.line.
  const int line = __LINE__ + 2;
  try {
    assert1(1 + 1 == 3);
    ADD_FAILURE() << "no assertion";
  } catch (const HostAssertion& a) {
    EXPECT_EQ(a.expr, "1 + 1 == 3");
    EXPECT_NE(a.file.find("core_test.cpp"), std::string::npos);
    EXPECT_EQ(a.line, line);
  }
  try {
    // The fixture's handler throws, so the process survives and the code can be read.
    HostExitProcess(-10);
  } catch (const HostExit& e) {
    EXPECT_EQ(e.code, -10);
  }
}

TEST(HostServicesDeathTest, AnAssertionWhoseHandlerReturnsStillAborts) {
  // The threadsafe style runs the death test in a freshly started child process. The handler is
  // set inside the statement, so it does not replace the one in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SetAssertHandler([](const char*, int, const char*) {});
        assert1(false && "table index");
      },
      "Assertion failed: false && \"table index\"");
}

TEST(HostServices, ProcessorCountOverride) {
  const int real = GetProcessorCount();
  EXPECT_GE(real, 1);
  SetProcessorCountOverride(3);
  EXPECT_EQ(GetProcessorCount(), 3);
  // Zero and negative values both mean no override, and the real count returns.
  SetProcessorCountOverride(0);
  EXPECT_EQ(GetProcessorCount(), real);
  SetProcessorCountOverride(-4);
  EXPECT_EQ(GetProcessorCount(), real);
}

TEST(HostServices, CoreInterfaceBookkeeping) {
  CoreInterface* core = GetCoreInterface();
  EXPECT_EQ(core, GetCoreInterface());
  const int before = core->SceneRedrawDisabledCount();
  core->DisableSceneRedraw();
  core->DisableSceneRedraw();
  core->EnableSceneRedraw();
  // Disabling is counted, not a flag: two calls less one leave one more than before.
  EXPECT_EQ(core->SceneRedrawDisabledCount(), before + 1);
  core->EnableSceneRedraw();
  core->EnableSceneRedraw();  // never below zero
  EXPECT_EQ(core->SceneRedrawDisabledCount(), 0);
  int dummy = 0;
  // This is the address of an int, not a material, so the slot calls must not look inside the
  // pointer.
  auto* mtl = reinterpret_cast<MtlBase*>(&dummy);
  core->PutMtlToMtlEditor(mtl, 23);
  core->PutMtlToMtlEditor(mtl, 24);  // outside the 24 slots
  EXPECT_EQ(core->GetMtlSlot(23), mtl);
  EXPECT_EQ(core->GetMtlSlot(24), nullptr);
  // Empties the slot before dummy goes out of scope, because the core interface outlives the test.
  core->PutMtlToMtlEditor(nullptr, 23);
  EXPECT_NE(core->GetMainWindow(), nullptr);
}

}  // namespace
