/*
 * Keeps the practice choices within their limits by two routes that treat a bad number
 * differently: checked moves it to the nearest limit, while practice_from_json ignores it and
 * keeps the default. A count_in_cycles of 9 thus becomes 4 in the first and 0 in the second.
 * Saving checks nothing, so settings not passed through checked first can load back changed.
 */
#include "movra/model/practice/practice_settings.hpp"

#include <algorithm>
#include <cmath>

namespace movra {

namespace {

constexpr std::size_t kMaxPathBytes = 4096;

// A whole number within lo..hi, into out; out kept otherwise.
void read_whole(const nlohmann::json& object, const char* key, int lo, int hi, int& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return;
  const double d = it->get<double>();
  // The range test must precede the cast, as converting a double that int cannot hold is
  // undefined. 3.0 is taken as 3; 2.5 leaves out untouched.
  if (std::isfinite(d) && d == std::floor(d) && d >= lo && d <= hi) out = static_cast<int>(d);
}

}  // namespace

PracticeSettings checked(PracticeSettings settings) {
  PracticeRules& r = settings.rules;
  r.count_in_cycles = std::clamp(r.count_in_cycles, 0, PracticeSettings::kMaxCountInCycles);
  r.play_cycles = std::clamp(r.play_cycles, 1, PracticeSettings::kMaxRoundCycles);
  r.mute_cycles = std::clamp(r.mute_cycles, 0, PracticeSettings::kMaxRoundCycles);
  r.mute_chance_pct = std::clamp(r.mute_chance_pct, 0, PracticeSettings::kMaxChancePct);
  // An overlong path is emptied, not cut, since a shortened one would name a different file.
  if (settings.count_in_sample.size() > kMaxPathBytes) settings.count_in_sample.clear();
  return settings;
}

nlohmann::json practice_to_json(const PracticeSettings& settings) {
  const PracticeRules& r = settings.rules;
  return {{"count_in_cycles", r.count_in_cycles}, {"count_in_sample", settings.count_in_sample},
          {"count_in_midi", r.count_in_midi},     {"play_cycles", r.play_cycles},
          {"mute_cycles", r.mute_cycles},         {"mute_chance_pct", r.mute_chance_pct}};
}

PracticeSettings practice_from_json(const nlohmann::json& value) {
  PracticeSettings settings;
  if (!value.is_object()) return settings;
  PracticeRules& r = settings.rules;
  read_whole(value, "count_in_cycles", 0, PracticeSettings::kMaxCountInCycles, r.count_in_cycles);
  read_whole(value, "play_cycles", 1, PracticeSettings::kMaxRoundCycles, r.play_cycles);
  read_whole(value, "mute_cycles", 0, PracticeSettings::kMaxRoundCycles, r.mute_cycles);
  read_whole(value, "mute_chance_pct", 0, PracticeSettings::kMaxChancePct, r.mute_chance_pct);
  if (const auto it = value.find("count_in_midi"); it != value.end() && it->is_boolean()) {
    r.count_in_midi = it->get<bool>();
  }
  // The type test comes first because get_ref throws on a value that is not a string.
  if (const auto it = value.find("count_in_sample");
      it != value.end() && it->is_string() &&
      it->get_ref<const std::string&>().size() <= kMaxPathBytes) {
    settings.count_in_sample = it->get<std::string>();
  }
  return settings;
}

}  // namespace movra
