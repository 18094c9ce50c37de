// The refraction index stack: nested media, overflow and nesting errors.
#include "scene/ior_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

class IorStackTest : public test::HostCaptureTest {};

TEST_F(IorStackTest, NestedMediaGiveTheRatiosOfBothSides) {
  const auto* water = reinterpret_cast<const Instance*>(0x10);
  const auto* glass = reinterpret_cast<const Instance*>(0x20);
  struct Step {
    const Instance* id;
    float ior;
    float ratio;
    int top;
  };
  const Step steps[] = {
      {water, 1.33f, 1.0f / 1.33f, 0},   // into the water
      {glass, 1.5f, 1.33f / 1.5f, 1},    // into the glass
      {glass, 1.5f, 1.5f / 1.33f, 0},    // out of the glass, back in the water
      {water, 1.33f, 1.33f / 1.0f, -1},  // out of the water
      {glass, 1.5f, 1.0f / 1.5f, 0},     // leaving what it never entered counts as entering
  };
  IorStack s;
  s.reset();
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_FLOAT_EQ(s.refract(steps[i].id, steps[i].ior), steps[i].ratio) << "step " << i;
    EXPECT_EQ(s.top, steps[i].top) << "step " << i;
  }
  EXPECT_TRUE(host.MessageBoxes().empty());
}

TEST_F(IorStackTest, OverflowAndNestingErrorsWarnAndStayInsideTheEntries) {
  IorStack s;
  for (int i = 0; i < 15; ++i)
    s.push(reinterpret_cast<const Instance*>(uintptr_t(i + 1)), 1.0f + i);
  EXPECT_EQ(host.MessageBoxTexts(), std::vector<std::string>{"Warning: Too much IORs."});
  EXPECT_EQ(s.top, IOR_STACK_SIZE - 1);
  EXPECT_EQ(s.ids[13], reinterpret_cast<const Instance*>(uintptr_t(14)));
  EXPECT_EQ(s.iors[13], 14.0f);

  host.Clear();
  IorStack forged;
  forged.top = 14;
  IorStack copy;
  copy.copyFrom(forged);
  EXPECT_EQ(host.MessageBoxTexts(),
            std::vector<std::string>{"Warning: Buffer-Overflow of IOR. Press key..."});
  EXPECT_LT(copy.top, IOR_STACK_SIZE);

  host.Clear();
  IorStack empty;
  empty.pop();
  EXPECT_EQ(empty.top, -1);
  EXPECT_EQ(host.MessageBoxTexts(), std::vector<std::string>{"Warning: VT: IORs: Nesting error."});
  copy.copyFrom(s);
  EXPECT_EQ(copy.top, 13);
  EXPECT_EQ(copy.iors[5], 6.0f);
}

}  // namespace
}  // namespace veltra
