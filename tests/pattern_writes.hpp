#pragma once
// Writes a whole per-beat list through one of the pattern's setters, entry i to beat i, as a
// preset or a riff does.

#include <initializer_list>

#include "movra/model/beat_pattern.hpp"

namespace movra::testing {

using PerBeatSetter = bool (BeatPattern::*)(int beat, double value);

inline void set_each(BeatPattern& pattern, PerBeatSetter setter,
                     std::initializer_list<double> values) {
  int beat = 0;
  for (double value : values) (pattern.*setter)(beat++, value);
}

}  // namespace movra::testing
