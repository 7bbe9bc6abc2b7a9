#pragma once
// The built-in rhythm patterns: the two springar variants and the world rhythms.

#include <array>
#include <string_view>
#include <vector>

namespace movra {

struct WorldRhythm {
  std::string_view title;  // the menu label, the same in every language
  int beats;
  std::vector<double> percentages;
  std::vector<int> subdivisions;
};

// The world rhythms in menu order.
const std::vector<WorldRhythm>& world_rhythms();

}  // namespace movra
