// Output file names of a job: a pattern with a frame-number token, expanded per frame.
#pragma once

#include <string>
#include <vector>

namespace veltra::app {

// Expands the frame number into pattern: every run of '#' becomes the frame number padded with
// zeros to the run's length, and a printf token "%d" or "%0Nd" becomes the frame number. A
// pattern without a token gets ".####" (four digits) before its extension when the job writes
// several frames (animation) and is used as it is for a single frame.
std::string FramePath(const std::string& pattern, int frame, bool severalFrames);

// Whether the pattern holds a frame-number token.
bool HasFrameToken(const std::string& pattern);

// The variables a scene's output name may take with ${VAR} or ${VAR:-default}: an output root
// and a farm's job and task numbers. A scene may come from a stranger; it cannot steer the
// output through any other part of the environment.
const std::vector<std::string>& OutputNameVariables();

// Expands ${VAR} and ${VAR:-default} of the listed variables in a scene's output name. False
// with a message for a variable not listed, or one that is unset and has no default; the
// message names the variable, never a value.
bool ExpandOutputName(const std::string& name, std::string& out, std::string* error);

}  // namespace veltra::app
