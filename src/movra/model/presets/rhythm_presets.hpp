#pragma once
// The built-in rhythm patterns: the two springar variants and the world rhythms.

#include <array>
#include <string_view>
#include <vector>

namespace movra {

// A springar preset: the durations of its three beats, in percent of the cycle.
struct SpringarPreset {
  std::string_view name;  // for log lines
  std::array<double, 3> durations;
};

inline constexpr SpringarPreset kTelespringar{"Telespringar", {42.0, 35.0, 23.0}};
inline constexpr SpringarPreset kValdresspringar{"Valdresspringar", {23.0, 43.0, 34.0}};

// A world rhythm, and the request that applies one: a missing beat count is 2, missing lists are
// empty. The title plays no part in applying.
struct WorldRhythm {
  std::string_view title;  // the menu label, the same in every language
  int beats = 2;
  std::vector<double> percentages;
  std::vector<int> subdivisions;
};

// The world rhythms in menu order.
const std::vector<WorldRhythm>& world_rhythms();

}  // namespace movra
