#pragma once
// The practice choices: a count-in before the piece, and silent cycles within it (P cycles
// played, then Q muted, again and again; or each beat muted by chance). The user's choices as
// saved, their limits, and the plain rules the transport thread decides each cycle by.

#include <nlohmann/json.hpp>
#include <string>

namespace movra {

// What the transport thread needs, published whole; no text, nothing to free on that thread.
struct PracticeRules {
  int count_in_cycles = 0;  // cycles of count-in before the piece, 0..kMaxCountInCycles
  bool count_in_midi = true;
  int play_cycles = 1;      // of each round of silent cycles: cycles played, then ...
  int mute_cycles = 0;      // ... cycles muted; 0: no silent cycles
  int mute_chance_pct = 0;  // the chance a played beat is muted, 0..100
  bool operator==(const PracticeRules&) const = default;
};

struct PracticeSettings {
  static constexpr int kMaxCountInCycles = 4;
  static constexpr int kMaxRoundCycles = 64;  // most cycles played or muted in a round
  static constexpr int kMaxChancePct = 100;

  PracticeRules rules;
  // The count-in's own sample (full path); empty: the sample pair's low click.
  std::string count_in_sample;
  bool operator==(const PracticeSettings&) const = default;
};

// Every value held within its limits (play cycles at least 1).
PracticeSettings checked(PracticeSettings settings);

// The choices as one JSON object, and back: a member missing, of the wrong type or out of
// range keeps its default; anything but an object gives the defaults.
nlohmann::json practice_to_json(const PracticeSettings& settings);
PracticeSettings practice_from_json(const nlohmann::json& value);

}  // namespace movra
