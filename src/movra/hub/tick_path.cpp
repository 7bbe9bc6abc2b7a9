/*
 * Turns one transport tick into sound, MIDI and picture. _on_transport_tick copies the cycle's
 * timing, settles the practice phase and only then calls _fire_tick_rt, which reads both;
 * afterwards it queues a VisualTick and wakes the dispatcher. On the GUI thread drain_visual_ticks
 * moves queued ticks into a deque and passes those that are due to _fire_tick_gui. The threads
 * share atomics, snapshots and the ring, while the practice state belongs to the transport thread
 * during a run, so reset_counters must come before the start.
 */
#include "movra/hub/tick_path.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "movra/hub/downbeat_switch.hpp"
#include "movra/hub/metronome_view.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/rt_snapshots.hpp"
#include "movra/model/tick_levels.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Metronome";
constexpr int kMaxVelocity = 127;
constexpr int kFallbackNote = 60;

}  // namespace

void silence_clicks(ClickSounds& sounds, AudioHandler& audio) {
  for (const auto& sound : *sounds.read()) {
    if (sound) sound->set_volume(0.0);
  }
  audio.silence_clicks();
}

// A sound with use_count 1 is held by this list alone, so freeing the list would cut it off while
// it plays. If a newer list also holds it the count is 2 and this list may go; null entries and an
// empty list never hold anything back.
bool ClickSoundsRetire::operator()(const ClickSoundList& list) const {
  return std::none_of(list.begin(), list.end(), [](const std::shared_ptr<ClickSound>& s) {
    return s && s.use_count() == 1 && s->is_playing();
  });
}

TickPath::TickPath(const RtSnapshots& rt, const ClickSounds& click_sounds, MidiHandler& midi,
                   Dispatcher& dispatcher, const TickFlags& flags,
                   const std::atomic<MetronomeView*>& view, const BeatPattern& pattern)
    : rt_(rt),
      click_sounds_(click_sounds),
      midi_(midi),
      dispatcher_(dispatcher),
      flags_(flags),
      view_(view),
      pattern_(pattern) {}

void TickPath::set_heard_delay(double seconds) {
  heard_delay_.store(std::max(0.0, seconds), std::memory_order_relaxed);
}

