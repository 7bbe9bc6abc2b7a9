#pragma once
// Riffs: a list of bars, each bar one MIDI note per beat of the cycle, and the riff record that
// a filled slot holds (the riff with the pattern settings it was recorded under). Records come
// from preset files and the riff file, so everything read is checked before it is kept.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace movra {

using RiffBar = std::vector<int>;
using Riff = std::vector<RiffBar>;

// The pattern settings a riff was recorded under; any of them may be missing in a record read.
struct RiffSettings {
  std::optional<int> num_beats;
  std::optional<double> tempo;  // CPM
  std::optional<double> master_volume;
  std::optional<double> subdiv_volume;
  std::optional<std::vector<int>> subdivisions;
  std::optional<std::vector<double>> percentages;
  std::optional<std::vector<int>> velocities;
  std::optional<std::vector<int>> tones;
};

// One filled riff slot.
struct RiffRecord {
  static constexpr int kSlots = 9;
  static constexpr int kMaxBars = 32;      // a recording aims for 1..32 bars
  static constexpr int kMaxBarNotes = 64;  // one note per beat, beats as the pattern allows

  Riff bars;
  int target_bars = 0;
  RiffSettings settings;
};

// The note of beat i in bar: the bar's note for it, else its last note, 60 for an empty bar.
int riff_bar_note(const RiffBar& bar, int beat);

// Bars read back: 0..kMaxBars bars of at most kMaxBarNotes notes 0..127; false when v is not.
bool riff_bars_from_json(const nlohmann::json& v, Riff& bars);
// The record as JSON, keys in the record's order.
nlohmann::ordered_json riff_record_to_json(const RiffRecord& record);
// A record read back; nullopt and the reason in error when it is not a riff record or a value
// is out of range (notes 0..127, subdivisions 0..32, tempo and volumes and durations within the
// pattern's limits, 1..kMaxBars bars of at most kMaxBarNotes notes, beats 1..64).
std::optional<RiffRecord> riff_record_from_json(const nlohmann::json& j, std::string& error);

// The riff file: "current_bassline.json" in the basslines folder under the user's home.
std::filesystem::path default_riff_file();
// Writes target_bars and recorded_bars (indent 2) through the shared file writer: a temporary
// file renamed over the old one. False when it could not be written (logged).
bool save_riff_file(const std::filesystem::path& path, int target_bars, const Riff& bars);
// The riff file read back (target_bars 4 and no bars when missing); nullopt when the file does
// not exist, cannot be read or holds values out of range.
std::optional<RiffRecord> load_riff_file(const std::filesystem::path& path);

}  // namespace movra
