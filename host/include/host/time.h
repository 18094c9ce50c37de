// Time of the host: ticks (4800 per second; 160 per frame at 30 frames per second) and validity
// intervals. Used by every animated value, by render calls and by validity bookkeeping.
#pragma once

#include <algorithm>
#include <climits>

using TimeValue = int;

constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;

// Ticks per frame of the current scene (160 unless the scene's frame rate sets another value).
int GetTicksPerFrame();
void SetTicksPerFrame(int ticks);
// Frame rate in frames per second (TIME_TICKSPERSEC / ticks per frame).
inline float GetFrameRate() { return float(TIME_TICKSPERSEC) / float(GetTicksPerFrame()); }

// A closed range of time [start, end]; empty when start > end.
class Interval {
 public:
  constexpr Interval() : start_(TIME_NegInfinity), end_(TIME_PosInfinity) {}
  constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
  TimeValue Start() const { return start_; }
  TimeValue End() const { return end_; }
  void Set(TimeValue s, TimeValue e) {
    start_ = s;
    end_ = e;
  }
  void SetInfinite() {
    start_ = TIME_NegInfinity;
    end_ = TIME_PosInfinity;
  }
  void SetEmpty() {
    start_ = TIME_PosInfinity;
    end_ = TIME_NegInfinity;
  }
  void SetInstant(TimeValue t) { start_ = end_ = t; }
  bool Empty() const { return start_ > end_; }
  bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
  // Intersection.
  Interval& operator&=(const Interval& b) {
    start_ = std::max(start_, b.start_);
    end_ = std::min(end_, b.end_);
    return *this;
  }
  bool operator==(const Interval& b) const { return start_ == b.start_ && end_ == b.end_; }

 private:
  TimeValue start_, end_;
};

constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER(TIME_PosInfinity, TIME_NegInfinity);
