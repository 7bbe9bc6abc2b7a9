#pragma once
// The tempo trainer: from a start tempo to a target tempo, a step every few cycles or a smooth
// ramp over some minutes, up or down; at the target it holds there or starts again from the
// start. The tempo of each cycle is a pure function of the settings and the cycle's number, so
// whatever plays or renders cycles can ask for it. Each cycle has one tempo: a ramp gives every
// cycle the ramp's value at the moment the cycle begins.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace movra {

struct TempoTrainer {
  enum class Mode { step, ramp };

  static constexpr double kMinStep = 0.1;  // CPM
  static constexpr double kMaxStep = 100.0;
  static constexpr int kMinEvery = 1;  // cycles
  static constexpr int kMaxEvery = 64;
  static constexpr double kMinRampMinutes = 0.1;
  static constexpr double kMaxRampMinutes = 120.0;

  bool enabled = false;
  double start_cpm = 30.0;
  double target_cpm = 40.0;
  Mode mode = Mode::step;
  double step_cpm = 1.0;      // step mode: the change of each step
  int every_cycles = 4;       // step mode: cycles at each tempo
  double ramp_minutes = 5.0;  // ramp mode: from start to target in this long
  bool loop = false;          // at the target: back to the start (else hold the target)

  bool operator==(const TempoTrainer&) const = default;
};

// The settings brought within their limits (tempi within the pattern's range; a value that is
// not a number takes the lower end).
TempoTrainer clamped(TempoTrainer t);

// The tempo (CPM) of cycle `cycle`, counted from 0 at the trainer's start. Negative cycles play
// the start tempo.
double trainer_tempo_at(const TempoTrainer& t, long cycle);

// The block as a preset file holds it.
nlohmann::ordered_json tempo_trainer_to_json(const TempoTrainer& t);
// The block read back: none, with the reason in error, when it is not an object or a member
// has the wrong type or lies out of range. Missing members keep their defaults.
std::optional<TempoTrainer> tempo_trainer_from_json(const nlohmann::json& v, std::string& error);

}  // namespace movra
