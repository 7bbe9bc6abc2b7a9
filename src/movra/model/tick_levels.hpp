#pragma once
// How loud one tick sounds: the click volume and the MIDI velocity from the beat's weight,
// the master volume and, on subdivision ticks, the subdivision volume.

#include <algorithm>

namespace movra {

struct TickLevels {
  double click_volume;  // 0..1
  int midi_velocity;    // 0..127
};

// weight: the beat's velocity 1..127; sub_index 0 = the beat's main tick.
inline TickLevels tick_levels(int weight, int sub_index, double subdiv_gain, double master_gain) {
  const int vel = sub_index == 0 ? weight : static_cast<int>(weight * subdiv_gain);
  return {std::clamp(vel / 127.0 * master_gain, 0.0, 1.0),
          std::clamp(static_cast<int>(vel * master_gain), 0, 127)};
}

}  // namespace movra
