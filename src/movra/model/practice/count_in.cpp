/*
 * Splits a run where the count-in ends: with 2 count-in cycles, run cycle 1 is place 2 of 2 and
 * run cycle 2 is piece cycle 0.
 */
#include "movra/model/practice/count_in.hpp"

#include <algorithm>

namespace movra {

CountInPlace count_in_place(long run_cycle, int count_in_cycles) {
  if (run_cycle < 0 || run_cycle >= count_in_cycles) return {};
  return {static_cast<int>(run_cycle) + 1, count_in_cycles};
}

long piece_cycle(long run_cycle, int count_in_cycles) {
  return run_cycle - std::max(0, count_in_cycles);
}

}  // namespace movra
