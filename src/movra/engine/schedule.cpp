#include "movra/engine/schedule.hpp"

#include <algorithm>
#include <cmath>

#include "movra/model/beat_pattern.hpp"

namespace movra {

namespace {
constexpr double kChangeThreshold = 0.001;  // seconds
}

CycleSchedule compute_cycle_schedule(const ScheduleInputs& in) {
  // The pattern's limits hold here too, whoever wrote the snapshots or the overrides: at most
  // kMaxBeats × kMaxSubdivisions ticks, and no tempo that leaves a cycle without length.
  // (std::max(low, NaN) is low: a value that is not a number takes the lower end.)
  const double cpm = std::min(BeatPattern::kMaxCpm, std::max(BeatPattern::kMinCpm, in.cpm));
  const double base_cycle = 60.0 / cpm;
  const double speed = std::max(1e-9, in.speed);
  const int beats = std::clamp(in.num_beats, 0, BeatPattern::kMaxBeats);

  std::vector<double> durations;
  if (in.durations == nullptr || in.durations->empty()) {
    durations.assign(static_cast<std::size_t>(std::max(1, beats)), 1.0);
  } else {
    durations = *in.durations;
  }
  durations.resize(std::min(durations.size(), static_cast<std::size_t>(beats)));
  double sum = 0.0;
  for (double& d : durations) {
    d = std::min(BeatPattern::kMaxDuration, std::max(BeatPattern::kMinDuration, d));
    sum += d;
  }

  auto ticks = std::make_shared<Schedule>();
  double t = 0.0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    const double beat_len = base_cycle * (durations[i] / sum) / speed;
    const int count = in.subdivisions && i < in.subdivisions->size()
                          ? std::min((*in.subdivisions)[i], BeatPattern::kMaxSubdivisions)
                          : 1;
    const int beat = static_cast<int>(i);
    if (count <= 0) {
      ticks->push_back({beat, 0, t});
    } else {
      const double step = beat_len / count;
      for (int k = 0; k < count; ++k) ticks->push_back({beat, k, t + k * step});
    }
    t += beat_len;
  }
  return {std::move(ticks), t > 0.0 ? t : base_cycle / speed, static_cast<int>(durations.size())};
}

bool schedule_changed(const CycleSchedule& a, const CycleSchedule& b) {
  if (a.size() != b.size()) return true;
  if (std::abs(a.cycle_len - b.cycle_len) > kChangeThreshold) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs((*a.ticks)[i].t_rel - (*b.ticks)[i].t_rel) > kChangeThreshold) return true;
  }
  return false;
}

}  // namespace movra
