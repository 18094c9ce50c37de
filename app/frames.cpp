/*
 * Turns the text of a frame list into an ordered list of distinct frame numbers, and cuts such a
 * list into the runs that the tasks of a job array take. The two steps share no state: the caller
 * passes the parsed list on to the split. Both clear their output first, so a failed call leaves
 * it empty.
 */
#include "frames.h"

#include <cctype>
#include <set>

namespace veltra::app {

namespace {

// A whole number 0..2147483647 spanning the whole of s.
bool ParseNumber(const std::string& s, long long& v) {
  // Ten digits hold every value up to the limit and cannot overflow long long; longer input is
  // refused even if it is only leading zeros.
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  return v <= 2147483647LL;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

bool ParseFrameList(const std::string& text, std::vector<int>& frames, std::string* error) {
  frames.clear();
  std::set<int> seen;
  auto fail = [&](const std::string& item, const std::string& why) {
    if (error) *error = "bad frame list \"" + text + "\": \"" + item + "\" " + why;
    frames.clear();
    return false;
  };
  if (Trim(text).empty()) return fail(text, "is empty (use 5, 0-99, 0-99:5 or 1,3,5-10:2)");
  size_t pos = 0;
  // With <= a trailing comma gives one more, empty item, so "1," is refused instead of read as
  // "1".
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    long long first = 0, last = 0, step = 1;
    std::string range = item;
    // The step follows ':' (or 'x' after a range: "1-100x10").
    size_t s = item.find(':');
    // The x counts only after a dash, so "5x2" fails as a bad number, while "5:2" reaches the
    // message about a missing range.
    if (s == std::string::npos && item.find('-') != std::string::npos)
      s = item.find('x', item.find('-'));
    if (s != std::string::npos) {
      range = item.substr(0, s);
      if (!ParseNumber(item.substr(s + 1), step) || step < 1)
        return fail(item, "has no step of at least 1 after \"" + item.substr(s, 1) + "\"");
    }
    const size_t dash = range.find('-');
    if (dash == std::string::npos) {
      if (!ParseNumber(range, first))
        return fail(item, "is not a frame number, a range A-B or a range with a step A-B:S");
      if (s != std::string::npos) return fail(item, "has a step but no range");
      last = first;
    } else {
      if (!ParseNumber(range.substr(0, dash), first) || !ParseNumber(range.substr(dash + 1), last))
        return fail(item, "is not a range A-B of frame numbers");
      if (last < first) return fail(item, "ends before it starts");
    }
    // Checked before anything is added, so a huge range costs no memory and the subtraction cannot
    // wrap. 0-99:5 counts 99 / 5 + 1 = 20. Repeats count too, though they are dropped below.
    if ((last - first) / step + 1 > static_cast<long long>(kMaxFrames - frames.size()))
      return fail(item, "makes more than " + std::to_string(kMaxFrames) + " frames");
    // A long long counter lets f step past the largest int and end the loop.
    for (long long f = first; f <= last; f += step)
      if (seen.insert(int(f)).second) frames.push_back(int(f));
    if (comma == text.size()) break;
  }
  return true;
}

bool FramesOfTask(const std::vector<int>& frames, long long index, long long base, int chunk,
                  std::vector<int>& out, std::string* error) {
  out.clear();
  if (chunk < 1) {
    if (error) *error = "the chunk size must be at least 1";
    return false;
  }
  // Rounds up: 10 frames in chunks of 4 make 3 tasks, and k = 2 takes only positions 8 and 9. An
  // empty list makes 0 tasks.
  const long long tasks = (static_cast<long long>(frames.size()) + chunk - 1) / chunk;
  const long long k = index - base;
  const std::string job = std::to_string(tasks) + " task" + (tasks == 1 ? "" : "s") + " (indices " +
                          std::to_string(base) + ".." + std::to_string(base + tasks - 1) + " for " +
                          std::to_string(frames.size()) + " frames in chunks of " +
                          std::to_string(chunk) + ")";
  if (k < 0) {
    if (error) *error = "task index " + std::to_string(index) + " lies before the job's " + job;
    return false;
  }
  if (k >= tasks) {
    if (error) *error = "task index " + std::to_string(index) + " is past the job's " + job;
    return true;
  }
  for (long long i = k * chunk;
       i < std::min<long long>((k + 1) * chunk, static_cast<long long>(frames.size())); ++i)
    out.push_back(frames[size_t(i)]);
  return true;
}

}  // namespace veltra::app
