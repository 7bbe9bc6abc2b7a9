#pragma once
// A riff record as a slot holds it: its bars, recorded in `beats` beats at `tempo` CPM, each
// beat with one subdivision and velocity 100.

#include <utility>
#include <vector>

#include "movra/model/riffs/riff_record.hpp"

namespace movra::testing {

inline RiffRecord riff(Riff bars, int beats, double tempo) {
  RiffRecord r;
  r.bars = std::move(bars);
  r.target_bars = static_cast<int>(r.bars.size());
  r.settings.num_beats = beats;
  r.settings.tempo = tempo;
  r.settings.master_volume = 1.0;
  r.settings.subdivisions = std::vector<int>(static_cast<std::size_t>(beats), 1);
  r.settings.velocities = std::vector<int>(static_cast<std::size_t>(beats), 100);
  return r;
}

}  // namespace movra::testing
