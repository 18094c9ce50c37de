#include "output/frame_path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  out.clear();
  for (size_t i = 0; i < name.size();) {
    const size_t end = name.compare(i, 2, "${") == 0 ? name.find('}', i + 2) : std::string::npos;
    if (end == std::string::npos) {
      out += name[i++];
      continue;
    }
    std::string var = name.substr(i + 2, end - i - 2), fallback;
    bool hasFallback = false;
    if (const size_t dash = var.find(":-"); dash != std::string::npos) {
      fallback = var.substr(dash + 2);
      var = var.substr(0, dash);
      hasFallback = true;
    }
    if (std::find(allowed.begin(), allowed.end(), var) == allowed.end()) {
      std::string list;
      for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
      if (error) *error = "${" + var + "} is not a variable an output name may use (" + list + ")";
      return false;
    }
    const char* v = std::getenv(var.c_str());
    if (v && *v) {
      out += v;
    } else if (hasFallback) {
      out += fallback;
    } else {
      if (error)
        *error = "environment variable " + var + " is not set (write ${" + var +
                 ":-default} for a default)";
      return false;
    }
    i = end + 1;
  }
  return true;
}

}  // namespace veltra::app
