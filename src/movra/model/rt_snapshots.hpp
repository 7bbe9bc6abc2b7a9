#pragma once
// The real-time face of the beat pattern: plain values and whole lists that the GUI poll
// publishes and the transport thread reads. Nothing here is a widget.

#include <atomic>
#include <vector>

#include "movra/rt/rt_shared.hpp"

namespace movra {

struct RtSnapshots {
  std::atomic<double> _bpm_value{120.0};           // CPM
  RtShared<std::vector<double>> _slider_values;    // beat durations, beat order
  RtShared<std::vector<int>> _subdiv_values;       // subdivisions per beat (0 = silent beat)
  RtShared<std::vector<int>> _vel_snapshot;        // weights 1..127
  RtShared<std::vector<int>> _note_snapshot;       // MIDI notes 0..127
  std::atomic<double> _master_gain{1.0};           // 0..1
  std::atomic<double> _subdiv_gain{0.5};           // 0..1
  std::atomic<int> num_beats{0};                   // beats in the cycle
  std::atomic<double> playback_speed_factor{1.0};  // tempo multiplier
};

// Entry i of a snapshot list, or fallback when the list is shorter (it may lag the pattern by
// one poll period).
template <class T>
T value_or(const std::vector<T>& list, int i, T fallback) {
  return i >= 0 && static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)]
                                                             : fallback;
}

}  // namespace movra
