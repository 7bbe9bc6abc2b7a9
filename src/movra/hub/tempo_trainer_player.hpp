#pragma once
// The tempo trainer at work: the trainer's settings, and the tempo of each cycle (from
// model/presets/tempo_trainer) staged ahead through the downbeat switch, so that every change
// lands on its downbeat with its schedule made beforehand on the GUI thread. When the
// transport takes a change, the pattern gets the new tempo and the window shows it. GUI thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "movra/model/presets/tempo_trainer.hpp"

namespace movra {

class BeatPattern;
class DownbeatSwitch;
class TransportEngine;

class TempoTrainerPlayer {
 public:
  // All outlive the player. shown: run after the trainer changed the pattern's tempo.
  TempoTrainerPlayer(BeatPattern& pattern, TransportEngine& engine, DownbeatSwitch& downbeats,
                     std::function<void()> shown);
  TempoTrainerPlayer(const TempoTrainerPlayer&) = delete;
  TempoTrainerPlayer& operator=(const TempoTrainerPlayer&) = delete;

  const TempoTrainer& settings() const { return settings_; }
  // New settings (brought within their limits). Switched on while playing, the trainer's first
  // cycle is the next one; while stopped, the pattern takes the start tempo at once.
  void set_settings(const TempoTrainer& settings);
  // The trainer's cycle under way while it runs (from 0), else none.
  std::optional<long> cycle() const;

  // Before the engine starts: the first cycle plays the start tempo.
  void on_transport_start();
  // After a stop: the next start begins from the start tempo again.
  void on_transport_stop();
  // Stages the next change of tempo when none is staged; called by the hub's poll.
  void gui_poll();

 private:
  void apply(double cpm);

  BeatPattern& pattern_;
  TransportEngine& engine_;
  DownbeatSwitch& downbeats_;
  std::function<void()> shown_;
  TempoTrainer settings_;
  std::optional<long> origin_;  // the switch's cycle that is the trainer's cycle 0
  double in_effect_ = 0.0;      // the tempo the trainer last set
  std::uint64_t staged_id_ = 0;
};

}  // namespace movra
