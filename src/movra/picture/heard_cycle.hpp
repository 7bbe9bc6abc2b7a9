#pragma once
// Which beat is heard at a moment, and how far through it, from the transport's own clock: the
// cycle start and schedule of the tick being handled. A picture computes its positions from
// this at the moment it is drawn, so it moves evenly however late a frame comes.

#include <optional>

#include "movra/engine/schedule.hpp"

namespace movra {

// A beat and the fraction 0..1 of it that has passed.
struct BeatPosition {
  int beat;
  double progress;
};

// One cycle as the transport handles it: its start (perf time), length and ticks.
struct CycleTiming {
  double t0 = 0.0;
  double cycle_len = 0.0;
  SchedulePtr schedule;
};

// The position t_rel seconds into a cycle of the given schedule and length; none outside
// 0 <= t_rel < cycle_len or for an empty schedule. A beat runs from its main tick to the next
// beat's main tick (the last beat to the cycle's end).
std::optional<BeatPosition> beat_position(const Schedule& schedule, double cycle_len, double t_rel);

// Follows the cycle that is heard. Ticks are handed over ahead of their moment and heard after
// it, so the transport may already hand over the next cycle while this one is still heard: the
// cycle last seen to have begun stays the heard one until the new one begins. One owner thread.
class HeardCycle {
 public:
  // The position heard at perf time heard_now, given the cycle the transport handles now. None
  // before the first cycle of a run is heard, or when the clock has left both cycles.
  std::optional<BeatPosition> at(double heard_now, const CycleTiming& current);
  // Forget the heard cycle (the transport stopped).
  void reset() { heard_.reset(); }

 private:
  std::optional<CycleTiming> heard_;
};

}  // namespace movra
