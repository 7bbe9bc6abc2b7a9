#pragma once
// The edited face of the beat pattern: the values the beat cards, sliders and presets change
// on the GUI thread. The transport thread never reads these, only the snapshots that the GUI
// poll copies from them (RtSnapshots).

#include <string>
#include <vector>

#include "movra/rt_snapshots.hpp"

namespace movra {

class BeatPattern {
 public:
  static constexpr double kMinCpm = 1.0;
  static constexpr double kMaxCpm = 200.0;
  static constexpr double kMinDuration = 1.0;
  static constexpr double kMaxDuration = 100.0;
  static constexpr int kDefaultNote = 60;
  static constexpr int kDefaultVelocity = 127;
  static constexpr int kMinSubdivisions = 0;
  static constexpr int kMaxSubdivisions = 32;

  // num_beats lives in the snapshots (the transport thread reads it directly).
  explicit BeatPattern(RtSnapshots& rt) : rt_(rt) {}

  int num_beats() const { return rt_.num_beats.load(std::memory_order_relaxed); }

  // Sets the beat count and brings notes, weights and subdivisions to max(1, n) entries, and
  // every duration back to an equal share (100 / n, rounded to 0.1). GUI thread.
  void set_num_beats(int n);
  // Removes beat idx's note, weight and subdivisions; false when idx is out of range.
  bool erase_beat(int idx);

  // Setters clamp and round like their sliders, so every writer gets the same rules.
  void set_duration(int beat, double value);   // 1..100, step 0.1
  void set_cpm(double cpm);                    // 1..200, continuous
  void set_master_volume(double v);            // 0..1
  void set_subdivision_volume(double v);       // 0..1
  void set_subdivisions(int beat, int count);  // 0..32, kept as text

  // Beat's subdivision count as the transport reads it (1 when unreadable or missing).
  int subdivisions(int beat) const;

  double cpm() const { return cpm_; }
  double master_volume() const { return master_volume_; }
  double subdivision_volume() const { return subdivision_volume_; }

  // Sum of the durations as "Total: 99.9%".
  std::string total_percentage_text() const;

  // Real-time reading of a subdivision text: decimal digits only, else 1.
  static int parse_subdivisions(const std::string& text);

  // Per-beat values, index = beat. The spec's widget lists run parallel to these.
  std::vector<double> sliders;                // durations, num_beats entries
  std::vector<std::string> subdivision_vars;  // whole numbers 0..32 as text
  std::vector<int> midi_notes;                // 0..127
  std::vector<int> midi_velocities;           // weights 1..127

 private:
  RtSnapshots& rt_;
  double cpm_ = 40.0;
  double master_volume_ = 0.5;
  double subdivision_volume_ = 0.5;
};

// Rounds to the nearest 0.1 (as the duration sliders do).
double round_to_tenth(double v);

}  // namespace movra
