#include "movra/model/bar_counter/tap_clock.hpp"

#include <algorithm>
#include <chrono>

namespace movra {

double TapClock::moment(std::uint64_t event_ms, double delivered) {
  double m = delivered;
  const auto stamp = static_cast<std::uint32_t>(event_ms);  // the counter wraps after 49.7 days
  if (event_ms != 0 && anchor_) {
    // A stamp behind the previous one comes from another clock: start again from delivery.
    const std::uint32_t forward = stamp - anchor_->event_ms;
    if (forward < 0x80000000u) m = anchor_->moment + forward / 1000.0;
  }
  if (last_) m = std::max(m, *last_);
  last_ = m;
  if (event_ms != 0) anchor_ = Anchor{stamp, m};
  return m;
}

double TapClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace movra
