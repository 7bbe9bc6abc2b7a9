#pragma once
// Silent cycles: the clock and the picture keep running while the clicks and MIDI notes are
// left out, so the first click after the silence falls where it would have anyway. Pure
// functions, and the generator that decides muted beats (no allocation: any thread).

#include <cstdint>

#include "movra/model/practice/count_in.hpp"
#include "movra/model/practice/practice_settings.hpp"

namespace movra {

// Of rounds of play_cycles played and then mute_cycles muted, from the piece's first cycle on:
// whether piece cycle n is muted. Never during the count-in (n < 0) or with mute_cycles 0.
bool is_silent_cycle(long piece_cycle, int play_cycles, int mute_cycles);

// What one cycle of a run is: count-in, played or silent.
struct CyclePhase {
  enum class Kind { play, count_in, silent };
  Kind kind = Kind::play;
  CountInPlace count_in;  // during a count-in
  bool operator==(const CyclePhase&) const = default;
};
CyclePhase cycle_phase(const PracticeRules& rules, long run_cycle);

// A small seeded generator (splitmix64): the same seed gives the same beats muted.
class BeatDice {
 public:
  explicit BeatDice(std::uint64_t seed = 0) : state_(seed) {}
  void seed(std::uint64_t seed) { state_ = seed; }
  // True with the chance chance_pct in 100 (0: never, 100: always).
  bool muted(int chance_pct);

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

}  // namespace movra
