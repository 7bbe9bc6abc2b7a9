#include "movra/picture/heard_cycle.hpp"

#include <algorithm>

namespace movra {

namespace {
// A moment computed as a tick's own heard moment may come out a rounding error before it.
constexpr double kRounding = 1e-9;
}  // namespace

std::optional<BeatPosition> beat_position(const Schedule& schedule, double cycle_len,
                                          double t_rel) {
  if (schedule.empty() || cycle_len <= 0.0 || t_rel < -kRounding || t_rel >= cycle_len) {
    return std::nullopt;
  }
  std::optional<Tick> current;
  double end = cycle_len;
  for (const Tick& tick : schedule) {
    if (tick.sub_idx != 0) continue;
    if (tick.t_rel <= t_rel + kRounding) {
      current = tick;
    } else {
      end = tick.t_rel;
      break;
    }
  }
  if (!current) return std::nullopt;
  const double length = end - current->t_rel;
  const double progress = length > 0.0 ? (t_rel - current->t_rel) / length : 1.0;
  return BeatPosition{current->beat_idx, std::clamp(progress, 0.0, 1.0)};
}

std::optional<BeatPosition> HeardCycle::at(double heard_now, const CycleTiming& current) {
  if (!current.schedule || current.cycle_len <= 0.0) return std::nullopt;
  if (heard_now + kRounding >= current.t0) {
    heard_ = current;
  } else if (!heard_ || heard_->t0 >= current.t0) {
    return std::nullopt;  // the run's first cycle is not heard yet
  }
  return beat_position(*heard_->schedule, heard_->cycle_len, heard_now - heard_->t0);
}

}  // namespace movra
