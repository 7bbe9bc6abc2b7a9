#pragma once
// Places taps on the monotonic clock by their input events' own timestamps, so that a GUI thread
// that gets round to an event late does not move the tap. Window systems stamp input events in
// whole milliseconds of a 32-bit monotonic counter; the first stamped event is placed at its
// delivery moment and every later one at its stamp's distance from the previous event.

#include <cstdint>
#include <optional>

namespace movra {

class TapClock {
 public:
  // The moment of an input event in seconds on the monotonic clock. event_ms: the event's
  // timestamp (0 when it has none, then the tap counts at `delivered`); delivered: the monotonic
  // moment the event was handled. Never earlier than the previous moment.
  double moment(std::uint64_t event_ms, double delivered);

  // Seconds on the monotonic clock (std::chrono::steady_clock).
  static double now();

 private:
  struct Anchor {
    std::uint32_t event_ms;
    double moment;
  };
  std::optional<Anchor> anchor_;
  std::optional<double> last_;
};

}  // namespace movra
