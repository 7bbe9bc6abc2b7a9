#pragma once
// One cycle of ticks: every beat and subdivision with its time from the cycle's start.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace movra {

struct Tick {
  int beat_idx;  // from 0
  int sub_idx;   // 0 = the beat's main tick
  double t_rel;  // seconds from the start of the cycle
  bool operator==(const Tick&) const = default;
};

using Schedule = std::vector<Tick>;
using SchedulePtr = std::shared_ptr<const Schedule>;

// A schedule with its cycle length; never changed once built, only replaced.
struct CycleSchedule {
  SchedulePtr ticks;
  double cycle_len = 0.0;  // seconds
  int num_beats = 0;       // beats in the cycle
  std::size_t size() const { return ticks ? ticks->size() : 0; }
  bool empty() const { return size() == 0; }
};

// Values a forced switch uses in place of the snapshots.
struct ScheduleOverride {
  std::optional<int> num_beats;
  std::optional<std::vector<double>> slider_values;
  std::optional<std::vector<int>> subdiv_values;
  std::optional<double> bpm;
};

// Everything one cycle's schedule depends on.
struct ScheduleInputs {
  double cpm = 120.0;
  const std::vector<double>* durations = nullptr;  // may be shorter or longer than num_beats
  const std::vector<int>* subdivisions = nullptr;
  int num_beats = 0;
  double speed = 1.0;  // playback speed factor
};

// Pure: beat fractions of 60 / CPM / speed seconds, each beat split evenly by its subdivisions.
CycleSchedule compute_cycle_schedule(const ScheduleInputs& in);

// True when b should replace a: tick count differs, or the lengths or any tick time differ by
// more than 1 ms.
bool schedule_changed(const CycleSchedule& a, const CycleSchedule& b);

}  // namespace movra
