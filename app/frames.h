// Frame numbers a job renders: frame lists from the command line and the share of one task of a
// render farm's job array.
#pragma once

#include <string>
#include <vector>

namespace veltra::app {

// Parses a frame list: comma-separated items, each a frame ("5"), a range ("0-99") or a range
// with a step ("0-99:5" or "0-99x5"). Frames are whole numbers from 0; repeated frames are
// rendered once, at their first place. False with a message naming the bad item.
bool ParseFrameList(const std::string& text, std::vector<int>& frames, std::string* error);

// The frames of one task of a job array: the task of index `index` (counted from `base`) takes
// the index-th run of `chunk` frames of `frames`. A task past the last one has nothing to render
// (job arrays are often rounded up): true with no frames and the reason in *error. False with a
// message when the index lies before the first task or the chunk is below 1.
bool FramesOfTask(const std::vector<int>& frames, long long index, long long base, int chunk,
                  std::vector<int>& out, std::string* error);

// The most frames one job renders.
constexpr size_t kMaxFrames = 1000000;

}  // namespace veltra::app
