#include "movra/hub/play_together.hpp"

#include "movra/engine/transport_engine.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/model/rt_snapshots.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Metronome";
constexpr int kSyncAllWaitMs = 50;          // running instances answer a sync-all hello within it
constexpr double kSyncAllLead = 0.05;       // s from the decision to the common start
constexpr int kSyncPlayWaitMs = 100;        // running instances answer a sync-play hello within it
constexpr double kNewInstanceMargin = 0.6;  // s ahead for the downbeat a new instance joins on

// A new instance asks whether another one plays, twice: the second catches one that missed
// the first.
constexpr int kFirstHelloMs = 300;
constexpr int kSecondHelloMs = 1500;

}  // namespace

PlayTogether::PlayTogether(TransportControl& transport, const TransportEngine& engine,
                           const TickPath& ticks, const RtSnapshots& rt, Dispatcher& dispatcher,
                           const std::string& instance_id)
    : transport_(transport), engine_(engine), ticks_(ticks), rt_(rt), dispatcher_(dispatcher) {
  sync_manager = std::make_unique<SyncManager>(static_cast<SyncHost&>(*this), dispatcher_,
                                               instance_id, SyncConfig::from_environment());
  sync_manager->start_listener();
  for (const int delay_ms : {kFirstHelloMs, kSecondHelloMs}) {
    dispatcher_.post(delay_ms, [this] {
      if (!transport_.transport_closed()) sync_manager->broadcast_hello();
    });
  }
}

PlayTogether::~PlayTogether() {
  sync_manager->stop_listener();
}

double PlayTogether::played_cycle(double cpm) const {
  const double speed = rt_.playback_speed_factor.load(std::memory_order_relaxed);
  return 60.0 / sync::clamp_bpm(cpm) / (speed > 0.0 ? speed : 1.0);
}

// ---------------------------------------------------------------- user operations

void PlayTogether::toggle_sync_all() {
  if (transport_.transport_playing()) {
    // The others stop on receipt; this one stops even when the datagram could not be sent.
    sync_manager->broadcast_stop_all();
    transport_.transport_stop();
    return;
  }
  sync_manager->begin_waiting_for_answer();
  sync_manager->broadcast_hello(
      true);  // unsent, nobody answers: the fall-back starts the others too
  dispatcher_.post(kSyncAllWaitMs, [this] { _start_if_no_response(); });
}

void PlayTogether::_start_if_no_response() {
  if (transport_.transport_closed() || !sync_manager->claim_fallback()) return;  // answered
  if (!transport_.transport_playing()) {
    const double cpm = transport_.transport_tempo();
    const double t_one = TransportEngine::wall_now() + kSyncAllLead;
    sync_manager->broadcast_start_on_one(t_one, cpm, played_cycle(cpm));
    transport_.transport_restart_at(TransportEngine::wall_to_perf(t_one), std::nullopt);
  }
  sync_manager->end_waiting();
}

void PlayTogether::toggle_sync_play() {
  if (transport_.transport_ticking()) {
    log_debug(kComponent, "[SyncPlay] Stopping this metronome (others continue)");
    transport_.transport_stop();
    return;
  }
  log_debug(kComponent, "[SyncPlay] Starting this metronome (synced to others)");
  if (!sync_manager->listening()) {
    log_debug(kComponent, "[SyncPlay] No sync manager, starting immediately");
    transport_.transport_start_now();
    return;
  }
  sync_manager->begin_waiting_for_answer();
  if (const SendResult sent = sync_manager->broadcast_hello(false); !sent) {
    log_error(kComponent, "[SyncPlay] Sync failed: " + sent.error + ", starting immediately");
    sync_manager->end_waiting();
    transport_.transport_start_now();
    return;
  }
  dispatcher_.post(kSyncPlayWaitMs, [this] { _start_if_no_sync(); });
}

void PlayTogether::_start_if_no_sync() {
  if (transport_.transport_closed() || !sync_manager->claim_fallback()) return;  // answered
  if (!transport_.transport_ticking()) {
    log_debug(kComponent, "[SyncPlay] No sync response, starting immediately");
    transport_.transport_start_now();
  }
  sync_manager->end_waiting();
}

void PlayTogether::toggle_mute_all() {
  const bool muted = !transport_.transport_muted();
  // This instance follows even when the others could not be told.
  if (muted) {
    sync_manager->broadcast_mute_all();
  } else {
    sync_manager->broadcast_unmute_all();
  }
  transport_.transport_set_muted(muted);
}

void PlayTogether::_announce_downbeat_to_new_instance() {
  if (!transport_.transport_playing()) return;
  const double cpm = transport_.transport_tempo();
  sync_manager->broadcast_start_on_one(engine_.get_next_one_wall(cpm, kNewInstanceMargin), cpm,
                                       engine_.cycle_len());
}

// ---------------------------------------------------------------- what the listener asks

bool PlayTogether::sync_running() const {
  return transport_.transport_playing();
}

double PlayTogether::sync_heard_delay() const {
  return ticks_.heard_delay();
}

std::optional<SyncHost::Downbeat> PlayTogether::sync_next_downbeat(double safety) const {
  // Only while playing, and once a tick has been handled: the phase is real then.
  if (!transport_.transport_playing() || !transport_.transport_ticking() ||
      ticks_.cycle_len() <= 0.0) {
    return std::nullopt;
  }
  const double bpm = rt_._bpm_value.load(std::memory_order_relaxed);
  return Downbeat{engine_.get_next_one_wall(bpm, safety), bpm, engine_.cycle_len()};
}

void PlayTogether::sync_start(double bpm, double t0_perf, double cycle) {
  if (transport_.transport_closed()) return;
  log_info(
      kComponent, "Starting with another instance on its downbeat",
      {{"bpm", std::to_string(bpm)}, {"in_ms", std::to_string((t0_perf - perf_now()) * 1000.0)}});
  sync_tempo(bpm);
  transport_.transport_restart_at(t0_perf, cycle);
}

void PlayTogether::sync_tempo(double bpm) {
  if (!transport_.transport_closed()) transport_.transport_take_tempo(bpm);
}

void PlayTogether::sync_stop() {
  if (!transport_.transport_closed()) transport_.transport_stop();
}

void PlayTogether::sync_mute(bool muted) {
  if (!transport_.transport_closed()) transport_.transport_set_muted(muted);
}

}  // namespace movra
