#pragma once
// Applies the built-in rhythm presets to the hub's pattern: the beat count at once (the cards are
// rebuilt with equal shares), then 50 ms later the preset's durations and subdivisions. One
// pending write at a time: a preset chosen while another is pending replaces it, so the later
// choice alone is written. Tempo, notes, weights and the transport are never touched.
// GUI thread only.

#include <optional>
#include <vector>

#include "movra/model/presets/rhythm_presets.hpp"

namespace movra {

class BeatPattern;
class Dispatcher;

// What the preset manager needs of its owner besides the pattern.
class PresetHost {
 public:
  // The beat count, as the user would set it (the cards are rebuilt).
  virtual void preset_set_beats(int beats) = 0;
  // After the preset's values were written into the pattern: show them.
  virtual void preset_written() = 0;

 protected:
  ~PresetHost() = default;
};

class PresetManager {
 public:
  static constexpr int kWriteDelayMs = 50;

  // All outlive the manager; the dispatcher runs the delayed write.
  PresetManager(BeatPattern& pattern, PresetHost& host, Dispatcher& dispatcher);

  void set_telespringar();
  void set_valdresspringar();
  // Beats and durations from `request`; subdivisions for the beats it lists.
  void apply_world_rhythm_preset(const WorldRhythm& request);

 private:
  struct PendingWrite {
    std::vector<double> durations;
    std::vector<int> subdivisions;
  };

  void apply(int beats, PendingWrite values);
  // Writes the pending values by beat index, skipping beats the pattern no longer has.
  void write_pending();

  BeatPattern& pattern_;
  PresetHost& host_;
  Dispatcher& dispatcher_;
  std::optional<PendingWrite> pending_;
  unsigned long timer_generation_ = 0;  // only the timer of the latest apply writes
};

}  // namespace movra
