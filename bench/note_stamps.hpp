#pragma once
// Note-ons with the moment of the frame they arrived on (when a sound module at the port plays
// them), written on JACK's thread and read after a run.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "movra/rt/clock.hpp"

namespace movra::bench {

struct Stamp {
  double at;  // perf seconds
  int note;
};

class NoteStamps {
 public:
  NoteStamps() { stamps_.reserve(1 << 16); }
  // A note-on message (status, note, velocity) on the frame whose moment is at_frame.
  void add(const std::vector<unsigned char>& note_on, SteadyClock::time_point at_frame) {
    std::lock_guard lock(mutex_);
    if (stamps_.size() < stamps_.capacity()) {
      stamps_.push_back(
          {std::chrono::duration<double>(at_frame.time_since_epoch()).count(), note_on[1]});
    }
  }
  std::vector<Stamp> taken() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    stamps_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Stamp> stamps_;
};

// Of ticks (their heard moments in order, with their notes), the one a note arriving at `at`
// left for: the last one heard by then (a note never leaves before its moment but for the
// sender's last microseconds). Null when none.
inline const Stamp* tick_of_arrival(const std::vector<Stamp>& ticks, double at) {
  const auto after = std::upper_bound(ticks.begin(), ticks.end(), at + 0.0005,
                                      [](double t, const Stamp& tick) { return t < tick.at; });
  return after == ticks.begin() ? nullptr : &*std::prev(after);
}

}  // namespace movra::bench
