/*
 * Tests the two steps that decide which frames a job renders: ParseFrameList turns text into an
 * ordered list, and FramesOfTask cuts out the chunk for one job array task. Both report through a
 * bool and an error text. The tests also fix what the output list holds afterwards.
 */
#include "frames.h"

#include <gtest/gtest.h>

namespace {

using veltra::app::FramesOfTask;
using veltra::app::ParseFrameList;

TEST(FrameList, FramesRangesStepsAndLists) {
  // Ranges include their end, and a step stops at the last frame that fits: "0-9:4" gives 0, 4, 8,
  // because 12 is past 9. "x" works like ":", and the order of the text is kept.
  struct Case {
    const char* text;
    std::vector<int> frames;
  } cases[] = {
      {"5", {5}},
      {"0-3", {0, 1, 2, 3}},
      {"0-9:4", {0, 4, 8}},
      {"10-20x5", {10, 15, 20}},
      {"1,3,5-10:2", {1, 3, 5, 7, 9}},
      {" 7 , 2-3 ", {7, 2, 3}},
      {"3,1-4", {3, 1, 2, 4}},  // a frame listed twice is rendered once, at its first place
      {"4-4", {4}},
  };
  for (const Case& c : cases) {
    std::vector<int> frames;
    std::string error;
    EXPECT_TRUE(ParseFrameList(c.text, frames, &error)) << c.text << ": " << error;
    EXPECT_EQ(frames, c.frames) << c.text;
  }
}

TEST(FrameList, BadItemsAreNamed) {
  // Each message quotes the whole list first, then the item at fault. "-3" is read as a range
  // without a start, and 99999999999 is too large for a 32-bit int.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "bad frame list \"\": \"\" is empty (use 5, 0-99, 0-99:5 or 1,3,5-10:2)"},
      {"9-2", "bad frame list \"9-2\": \"9-2\" ends before it starts"},
      {"1,,2",
       "bad frame list \"1,,2\": \"\" is not a frame number, a range A-B or a range with a step "
       "A-B:S"},
      {"a-b", "bad frame list \"a-b\": \"a-b\" is not a range A-B of frame numbers"},
      {"-3", "bad frame list \"-3\": \"-3\" is not a range A-B of frame numbers"},
      {"0-9:0", "bad frame list \"0-9:0\": \"0-9:0\" has no step of at least 1 after \":\""},
      {"5:2", "bad frame list \"5:2\": \"5:2\" has a step but no range"},
      {"0-99999999",
       "bad frame list \"0-99999999\": \"0-99999999\" makes more than 1000000 frames"},
      {"99999999999",
       "bad frame list \"99999999999\": \"99999999999\" is not a frame number, a range A-B or a "
       "range with a step A-B:S"},
  };
  for (const Case& c : cases) {
    // Starts with a frame in the list, so that the last check proves a failed parse empties it.
    std::vector<int> frames = {1};
    std::string error;
    EXPECT_FALSE(ParseFrameList(c.text, frames, &error)) << c.text;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(frames.empty()) << c.text;
  }
}

TEST(FrameList, EachTaskOfAJobArrayTakesItsChunk) {
  const std::vector<int> frames = {10, 11, 12, 13, 14, 15, 16};
  // The chunk starts at (index - base) * chunk. Index 3 with base 1 and chunks of 3 starts at
  // position 6, so only frame 16 is left.
  struct Case {
    long long index, base;
    int chunk;
    std::vector<int> frames;
  } cases[] = {
      {0, 0, 3, {10, 11, 12}}, {1, 0, 3, {13, 14, 15}}, {2, 0, 3, {16}},
      {3, 1, 3, {16}},         {6, 0, 1, {16}},         {0, 0, 100, frames},
  };
  for (const Case& c : cases) {
    std::vector<int> out;
    std::string error;
    EXPECT_TRUE(FramesOfTask(frames, c.index, c.base, c.chunk, out, &error))
        << c.index << ": " << error;
    EXPECT_EQ(out, c.frames) << "task " << c.index << " base " << c.base << " chunk " << c.chunk;
  }
  std::vector<int> out;
  std::string error;
  // A task past the last one (a job array rounded up) has nothing to do; one before the first is
  // a mistake.
  out = {99};
  // Seven frames in chunks of 3 make three tasks, so index 3 is one too far. The call still
  // succeeds, empties the old list and leaves a note in error.
  EXPECT_TRUE(FramesOfTask(frames, 3, 0, 3, out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(error,
            "task index 3 is past the job's 3 tasks (indices 0..2 for 7 frames in chunks of 3)");
  EXPECT_TRUE(FramesOfTask(frames, 1000, 1, 3, out, &error));
  EXPECT_TRUE(out.empty());
  // With base 1 the first valid index is 1, so 0 is a failure rather than an empty task.
  EXPECT_FALSE(FramesOfTask(frames, 0, 1, 3, out, &error));
  EXPECT_EQ(
      error,
      "task index 0 lies before the job's 3 tasks (indices 1..3 for 7 frames in chunks of 3)");
  // A chunk size of 0 is refused with its own message, although index 0 is valid for base 0.
  EXPECT_FALSE(FramesOfTask(frames, 0, 0, 0, out, &error));
  EXPECT_EQ(error, "the chunk size must be at least 1");
}

}  // namespace