void TickPath::reset_counters(long first_cycle) {
  _current_bar_index = 0;
  _current_beat_index = 0;
  _current_subdiv_index = 0;
  _bar_cycle_started = false;
  // One less than the first cycle, because follow_practice counts up on the run's first tick: with
  // first_cycle 0 this is -1, and that tick makes it 0.
  run_cycle_ = first_cycle - 1;
  run_cycle_seen_ = false;
  run_count_in_ = practice_rules.read()->count_in_cycles;
  phase_ = {};
  beat_muted_ = false;
  dice_.seed(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

void TickPath::follow_practice(double t0, int sub_index) {
  // A new cycle is recognised by its t0 alone, so all ticks of one cycle must carry the very same
  // value. The seen flag covers the first tick of a run, whose t0 has only a value from an earlier
  // run to compare with.
  if (!run_cycle_seen_ || t0 != run_cycle_t0_) {
    run_cycle_seen_ = true;
    run_cycle_t0_ = t0;
    ++run_cycle_;
    cycle_rules_ = *practice_rules.read();
    // Rules are copied once per cycle, so an edit takes hold at the next one; the count-in length
    // stays as reset_counters took it, or an edit during the run would shift the phases.
    cycle_rules_.count_in_cycles = run_count_in_;
    phase_ = cycle_phase(cycle_rules_, run_cycle_);
  }
  // Thrown once, on the beat's first tick, so a beat is muted or played with all its subdivisions.
  // Outside a play cycle the dice are not thrown at all.
  if (sub_index == 0) {
    beat_muted_ =
        phase_.kind == CyclePhase::Kind::play && dice_.muted(cycle_rules_.mute_chance_pct);
  }
}

void TickPath::drop_visuals() {
  waiting_visuals_.clear();
  for (VisualTick tick{}; visual_ticks.pop(tick);) {
  }
}

void TickPath::copy_cycle(double t0, const CycleSchedule& cycle) {
  _t0.store(t0, std::memory_order_relaxed);
  _cycle_len.store(cycle.cycle_len, std::memory_order_relaxed);
  _cycle_beats.store(cycle.num_beats, std::memory_order_relaxed);
  // A cycle left out because the GUI was reading it comes with the next tick.
  _cycle.try_store({t0, cycle.cycle_len, cycle.ticks});
}

void TickPath::_on_transport_tick(int beat_index, int sub_index, const TimingInfo& timing) {
  copy_cycle(timing.t0, {timing.schedule, timing.cycle_len, timing.num_beats});
  const SchedulePtr& schedule = timing.schedule;
  // A cycle starting at 10.0 with a tick at t_rel 0.5 gives 10.5. Without a schedule, or with an
  // index past its end, the tick counts as due now.
  const double target = schedule && timing.n < schedule->size()
                            ? timing.t0 + (*schedule)[timing.n].t_rel
                            : perf_now();
  follow_practice(timing.t0, sub_index);
  _fire_tick_rt(beat_index, sub_index, target);
  if (view() != nullptr && flags_.running) {
    // Pushed after _fire_tick_rt, so that the note shown is that of a riff which this very tick
    // switched in.
    visual_ticks.push({beat_index, sub_index, target + heard_delay(), sounding_note(beat_index),
                       phase_, phase_.kind == CyclePhase::Kind::silent || beat_muted_});
    dispatcher_.wake();
  }
}

void TickPath::_fire_tick_rt(int beat_index, int sub_index, std::optional<double> target_perf) {
  if (!flags_.transport_running || !flags_.running) return;
  _current_beat_index.store(beat_index, std::memory_order_relaxed);
  _current_subdiv_index.store(sub_index, std::memory_order_relaxed);

  // The run's first downbeat only opens bar 0; the second makes the index 1.
  if (beat_index == 0 && sub_index == 0) {
    if (_bar_cycle_started) {
      _current_bar_index.fetch_add(1, std::memory_order_relaxed);
    } else {
      _bar_cycle_started = true;
    }
  }

  const double now = perf_now();
  const double target = target_perf.value_or(now);
  const int cycle_beats = _cycle_beats.load(std::memory_order_relaxed);
  const int beats = cycle_beats > 0 ? cycle_beats : rt_.num_beats.load(std::memory_order_relaxed);
  if (riffs_ != nullptr) {
    // A cycle of 2.0 s with 4 beats gives 0.5 s; it is worked out before a riff or the switch can
    // replace the cycle.
    const double beat_len = beats > 0 ? _cycle_len.load(std::memory_order_relaxed) / beats : 0.0;
    // A riff switched in at this downbeat brings its own cycle, heard from this tick on.
    if (const CycleSchedule* adopted =
            riffs_->on_tick(beat_index, sub_index, now, target + heard_delay(), beat_len, beats)) {
      copy_cycle(_t0.load(std::memory_order_relaxed), *adopted);
    }
  }
  // Asked after the riffs, so if both bring a cycle on one downbeat, the length and beat count
  // stored last are the switch's. The start t0 stays that of the cycle under way.
  if (downbeats_ != nullptr) {
    if (const CycleSchedule* adopted = downbeats_->on_tick(beat_index, sub_index)) {
      copy_cycle(_t0.load(std::memory_order_relaxed), *adopted);
    }
  }

  // A silent cycle or a muted beat keeps its time and the riff's, and sounds nothing.
  if (phase_.kind == CyclePhase::Kind::silent || beat_muted_) return;
  const bool count_in = phase_.kind == CyclePhase::Kind::count_in;

  const auto subdivs = rt_._subdiv_values.read();
  int subdivisions = value_or(*subdivs, beat_index, 1);
  if (riffs_ != nullptr) subdivisions = riffs_->subdivisions_for(beat_index, subdivisions);
  if (subdivisions == 0) return;

  const auto velocities = rt_._vel_snapshot.read();
  int velocity = value_or(*velocities, beat_index, kMaxVelocity);
  if (riffs_ != nullptr) velocity = riffs_->velocity_for(beat_index, velocity);
  if (count_in) velocity = kMaxVelocity;  // the count-in sounds at the accent's level
  const TickLevels levels =
      tick_levels(velocity, sub_index, rt_._subdiv_gain.load(std::memory_order_relaxed),
                  rt_._master_gain.load(std::memory_order_relaxed));

  try {
    if (!flags_.global_muted && !flags_.audio_muted && flags_.transport_running &&
        flags_.wav_enabled) {
      // The raw pointers taken from these lists stay valid only while the snapshots are held, so
      // both must remain in scope until play_at. The count-in's own sound goes before the riff's,
      // and the riff's before the beat's.
      const auto sounds = click_sounds_.read();
      ClickSound* sound = value_or(*sounds, beat_index, std::shared_ptr<ClickSound>{}).get();
      if (riffs_ != nullptr) sound = riffs_->click_for(beat_index, sound);
      const auto count_in_sounds = count_in_sound.read();
      if (ClickSound* own = value_or(*count_in_sounds, 0, std::shared_ptr<ClickSound>{}).get();
          count_in && own != nullptr) {
        sound = own;
      }
      if (sound != nullptr) {
        sound->set_volume(levels.click_volume);
        // The flags are read again because a stop may have come since the top of the method. A
        // failure here is caught, so the MIDI note below still goes out.
        if (flags_.transport_running && flags_.running) sound->play_at(target);
      }
    }
  } catch (const std::exception& e) {
    if (flags_.transport_running && flags_.running) log_error(kComponent, "RT-lydfeil", &e);
  }

  // The global mute stops the MIDI note too, while audio_muted and wav_enabled affect the click
  // alone.
  if (flags_.global_muted) return;
  if (!flags_.transport_running || !flags_.running) return;
  if (count_in && !cycle_rules_.count_in_midi) return;
  try {
    midi_.send_midi_note(sounding_note(beat_index), levels.midi_velocity, 0, std::nullopt,
                         target + heard_delay());
  } catch (const std::exception& e) {
    if (flags_.transport_running && flags_.running) log_error(kComponent, "RT-MIDI-feil", &e);
  }
}

int TickPath::sounding_note(int beat_index) const {
  const auto notes = rt_._note_snapshot.read();
  const int note = value_or(*notes, beat_index, kFallbackNote);
  return riffs_ != nullptr ? riffs_->note_for(beat_index, note) : note;
}

int TickPath::add_tick_observer(TickObserver observer) {
  // Ids count up and are not reused, so removing an old id cannot hit a newer observer.
  const int id = next_observer_id_++;
  tick_observers_.emplace(id, std::move(observer));
  return id;
}

void TickPath::remove_tick_observer(int id) {
  tick_observers_.erase(id);
}

void TickPath::drain_visual_ticks() {
  VisualTick tick{};
  while (visual_ticks.pop(tick)) waiting_visuals_.push_back(tick);
  // A frame is drawn within a millisecond of the moment either way; waking for less is waste.
  constexpr double kEarly = 0.0005;
  const double now = perf_now();
  // Only the front is examined, which relies on ticks arriving in order of their moments. Each is
  // taken off before it runs, so one that throws is not tried again.
  while (!waiting_visuals_.empty() && waiting_visuals_.front().moment <= now + kEarly) {
    tick = waiting_visuals_.front();
    waiting_visuals_.pop_front();
    try {
      _fire_tick_gui(tick);
    } catch (...) {
      // Purely visual: a failure only costs this frame.
    }
  }
  // At most one wake is outstanding; its callback clears the flag and drains again, which posts
  // the next if ticks still wait.
  if (waiting_visuals_.empty() || visual_wake_posted_) return;
  visual_wake_posted_ = true;
  const double wait_ms = (waiting_visuals_.front().moment - now) * 1000.0;
  // Rounded up, since an early wake could find the tick not yet due: 12.3 ms becomes 13.
  dispatcher_.post(static_cast<int>(std::ceil(std::max(0.0, wait_ms))), [this] {
    visual_wake_posted_ = false;
    drain_visual_ticks();
  });
}

void TickPath::_fire_tick_gui(const VisualTick& tick) {
  if (view() == nullptr || !view()->is_viewable()) return;
  active_beat_index = tick.beat;
  active_sub_index = tick.sub;
  if (tick.sub == 0) {
    current_beat_start_time = tick.moment;
    _update_beat_duration(tick.beat);
    // The highlight moves only when the beat changes, so a pattern of one beat keeps its card lit.
    if (active_beat_index_prev_ != tick.beat) {
      if (active_beat_index_prev_) view()->set_beat_highlight(*active_beat_index_prev_, false);
      view()->set_beat_highlight(tick.beat, true);
      active_beat_index_prev_ = tick.beat;
    }
  }
  for (const auto& [id, observer] : tick_observers_) observer(tick);
}

// Measures from the beat's first tick to the next beat's first tick later in the schedule. The
// last beat wraps to 0, which has no later tick, so the cycle's end serves: beat 3 of 4 at 1.5 in
// a 2.0 s cycle lasts 0.5 s. If the beat is not in the schedule, the previous duration stays.
void TickPath::_update_beat_duration(int beat_index) {
  const CycleTiming cycle = _cycle.read();
  const SchedulePtr& schedule = cycle.schedule;
  const int beats = pattern_.num_beats();
  if (!schedule || schedule->empty() || beats == 0) return;
  const int next = (beat_index + 1) % beats;
  std::optional<double> t_start;
  std::optional<double> t_next;
  for (const Tick& tick : *schedule) {
    if (!t_start) {
      if (tick.beat_idx == beat_index && tick.sub_idx == 0) t_start = tick.t_rel;
    } else if (tick.beat_idx == next && tick.sub_idx == 0) {
      t_next = tick.t_rel;
      break;
    }
  }
  if (!t_start) return;
  const double end = t_next ? *t_next : cycle.cycle_len;
  current_beat_duration = std::max(1e-6, end - *t_start);
}

}  // namespace movra
