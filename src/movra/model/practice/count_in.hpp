#pragma once
// The count-in: the first cycles of a run sound the beat set-up in a sound of their own before
// the piece begins. A run's cycles are counted from the moment it began on (a synchronised
// start that has to skip announced downbeats begins on a later cycle of the same run), so every
// instance that started on one moment begins the piece on one moment. Pure functions.

namespace movra {

// Which count-in cycle run_cycle (0 = the run's first) is, 1-based, and of how many; 0 when
// run_cycle is no count-in cycle.
struct CountInPlace {
  int cycle = 0;  // 1..of, or 0
  int of = 0;
  bool operator==(const CountInPlace&) const = default;
};
CountInPlace count_in_place(long run_cycle, int count_in_cycles);

// The piece's own cycle (0 = its first, after the count-in); negative during the count-in.
long piece_cycle(long run_cycle, int count_in_cycles);

}  // namespace movra
