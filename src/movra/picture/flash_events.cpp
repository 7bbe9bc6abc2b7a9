#include "movra/picture/flash_events.hpp"

#include <algorithm>

#include "movra/picture/circle_geometry.hpp"

namespace movra {

void FlashEvents::add(int beat, int sub, double time) {
  drop_older_than(time - kLongestFlash);
  if (events_.size() >= kCap) events_.pop_front();
  events_.push_back({beat, sub, time});
}

double FlashEvents::intensity(int beat, int sub, double duration, double now) {
  drop_older_than(now - kLongestFlash);
  double strongest = 0.0;
  for (const Event& e : events_) {
    if (e.beat == beat && e.sub == sub) {
      strongest = std::max(strongest, flash_curve(now - e.time, duration));
    }
  }
  return strongest;
}

void FlashEvents::drop_older_than(double limit) {
  // Events arrive in the order they are heard, so the oldest stand at the front.
  while (!events_.empty() && events_.front().time < limit) events_.pop_front();
}

}  // namespace movra
