/*
 * Sorts each run cycle into count-in, silent or neither, with the count-in tested first, and
 * separately rolls a seeded-state chance for muting.
 */
#include "movra/model/practice/silent_cycles.hpp"

namespace movra {

bool is_silent_cycle(long piece_cycle, int play_cycles, int mute_cycles) {
  if (piece_cycle < 0 || mute_cycles <= 0) return false;
  // With 3 played and 1 muted a round is 4, so piece cycle 7 gives 3 and is silent. mute_cycles
  // above 0 keeps the divisor from being zero.
  const long round = static_cast<long>(play_cycles > 0 ? play_cycles : 0) + mute_cycles;
  return piece_cycle % round >= play_cycles;
}

CyclePhase cycle_phase(const PracticeRules& rules, long run_cycle) {
  const CountInPlace place = count_in_place(run_cycle, rules.count_in_cycles);
  if (place.cycle > 0) return {CyclePhase::Kind::count_in, place};
  if (is_silent_cycle(piece_cycle(run_cycle, rules.count_in_cycles), rules.play_cycles,
                      rules.mute_cycles)) {
    return {CyclePhase::Kind::silent, {}};
  }
  return {};
}

std::uint64_t BeatDice::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool BeatDice::muted(int chance_pct) {
  // Chances of 0 and 100 return without a draw, leaving state_ where it was.
  if (chance_pct <= 0) return false;
  if (chance_pct >= 100) return true;
  return next() % 100 < static_cast<std::uint64_t>(chance_pct);
}

}  // namespace movra
