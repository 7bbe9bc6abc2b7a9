/*
 * Turns a beat set-up into a finite list of timed clicks in two steps. First steady_plan or
 * practice_plan gives one CyclePlan per cycle; then click_timeline walks that list, takes tick
 * offsets from compute_cycle_schedule and adds each cycle's start. Sound, volume and note are
 * settled per tick from the set-up copied by setup_of, so later edits to the pattern don't reach a
 * timeline. Nothing is kept between calls.
 */
#include "movra/engine/click_track_plan.hpp"

#include <algorithm>
#include <optional>

#include "movra/engine/schedule.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/practice/count_in.hpp"
#include "movra/model/practice/silent_cycles.hpp"
#include "movra/model/tick_levels.hpp"

namespace movra {

ClickTrackSetup setup_of(const BeatPattern& pattern, double speed) {
  ClickTrackSetup setup;
  setup.cpm = pattern.cpm();
  setup.num_beats = pattern.num_beats();
  setup.durations = pattern.sliders();
  for (int beat = 0; beat < setup.num_beats; ++beat) {
    setup.subdivisions.push_back(pattern.subdivisions(beat));
  }
  setup.weights = pattern.midi_velocities();
  setup.notes = pattern.midi_notes();
  setup.master_gain = pattern.master_volume();
  setup.subdivision_gain = pattern.subdivision_volume();
  setup.speed = speed;
  return setup;
}

std::vector<CyclePlan> steady_plan(double cpm, int cycles) {
  return std::vector<CyclePlan>(static_cast<std::size_t>(std::max(0, cycles)), CyclePlan{cpm});
}

std::vector<CyclePlan> practice_plan(double cpm, int cycles, const PracticeRules& rules,
                                     const TempoTrainer& trainer) {
  const auto tempo = [&](long piece) {
    // Cycles before the piece are clamped to 0, so the count-in runs at the tempo the piece opens
    // with.
    return trainer.enabled ? trainer_tempo_at(trainer, std::max(0L, piece)) : cpm;
  };
  std::vector<CyclePlan> plan;
  // Widened to long before adding, and a negative cycle count leaves just the count-in.
  const long run_cycles = static_cast<long>(rules.count_in_cycles) + std::max(0, cycles);
  for (long run_cycle = 0; run_cycle < run_cycles; ++run_cycle) {
    const CyclePhase phase = cycle_phase(rules, run_cycle);
    plan.push_back({tempo(piece_cycle(run_cycle, rules.count_in_cycles)),
                    phase.kind == CyclePhase::Kind::silent,
                    phase.kind == CyclePhase::Kind::count_in});
  }
  return plan;
}

ClickTimeline click_timeline(const ClickTrackSetup& setup, const std::vector<CyclePlan>& plan) {
  ClickTimeline timeline;
  double run_start = 0.0;  // start of the run of cycles at this tempo
  int run_index = 0;       // cycles of the run before this one
  std::optional<double> run_cpm;
  CycleSchedule schedule;
  for (std::size_t n = 0; n < plan.size(); ++n) {
    const CyclePlan& cycle = plan[n];
    if (!run_cpm || *run_cpm != cycle.cpm) {
      // Uses the old schedule's length and count, so it must come before both are replaced: two
      // cycles of 1.5 s put the next run at 0 + 2 × 1.5 = 3 s.
      if (run_cpm) run_start += run_index * schedule.cycle_len;
      run_index = 0;
      run_cpm = cycle.cpm;
      schedule = compute_cycle_schedule(
          {cycle.cpm, &setup.durations, &setup.subdivisions, setup.num_beats, setup.speed});
    }
    const double start = run_start + run_index * schedule.cycle_len;
    ++run_index;
    timeline.beats_per_cycle = schedule.num_beats;
    for (const Tick& tick : *schedule.ticks) {
      const double time = start + tick.t_rel;
      // Recorded before the silence check below, because a muted beat still has a main tick in the
      // schedule and must keep its place here.
      if (tick.sub_idx == 0) timeline.beat_starts.push_back(time);
      // A beat without an entry counts as 1, matching the schedule's own default.
      const int subdivisions = value_or(setup.subdivisions, tick.beat_idx, 1);
      if (cycle.silent || subdivisions == 0) continue;
      // A count-in ticks at the accent's weight in a sound of its own.
      const int weight = value_or(setup.weights, cycle.count_in ? 0 : tick.beat_idx,
                                  BeatPattern::kDefaultVelocity);
      const TickLevels levels =
          tick_levels(weight, tick.sub_idx, setup.subdivision_gain, setup.master_gain);
      ClickEvent event;
      event.time = time;
      event.cycle = static_cast<int>(n);
      event.beat = tick.beat_idx;
      event.sub = tick.sub_idx;
      // The count-in is tested first, so its beat 0 doesn't get the accent sample.
      event.sound = cycle.count_in       ? ClickSample::count_in
                    : tick.beat_idx == 0 ? ClickSample::accent
                                         : ClickSample::normal;
      event.click_volume = levels.click_volume;
      event.velocity = levels.midi_velocity;
      event.note = value_or(setup.notes, tick.beat_idx, BeatPattern::kDefaultNote);
      event.midi = !cycle.count_in || setup.count_in_notes;
      timeline.ticks.push_back(event);
    }
    // Overwritten each cycle so the last one stands; silent cycles count too, and an empty plan
    // leaves 0.
    timeline.length = start + schedule.cycle_len;
  }
  return timeline;
}

}  // namespace movra
