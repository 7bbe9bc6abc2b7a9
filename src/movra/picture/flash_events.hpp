#pragma once
// The circle's flash events: when each beat and subdivision tick was heard. The list is pruned
// and capped as events arrive, so it stays small however long nothing is drawn. One owner
// thread (the GUI thread).

#include <cstddef>
#include <deque>

namespace movra {

class FlashEvents {
 public:
  // The longest flash in use (a subdivision tick's), seconds: older events are forgotten.
  static constexpr double kLongestFlash = 0.16;
  // Most events kept: more ticks than this within the longest flash cannot be told apart.
  static constexpr std::size_t kCap = 512;

  // Records the tick (beat, sub) heard at perf time `time`.
  void add(int beat, int sub, double time);
  // The strongest flash of (beat, sub) at perf time now for flashes of `duration` seconds
  // (flash_curve over each event's age); 0 when none. Drops events older than kLongestFlash.
  double intensity(int beat, int sub, double duration, double now);
  std::size_t size() const { return events_.size(); }
  void clear() { events_.clear(); }

 private:
  struct Event {
    int beat;
    int sub;
    double time;
  };
  void drop_older_than(double limit);

  std::deque<Event> events_;
};

}  // namespace movra
