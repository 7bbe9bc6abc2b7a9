/*
 * Keeps a pattern's lists of beat values and its overall settings within their ranges. The setters
 * take real numbers, limit them and cut or round them through shared helpers, and report false
 * without storing when the value is NaN or the beat does not exist. Subdivisions are held as text,
 * so reading one means parsing it, and stepping one means parsing, adding and storing it again. A
 * new number of beats resizes the lists and spreads the durations evenly.
 */
#include "movra/model/beat_pattern.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace movra {

namespace {

// v limited to lo..hi; nothing for NaN.
std::optional<double> limited(double v, double lo, double hi) {
  // Needed before the clamp, which would hand a NaN straight back.
  if (std::isnan(v)) return std::nullopt;
  return std::clamp(v, lo, hi);
}

// v limited to lo..hi as a real, then cut to its whole part; nothing for NaN.
std::optional<int> limited_whole(double v, int lo, int hi) {
  // Limited before the cast, because converting a double outside the range of int is undefined.
  const std::optional<double> in_range = limited(v, lo, hi);
  if (!in_range) return std::nullopt;
  return static_cast<int>(std::trunc(*in_range));
}

// field <- v limited to lo..hi; false (field unchanged) for NaN.
bool assign_limited(double& field, double v, double lo, double hi) {
  const std::optional<double> in_range = limited(v, lo, hi);
  if (in_range) field = *in_range;
  return in_range.has_value();
}

// Stores value at beat; false when there is no value or no such beat.
template <class T, class V>
bool store_at(std::vector<T>& list, int beat, const std::optional<V>& value) {
  if (!value || beat < 0 || static_cast<std::size_t>(beat) >= list.size()) return false;
  list[static_cast<std::size_t>(beat)] = T(*value);
  return true;
}

// The text as a real number, surrounding white space allowed; nothing for anything else.
std::optional<double> parse_real(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must reach to the end of the text, so "4x" is refused although a 4 was read.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

double round_to_tenth(double v) {
  // Halves go away from zero: 12.25 becomes 122.5, then 123, then 12.3.
  return std::round(v * 10.0) / 10.0;
}

bool BeatPattern::set_num_beats(double n) {
  const std::optional<int> beats = limited_whole(n, 0, kMaxBeats);
  if (!beats) return false;
  // Relaxed order covers the count alone: a thread that sees the new number cannot conclude from
  // it that the lists have been resized.
  rt_.num_beats.store(*beats, std::memory_order_relaxed);
  // These three lists keep one entry even at 0 beats, so the first beat's settings survive going
  // down to 0 and up again.
  const auto kept = static_cast<std::size_t>(std::max(1, *beats));
  midi_notes_.resize(kept, kDefaultNote);
  midi_velocities_.resize(kept, kDefaultVelocity);
  subdivision_vars_.resize(kept, "1");
  sliders_.assign(static_cast<std::size_t>(*beats), 0.0);
  // Each share is rounded to a tenth, so the total can miss 100: where the duration limits allow
  // 33.3, three beats add up to 99.9. sliders_ must have its new size by now, or set_duration
  // would refuse the beat.
  for (int i = 0; i < *beats; ++i) set_duration(i, 100.0 / *beats);
  return true;
}

// Leaves the count and sliders_ as they are. Going from 4 beats to 3, a following set_num_beats(3)
// finds these lists already at the right length, so the settings of the remaining beats stay, and
// it spreads the durations anew.
bool BeatPattern::erase_beat(int idx) {
  if (idx < 0 || idx >= num_beats()) return false;
  const auto at = static_cast<std::ptrdiff_t>(idx);
  midi_notes_.erase(midi_notes_.begin() + at);
  midi_velocities_.erase(midi_velocities_.begin() + at);
  subdivision_vars_.erase(subdivision_vars_.begin() + at);
  return true;
}

bool BeatPattern::set_duration(int beat, double value) {
  const std::optional<double> in_range = limited(value, kMinDuration, kMaxDuration);
  return store_at(sliders_, beat,
                  in_range ? std::optional(round_to_tenth(*in_range)) : std::nullopt);
}

bool BeatPattern::set_subdivisions(int beat, double count) {
  const std::optional<int> whole = limited_whole(count, kMinSubdivisions, kMaxSubdivisions);
  return store_at(subdivision_vars_, beat,
                  whole ? std::optional(std::to_string(*whole)) : std::nullopt);
}

bool BeatPattern::set_subdivisions_text(int beat, std::string_view text) {
  const std::optional<double> count = parse_real(text);
  // from_chars also reads "nan" and "inf": set_subdivisions refuses the first and limits the
  // second to the largest count.
  return count && set_subdivisions(beat, *count);
}

bool BeatPattern::step_subdivisions(int beat, int delta) {
  if (beat < 0 || static_cast<std::size_t>(beat) >= subdivision_vars_.size()) return false;
  const int count = parse_subdivisions(subdivision_vars_[static_cast<std::size_t>(beat)]);
  // Added as a double, so a large delta cannot overflow int before the limits apply.
  return set_subdivisions(beat, static_cast<double>(count) + delta);
}

bool BeatPattern::set_note(int beat, double note) {
  return store_at(midi_notes_, beat, limited_whole(note, kMinNote, kMaxNote));
}

bool BeatPattern::set_velocity(int beat, double velocity) {
  return store_at(midi_velocities_, beat, limited_whole(velocity, kMinVelocity, kMaxVelocity));
}

bool BeatPattern::set_cpm(double cpm) {
  return assign_limited(cpm_, cpm, kMinCpm, kMaxCpm);
}

bool BeatPattern::set_master_volume(double v) {
  return assign_limited(master_volume_, v, 0.0, 1.0);
}

bool BeatPattern::set_subdivision_volume(double v) {
  return assign_limited(subdivision_volume_, v, 0.0, 1.0);
}

std::string BeatPattern::total_percentage_text() const {
  double sum = 0.0;
  for (double d : sliders_) sum += d;
  char text[48];
  std::snprintf(text, sizeof text, "Total: %.1f%%", sum);
  return text;
}

int BeatPattern::subdivisions(int beat) const {
  // The list's size decides, not the number of beats: at 0 beats the one kept entry still answers
  // for beat 0.
  if (beat < 0 || static_cast<std::size_t>(beat) >= subdivision_vars_.size()) return 1;
  return parse_subdivisions(subdivision_vars_[static_cast<std::size_t>(beat)]);
}

int BeatPattern::parse_subdivisions(const std::string& text) {
  // Nine digits fit a 32-bit int, so stoi cannot throw for a number out of range.
  if (text.empty() || text.size() > 9) return 1;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  return std::stoi(text);
}

}  // namespace movra
