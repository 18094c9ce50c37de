/*
 * Turns an output name pattern into the file name of one frame, and fills in the environment
 * variables a scene's name may use. FramePath replaces the runs of '#' first and then looks for a
 * printf token in the result. ExpandOutputName is a separate step: it leaves the parsing to
 * ExpandEnvironment and passes a filter that admits only the names in OutputNameVariables.
 */
#include "output/frame_path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "env_expand.h"

namespace veltra::app {

namespace {

// The width is a minimum: at width 4, frame 7 gives 0007 and frame 12345 keeps its five digits.
std::string Padded(int frame, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, frame);
  return buf;
}

// The position and length of a "%d" or "%0Nd" token, or npos.
size_t PrintfToken(const std::string& s, size_t& length, int& width) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    size_t j = i + 1;
    int w = 0;
    // The 0 is optional, since Padded fills with zeros either way: %4d and %04d both give 0007 for
    // frame 7, and %d leaves the width at 0, no padding.
    if (s[j] == '0') ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && w < 100) w = w * 10 + (s[j++] - '0');
    if (j < s.size() && s[j] == 'd') {
      length = j + 1 - i;
      width = w;
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

bool HasFrameToken(const std::string& pattern) {
  size_t length = 0;
  int width = 0;
  return pattern.find('#') != std::string::npos ||
         PrintfToken(pattern, length, width) != std::string::npos;
}

std::string FramePath(const std::string& pattern, int frame, bool severalFrames) {
  if (!HasFrameToken(pattern)) {
    if (!severalFrames) return pattern;
    const std::filesystem::path p(pattern);
    // The stem ends at the last dot, so shot.v2.exr at frame 7 becomes shot.v2.0007.exr.
    std::filesystem::path out =
        p.parent_path() / (p.stem().string() + "." + Padded(frame, 4) + p.extension().string());
    return out.string();
  }
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '#') {
      size_t j = i;
      while (j < pattern.size() && pattern[j] == '#') ++j;
      out += Padded(frame, int(j - i));
      i = j;
    } else {
      out += pattern[i++];
    }
  }
  size_t length = 0;
  int width = 0;
  const size_t at = PrintfToken(out, length, width);
  // Only the first printf token is replaced, unlike the runs of '#'; a second one stays in the
  // name.
  if (at != std::string::npos) out.replace(at, length, Padded(frame, width));
  return out;
}

const std::vector<std::string>& OutputNameVariables() {
  static const std::vector<std::string> names = {"VELTRA_OUTPUT_DIR", "SLURM_JOB_ID",
                                                 "SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID"};
  return names;
}

bool ExpandOutputName(const std::string& name, std::string& out, std::string* error) {
  const std::vector<std::string>& allowed = OutputNameVariables();
  Expansion e = ExpandEnvironment(name, [&](const std::string& var) {
    return std::find(allowed.begin(), allowed.end(), var) != allowed.end();
  });
  // The text is handed over even when the expansion failed, so the caller must check the result
  // before using out.
  out = std::move(e.text);
  if (e.failure == Expansion::Failure::None) return true;
  if (error && e.failure == Expansion::Failure::NotAllowed) {
    std::string list;
    for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
    *error = "${" + e.variable + "} is not a variable an output name may use (" + list + ")";
  } else if (error) {
    *error = "environment variable " + e.variable + " is not set (write ${" + e.variable +
             ":-default} for a default)";
  }
  return false;
}

}  // namespace veltra::app
