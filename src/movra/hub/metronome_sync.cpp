// Playing together: the synchronised starts and stops, the mute of every instance, and what
// the sync listener asks of this instance. GUI thread unless a comment says otherwise.

#include "movra/hub/metronome.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Metronome";
constexpr int kSyncAllWaitMs = 50;          // running instances answer a sync-all hello within it
constexpr double kSyncAllLead = 0.05;       // s from the decision to the common start
constexpr int kSyncPlayWaitMs = 100;        // running instances answer a sync-play hello within it
constexpr int kRestartPauseMs = 50;         // between silencing a running engine and restarting it
constexpr double kNewInstanceMargin = 0.6;  // s ahead for the downbeat a new instance joins on

}  // namespace

// The cycle this instance plays at cpm, its speed factor included.
double Metronome::own_cycle(double cpm) const {
  const double speed = rt.playback_speed_factor.load(std::memory_order_relaxed);
  return 60.0 / sync::clamp_bpm(cpm) / (speed > 0.0 ? speed : 1.0);
}

void Metronome::_start_sync_listener() {
  sync_manager->start_listener();
}

SendResult Metronome::_broadcast_hello(bool sync_all) {
  return sync_manager->broadcast_hello(sync_all);
}

SendResult Metronome::_broadcast_start_on_one(double t_one_wall, double bpm,
                                              std::optional<double> cycle) {
  return sync_manager->broadcast_start_on_one(t_one_wall, bpm, cycle);
}

SendResult Metronome::_broadcast_stop_all() {
  return sync_manager->broadcast_stop_all();
}

// ---------------------------------------------------------------- user operations

void Metronome::toggle_sync_all() {
  if (running) {
    // The others stop on receipt; this one stops even when the datagram could not be sent.
    _broadcast_stop_all();
    _stop_transport();
    return;
  }
  sync_manager->begin_waiting_for_answer();
  _broadcast_hello(true);  // unsent, nobody answers: the fall-back starts the others too
  dispatcher_.post(kSyncAllWaitMs, [this] { _start_if_no_response(); });
}

void Metronome::_start_if_no_response() {
  if (cleaned_up_ || !sync_manager->claim_fallback()) return;  // an answer starts us
  if (!running) {
    const double cpm = pattern.cpm();
    const double t_one = TransportEngine::wall_now() + kSyncAllLead;
    _broadcast_start_on_one(t_one, cpm, own_cycle(cpm));
    _restart_transport_at(_wall_to_perf(t_one));
  }
  sync_manager->end_waiting();
}

void Metronome::toggle_sync_play() {
  if (_transport_running) {
    log_debug(kComponent, "[SyncPlay] Stopping this metronome (others continue)");
    _stop_transport();
    return;
  }
  log_debug(kComponent, "[SyncPlay] Starting this metronome (synced to others)");
  if (!sync_manager->listening()) {
    log_debug(kComponent, "[SyncPlay] No sync manager, starting immediately");
    _start_locally();
    return;
  }
  sync_manager->begin_waiting_for_answer();
  if (const SendResult sent = _broadcast_hello(false); !sent) {
    log_error(kComponent, "[SyncPlay] Sync failed: " + sent.error + ", starting immediately");
    sync_manager->end_waiting();
    _start_locally();
    return;
  }
  dispatcher_.post(kSyncPlayWaitMs, [this] { _start_if_no_sync(); });
}

void Metronome::_start_if_no_sync() {
  if (cleaned_up_ || !sync_manager->claim_fallback()) return;  // an answer starts us
  if (!_transport_running) {
    log_debug(kComponent, "[SyncPlay] No sync response, starting immediately");
    _start_locally();
  }
  sync_manager->end_waiting();
}

void Metronome::toggle_mute_all() {
  const bool muted = !global_muted;
  // This instance follows even when the others could not be told.
  if (muted) {
    sync_manager->broadcast_mute_all();
  } else {
    sync_manager->broadcast_unmute_all();
  }
  _set_muted(muted);
}

void Metronome::_announce_downbeat_to_new_instance() {
  if (!running) return;
  const double cpm = pattern.cpm();
  _broadcast_start_on_one(_next_one_wall(cpm, kNewInstanceMargin), cpm,
                          transport_engine->cycle_len());
}

// ---------------------------------------------------------------- restart on a given downbeat

void Metronome::_restart_transport_at(double t0_perf, std::optional<double> cycle) {
  _transport_running = false;  // a running engine's ticks fall silent at once
  const unsigned generation = ++restart_generation_;
  if (!transport_engine->is_running()) {
    finish_restart(t0_perf, cycle);
    return;
  }
  // The pause runs on a timer: the window stays responsive, and a later start or a stop
  // replaces this one.
  dispatcher_.post(kRestartPauseMs, [this, generation, t0_perf, cycle] {
    if (generation == restart_generation_ && !cleaned_up_) finish_restart(t0_perf, cycle);
  });
}

void Metronome::finish_restart(double t0_perf, std::optional<double> cycle) {
  running = true;
  _set_transport_ui(true);
  // A downbeat that has passed: the sender's next one, on its cycles as it plays them. One
  // before the sound clock can keep its click is left for a later one.
  const double step = cycle.value_or(own_cycle(rt._bpm_value.load(std::memory_order_relaxed)));
  const double now = perf_now();
  const double ready = audio_handler ? audio_handler->clock_ready_at(now) : now;
  const double asked = sync::start_not_before(t0_perf, now, step);
  const double t0 = sync::start_not_before(t0_perf, ready, step);
  if (t0 > asked) audio_handler->log_delayed_start(t0 - asked);
  _start_transport_with_t0(t0);
}

// ---------------------------------------------------------------- what the listener asks

bool Metronome::sync_running() const {
  return running;
}

std::optional<SyncHost::Downbeat> Metronome::sync_next_downbeat(double safety) const {
  // Only while playing, and once a tick has been handled: the phase is real then.
  if (!running || !_transport_running || tick_path->cycle_len() <= 0.0) {
    return std::nullopt;
  }
  const double bpm = rt._bpm_value.load(std::memory_order_relaxed);
  return Downbeat{transport_engine->get_next_one_wall(bpm, safety), bpm,
                  transport_engine->cycle_len()};
}

void Metronome::sync_start(double bpm, double t0_perf, double cycle) {
  if (cleaned_up_) return;
  log_info(
      kComponent, "Starting with another instance on its downbeat",
      {{"bpm", std::to_string(bpm)}, {"in_ms", std::to_string((t0_perf - perf_now()) * 1000.0)}});
  sync_tempo(bpm);
  _restart_transport_at(t0_perf, cycle);
}

void Metronome::sync_tempo(double bpm) {
  if (cleaned_up_) return;
  pattern.set_cpm(bpm);
  rt._bpm_value.store(pattern.cpm(), std::memory_order_relaxed);
  _show_pattern_values();
}

void Metronome::sync_stop() {
  if (!cleaned_up_) _stop_transport();
}

void Metronome::sync_mute(bool muted) {
  if (!cleaned_up_) _set_muted(muted);
}

}  // namespace movra
