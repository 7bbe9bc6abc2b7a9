#pragma once
// A click track laid out in time: the beat set-up, a plan of what each cycle does (its tempo,
// whether it sounds, whether it counts in), and every tick of every cycle with its exact time
// from the track's start and what sounds on it. Pure; any thread.

#include <vector>

#include "movra/model/practice/practice_settings.hpp"
#include "movra/model/presets/tempo_trainer.hpp"

namespace movra {

class BeatPattern;

// The beat set-up a track is made of, as the live program plays it.
struct ClickTrackSetup {
  double cpm = 40.0;
  int num_beats = 0;
  std::vector<double> durations;  // shares, beat order
  std::vector<int> subdivisions;  // per beat; 0 = a silent beat
  std::vector<int> weights;       // 1..127
  std::vector<int> notes;         // MIDI notes 0..127
  double master_gain = 0.5;       // 0..1
  double subdivision_gain = 0.5;  // 0..1
  double speed = 1.0;             // tempo multiplier
  bool count_in_notes = true;     // count-in cycles send their MIDI notes too
};

// The set-up the pattern holds now (speed: the playback speed factor).
ClickTrackSetup setup_of(const BeatPattern& pattern, double speed);

// What one cycle of the track does.
struct CyclePlan {
  double cpm = 40.0;
  bool silent = false;    // time passes, nothing sounds
  bool count_in = false;  // every tick in the count-in sound
};

// cycles cycles at cpm, every one sounding.
std::vector<CyclePlan> steady_plan(double cpm, int cycles);

// What a practice run plays: the count-in the rules ask for, then cycles cycles of the piece,
// silent where the rules mute whole cycles, each at the trainer's tempo for its cycle of the
// piece when the trainer is on (the count-in at its first), else at cpm.
std::vector<CyclePlan> practice_plan(double cpm, int cycles, const PracticeRules& rules,
                                     const TempoTrainer& trainer);

// The sample a tick plays.
enum class ClickSample { accent, normal, count_in };

struct ClickEvent {
  double time = 0.0;  // seconds from the track's start
  int cycle = 0;
  int beat = 0;
  int sub = 0;
  ClickSample sound = ClickSample::normal;
  double click_volume = 0.0;  // 0..1
  int velocity = 0;           // MIDI 0..127
  int note = 0;
  bool midi = true;  // sends its MIDI note
};

struct ClickTimeline {
  std::vector<ClickEvent> ticks;    // the sounding ticks, in time order
  std::vector<double> beat_starts;  // every beat of every cycle (silent ones too), in order
  double length = 0.0;              // seconds: the end of the last cycle
  int beats_per_cycle = 0;
};

// The plan's cycles one after the other. A cycle's ticks are its start plus the schedule's
// times; a run of cycles at one tempo starts its k-th cycle at the run's start plus k lengths,
// so no rounding gathers over the run.
ClickTimeline click_timeline(const ClickTrackSetup& setup, const std::vector<CyclePlan>& plan);

}  // namespace movra
