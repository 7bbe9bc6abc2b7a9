/*
 * Keeps the per-beat lists and the scalar settings within their ranges as the GUI edits them. The
 * beat count is stored in the shared snapshots, while the lists are resized or erased from here to
 * follow it. The setters ignore a beat outside their list, so a list must have its size before its
 * values are set.
 */
#include "movra/beat_pattern.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace movra {

// Scales to tenths, rounds and scales back: 100 / 7 = 14.2857 becomes 142.857, then 143, then
// 14.3. Halves go away from zero.
double round_to_tenth(double v) {
  return std::round(v * 10.0) / 10.0;
}

void BeatPattern::set_num_beats(int n) {
  n = std::max(0, n);
  rt_.num_beats.store(n, std::memory_order_relaxed);
  // With no beats the note, weight and subdivision lists still keep one entry, while the sliders
  // become empty. Resizing leaves the surviving beats' values alone; only added beats get the
  // defaults.
  const auto kept = static_cast<std::size_t>(std::max(1, n));
  midi_notes.resize(kept, kDefaultNote);
  midi_velocities.resize(kept, kDefaultVelocity);
  subdivision_vars.resize(kept, "1");
  sliders.assign(static_cast<std::size_t>(n), 0.0);
  // Needs the sliders sized by the assign above, since set_duration skips beats beyond them.
  // Rounded shares need not add up to 100: three beats of 33.3 total 99.9, seven of 14.3 total
  // 100.1.
  for (int i = 0; i < n; ++i) set_duration(i, 100.0 / std::max(1, n));
}

// Leaves the beat count and the sliders as they were. Calling set_num_beats with one beat fewer
// afterwards keeps the remaining values; calling it first would cut off the last beat's values
// instead of those of idx.
bool BeatPattern::erase_beat(int idx) {
  if (idx < 0 || idx >= num_beats()) return false;
  const auto at = static_cast<std::ptrdiff_t>(idx);
  // Each list is checked on its own, because the lists are public and may be shorter than the beat
  // count.
  if (static_cast<std::size_t>(idx) < midi_notes.size()) midi_notes.erase(midi_notes.begin() + at);
  if (static_cast<std::size_t>(idx) < midi_velocities.size()) {
    midi_velocities.erase(midi_velocities.begin() + at);
  }
  if (static_cast<std::size_t>(idx) < subdivision_vars.size()) {
    subdivision_vars.erase(subdivision_vars.begin() + at);
  }
  return true;
}

void BeatPattern::set_duration(int beat, double value) {
  if (beat < 0 || static_cast<std::size_t>(beat) >= sliders.size()) return;
  sliders[static_cast<std::size_t>(beat)] =
      round_to_tenth(std::clamp(value, kMinDuration, kMaxDuration));
}

void BeatPattern::set_subdivisions(int beat, int count) {
  if (beat < 0 || static_cast<std::size_t>(beat) >= subdivision_vars.size()) return;
  subdivision_vars[static_cast<std::size_t>(beat)] =
      std::to_string(std::clamp(count, kMinSubdivisions, kMaxSubdivisions));
}

int BeatPattern::subdivisions(int beat) const {
  if (beat < 0 || static_cast<std::size_t>(beat) >= subdivision_vars.size()) return 1;
  return parse_subdivisions(subdivision_vars[static_cast<std::size_t>(beat)]);
}

void BeatPattern::set_cpm(double cpm) {
  cpm_ = std::clamp(cpm, kMinCpm, kMaxCpm);
}
void BeatPattern::set_master_volume(double v) {
  master_volume_ = std::clamp(v, 0.0, 1.0);
}
void BeatPattern::set_subdivision_volume(double v) {
  subdivision_volume_ = std::clamp(v, 0.0, 1.0);
}

std::string BeatPattern::total_percentage_text() const {
  double sum = 0.0;
  for (double d : sliders) sum += d;
  char text[48];
  std::snprintf(text, sizeof text, "Total: %.1f%%", sum);
  return text;
}

int BeatPattern::parse_subdivisions(const std::string& text) {
  // Nine digits reach at most 999999999, which fits an int, so std::stoi below cannot throw; ten
  // digits could overflow it.
  if (text.empty() || text.size() > 9) return 1;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  return std::stoi(text);
}

}  // namespace movra
