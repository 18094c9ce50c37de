// Milliseconds since a start time, for the renderer's phase statistics.
#pragma once

#include <chrono>

namespace veltra {

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace veltra
