/*
 * Computes the tempo of any cycle from the trainer's settings, and turns those settings into JSON
 * and back. trainer_tempo_at first clamps a copy, then hands it to the step or the ramp
 * calculation; both rely on the clamped limits to keep their divisors above zero. Nothing is
 * remembered between calls.
 */
#include "movra/model/presets/tempo_trainer.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "movra/model/beat_pattern.hpp"
#include "movra/model/json_checks.hpp"

namespace movra {

namespace {

using json_checks::real_in;
using json_checks::whole_in;

double within(double v, double lo, double hi) {
  // lo must be the first argument of std::max, which returns its first argument when the
  // comparison is false, as it is with NaN.
  return std::min(hi, std::max(lo, v));  // NaN takes lo
}

double step_tempo(const TempoTrainer& t, long cycle) {
  const double span = std::abs(t.target_cpm - t.start_cpm);
  // Steps from start to target; the last one may be shorter and lands on the target.
  const long steps = static_cast<long>(std::ceil(span / t.step_cpm - 1e-9));
  long stage = cycle / t.every_cycles;
  if (t.loop) {
    // One more stage than steps, because the start tempo has a stage too. With 10 steps and 4
    // cycles each, cycle 40 reaches the target and cycle 44 is back at the start.
    stage %= steps + 1;
  } else {
    stage = std::min(stage, steps);
  }
  const double moved = std::min(span, static_cast<double>(stage) * t.step_cpm);
  return t.target_cpm >= t.start_cpm ? t.start_cpm + moved : t.start_cpm - moved;
}

// Walks through the cycles from 0, since how long each lasts depends on its own tempo. From 30 to
// 60 over one minute, cycle 0 lasts 2 seconds, so cycle 1 plays at 31. The work grows with the
// cycle number.
double ramp_tempo(const TempoTrainer& t, long cycle) {
  const double length = t.ramp_minutes * 60.0;
  double elapsed = 0.0;  // seconds from the ramp's start to the cycle's start
  double cpm = t.start_cpm;
  for (long k = 0;; ++k) {
    const bool at_target = elapsed >= length;
    cpm =
        at_target ? t.target_cpm : t.start_cpm + (t.target_cpm - t.start_cpm) * (elapsed / length);
    if (k == cycle) return cpm;
    if (at_target && !t.loop) return cpm;  // holds from here on
    // When looping, one cycle is played at the target before the time starts again from 0.
    elapsed = at_target ? 0.0 : elapsed + 60.0 / cpm;
  }
}

}  // namespace

TempoTrainer clamped(TempoTrainer t) {
  t.start_cpm = within(t.start_cpm, BeatPattern::kMinCpm, BeatPattern::kMaxCpm);
  t.target_cpm = within(t.target_cpm, BeatPattern::kMinCpm, BeatPattern::kMaxCpm);
  t.step_cpm = within(t.step_cpm, TempoTrainer::kMinStep, TempoTrainer::kMaxStep);
  t.every_cycles = std::clamp(t.every_cycles, TempoTrainer::kMinEvery, TempoTrainer::kMaxEvery);
  t.ramp_minutes =
      within(t.ramp_minutes, TempoTrainer::kMinRampMinutes, TempoTrainer::kMaxRampMinutes);
  return t;
}

double trainer_tempo_at(const TempoTrainer& settings, long cycle) {
  const TempoTrainer t = clamped(settings);
  // Compared after clamping, so two tempi cut to the same limit also count as equal.
  if (cycle <= 0 || t.start_cpm == t.target_cpm) return t.start_cpm;
  return t.mode == TempoTrainer::Mode::step ? step_tempo(t, cycle) : ramp_tempo(t, cycle);
}

nlohmann::ordered_json tempo_trainer_to_json(const TempoTrainer& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["enabled"] = t.enabled;
  j["start_cpm"] = t.start_cpm;
  j["target_cpm"] = t.target_cpm;
  j["mode"] = t.mode == TempoTrainer::Mode::step ? "step" : "ramp";
  j["step_cpm"] = t.step_cpm;
  j["every_cycles"] = t.every_cycles;
  j["ramp_minutes"] = t.ramp_minutes;
  j["at_target"] = t.loop ? "loop" : "hold";
  return j;
}

std::optional<TempoTrainer> tempo_trainer_from_json(const nlohmann::json& v, std::string& error) {
  if (!v.is_object()) {
    error = "not an object";
    return std::nullopt;
  }
  TempoTrainer t;
  // error doubles as the stop flag: after the first failure later members are not read. It must
  // therefore be empty when the function is called.
  const auto member = [&](const char* name, auto read) {
    if (!error.empty() || !v.contains(name)) return;
    if (!read(v.at(name)))
      error = std::string("member \"") + name + "\": wrong type or out of range";
  };
  const auto cpm = [](double& out) {
    return [&out](const nlohmann::json& m) {
      return real_in(m, BeatPattern::kMinCpm, BeatPattern::kMaxCpm, out);
    };
  };
  // Accepts exactly two words and reports whether it was the second, so "ramp" and "loop" give
  // true.
  const auto choice = [](const char* first, const char* second, bool& is_second) {
    return [=, &is_second](const nlohmann::json& m) {
      if (!m.is_string() || (m != first && m != second)) return false;
      is_second = m == second;
      return true;
    };
  };
  bool ramp = false;
  member("enabled", [&](const nlohmann::json& m) {
    if (!m.is_boolean()) return false;
    t.enabled = m.get<bool>();
    return true;
  });
  member("start_cpm", cpm(t.start_cpm));
  member("target_cpm", cpm(t.target_cpm));
  member("mode", choice("step", "ramp", ramp));
  member("step_cpm", [&](const nlohmann::json& m) {
    return real_in(m, TempoTrainer::kMinStep, TempoTrainer::kMaxStep, t.step_cpm);
  });
  member("every_cycles", [&](const nlohmann::json& m) {
    return whole_in(m, TempoTrainer::kMinEvery, TempoTrainer::kMaxEvery, t.every_cycles);
  });
  member("ramp_minutes", [&](const nlohmann::json& m) {
    return real_in(m, TempoTrainer::kMinRampMinutes, TempoTrainer::kMaxRampMinutes, t.ramp_minutes);
  });
  member("at_target", choice("hold", "loop", t.loop));
  if (!error.empty()) return std::nullopt;
  t.mode = ramp ? TempoTrainer::Mode::ramp : TempoTrainer::Mode::step;
  return t;
}

}  // namespace movra
