#include "output/frame_path.h"

#include <cstdio>
#include <filesystem>

namespace veltra::app {

namespace {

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
    std::filesystem::path out = p.parent_path() / (p.stem().string() + "." + Padded(frame, 4) + p.extension().string());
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
  if (at != std::string::npos) out.replace(at, length, Padded(frame, width));
  return out;
}

}  // namespace veltra::app
