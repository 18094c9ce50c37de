// Output file names of a job: a pattern with a frame-number token, expanded per frame.
#pragma once

#include <string>

namespace veltra::app {

// Expands the frame number into pattern: every run of '#' becomes the frame number padded with
// zeros to the run's length, and a printf token "%d" or "%0Nd" becomes the frame number. A
// pattern without a token gets ".####" (four digits) before its extension when the job writes
// several frames (animation) and is used as it is for a single frame.
std::string FramePath(const std::string& pattern, int frame, bool severalFrames);

// Whether the pattern holds a frame-number token.
bool HasFrameToken(const std::string& pattern);

}  // namespace veltra::app
