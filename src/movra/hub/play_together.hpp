#pragma once
// Playing together with the other instances on this computer: the synchronised starts and
// stops (sync-all, sync-play, a new instance joining on the next downbeat), the mute of every
// instance, and the answers to what the sync listener asks of this instance. It owns the sync
// manager and drives this instance's transport through the hub's TransportControl.
// GUI thread unless a comment says otherwise.

#include <memory>
#include <optional>
#include <string>

#include "movra/sync/sync_manager.hpp"

namespace movra {

class Dispatcher;
class TickPath;
class TransportEngine;
struct RtSnapshots;

// What playing together needs of this instance's transport (the hub).
class TransportControl {
 public:
  // Any thread: the transport runs; its ticks sound (false while a restart waits).
  virtual bool transport_playing() const = 0;
  virtual bool transport_ticking() const = 0;
  // From the start of shutdown on: nothing starts any more.
  virtual bool transport_closed() const = 0;
  // Start now, or as soon as the sound clock can keep the first click.
  virtual void transport_start_now() = 0;
  // Start (or restart) with the first cycle on perf time t0_perf or the first of the downbeats
  // of `cycle` after it that has not passed.
  virtual void transport_restart_at(double t0_perf, std::optional<double> cycle) = 0;
  virtual void transport_stop() = 0;
  virtual bool transport_muted() const = 0;
  virtual void transport_set_muted(bool muted) = 0;
  // The tempo (CPM) the transport plays in (stopped: the one a start would play its first bar
  // in); taking one shows it.
  virtual double transport_tempo() const = 0;
  virtual void transport_take_tempo(double bpm) = 0;

 protected:
  ~TransportControl() = default;
};

class PlayTogether : private SyncHost {
 public:
  // Every part outlives this. Listens from construction on and asks, twice, whether another
  // instance plays that this one may join.
  PlayTogether(TransportControl& transport, const TransportEngine& engine, const TickPath& ticks,
               const RtSnapshots& rt, Dispatcher& dispatcher, const std::string& instance_id);
  ~PlayTogether() override;
  PlayTogether(const PlayTogether&) = delete;
  PlayTogether& operator=(const PlayTogether&) = delete;

  // Stops every instance when this one runs; else starts every stopped one on the next
  // downbeat of a running one, or 0.1 s from now at this tempo when none answers.
  void toggle_sync_all();
  // Stops this instance alone when it plays; else starts it on the next downbeat of a running
  // instance, at its tempo, or at once when none answers within 100 ms.
  void toggle_sync_play();
  // Mutes or unmutes every instance, this one included.
  void toggle_mute_all();
  // After starting a new instance process: a running instance announces its next downbeat at
  // least 0.6 s ahead, so stopped instances (and the new one, through its own hellos) join.
  void _announce_downbeat_to_new_instance();
  // The cycle this instance plays at cpm, its speed factor included.
  double played_cycle(double cpm) const;
  // The listener ends (before the parts it reads go, and at shutdown).
  void stop_listening() { sync_manager->stop_listener(); }

  // Datagrams in and out; tests reach its state.
  std::unique_ptr<SyncManager> sync_manager;

 private:
  void _start_if_no_response();
  void _start_if_no_sync();

  // SyncHost
  bool sync_running() const override;
  std::optional<Downbeat> sync_next_downbeat(double safety) const override;
  double sync_heard_delay() const override;
  void sync_start(double bpm, double t0_perf, double cycle) override;
  void sync_tempo(double bpm) override;
  void sync_stop() override;
  void sync_mute(bool muted) override;

  TransportControl& transport_;
  const TransportEngine& engine_;
  const TickPath& ticks_;
  const RtSnapshots& rt_;
  Dispatcher& dispatcher_;
};

}  // namespace movra
