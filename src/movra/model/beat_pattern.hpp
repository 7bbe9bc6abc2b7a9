#pragma once
// The edited face of the beat pattern: the values the beat cards, sliders and presets change
// on the GUI thread. The transport thread never reads these, only the snapshots that the GUI
// poll copies from them (RtSnapshots).
//
// Every value is written through a setter that holds the pattern's limits, so no writer (card,
// typed entry, preset, circle, MIDI input, riff) can store a value outside them.

#include <string>
#include <string_view>
#include <vector>

#include "movra/model/rt_snapshots.hpp"

namespace movra {

class BeatPattern {
 public:
  static constexpr double kMinCpm = 1.0;
  static constexpr double kMaxCpm = 200.0;
  static constexpr double kMinDuration = 1.0;
  static constexpr double kMaxDuration = 100.0;
  static constexpr int kMaxBeats = 64;
  static constexpr int kMinSubdivisions = 0;
  static constexpr int kMaxSubdivisions = 32;
  static constexpr int kMinNote = 0;
  static constexpr int kMaxNote = 127;
  static constexpr int kMinVelocity = 1;
  static constexpr int kMaxVelocity = 127;
  static constexpr int kDefaultNote = 60;
  static constexpr int kDefaultVelocity = 127;

  // num_beats lives in the snapshots (the transport thread reads it directly).
  explicit BeatPattern(RtSnapshots& rt) : rt_(rt) {}

  int num_beats() const { return rt_.num_beats.load(std::memory_order_relaxed); }

  // Setters, GUI thread. Each takes its value as a real and checks it before it becomes a whole
  // number: NaN is refused (false, nothing changes), anything else is limited to the range
  // (infinities and huge values included) and then cut to its whole part where the value is
  // whole. A beat index outside the lists is refused too.

  // Sets the beat count (0..kMaxBeats) and brings notes, weights and subdivisions to max(1, n)
  // entries, and every duration back to an equal share (100 / n, rounded to 0.1).
  bool set_num_beats(double n);
  // Removes beat idx's note, weight and subdivisions; false when idx is out of range.
  bool erase_beat(int idx);

  bool set_duration(int beat, double value);      // 1..100, step 0.1
  bool set_subdivisions(int beat, double count);  // 0..32, kept as its decimal text
  // A subdivision count arriving as text ("8", " 12 ", "1e12"): read as a real, then as above;
  // text that is not a number is refused.
  bool set_subdivisions_text(int beat, std::string_view text);
  // The "−"/"+" step: the current count (1 when its text is not a whole number) plus delta.
  bool step_subdivisions(int beat, int delta);
  bool set_note(int beat, double note);          // 0..127
  bool set_velocity(int beat, double velocity);  // 1..127
  bool set_cpm(double cpm);                      // 1..200, continuous
  bool set_master_volume(double v);              // 0..1
  bool set_subdivision_volume(double v);         // 0..1

  double cpm() const { return cpm_; }
  double master_volume() const { return master_volume_; }
  double subdivision_volume() const { return subdivision_volume_; }

  // Per-beat values, index = beat. The beat cards' widgets run parallel to these.
  const std::vector<double>& sliders() const { return sliders_; }  // durations, num_beats
  const std::vector<std::string>& subdivision_vars() const { return subdivision_vars_; }
  const std::vector<int>& midi_notes() const { return midi_notes_; }
  const std::vector<int>& midi_velocities() const { return midi_velocities_; }

  // Sum of the durations as "Total: 99.9%".
  std::string total_percentage_text() const;

  // Real-time reading of a subdivision text: decimal digits only, else 1.
  static int parse_subdivisions(const std::string& text);
  // Beat's subdivision count read that way (1 for a beat that has none).
  int subdivisions(int beat) const;

 private:
  RtSnapshots& rt_;
  std::vector<double> sliders_;
  std::vector<std::string> subdivision_vars_;  // whole numbers 0..32 as text, max(1, n) entries
  std::vector<int> midi_notes_;                // max(1, n) entries
  std::vector<int> midi_velocities_;           // max(1, n) entries
  double cpm_ = 40.0;
  double master_volume_ = 0.5;
  double subdivision_volume_ = 0.5;
};

// Rounds to the nearest 0.1 (as the duration sliders do).
double round_to_tenth(double v);

}  // namespace movra
