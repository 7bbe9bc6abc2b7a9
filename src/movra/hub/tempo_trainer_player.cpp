/*
 * Changes the tempo cycle by cycle according to the trainer's settings. Its cycles are counted
 * from origin_, a number on the downbeat switch's own cycle count. gui_poll looks for the next
 * cycle with a different tempo and stages it; the callback puts that tempo into the pattern, and a
 * later poll looks for the one after. in_effect_ is the tempo each search starts from.
 */
#include "movra/hub/tempo_trainer_player.hpp"

#include <algorithm>
#include <string>

#include "movra/engine/transport_engine.hpp"
#include "movra/hub/downbeat_switch.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {
constexpr const char* kComponent = "TempoTrainer";
// Cycles searched ahead for the next change: more than a step's length.
constexpr long kLookAhead = TempoTrainer::kMaxEvery + 1;
}  // namespace

TempoTrainerPlayer::TempoTrainerPlayer(BeatPattern& pattern, TransportEngine& engine,
                                       DownbeatSwitch& downbeats, std::function<void()> shown)
    : pattern_(pattern), engine_(engine), downbeats_(downbeats), shown_(std::move(shown)) {}

void TempoTrainerPlayer::set_settings(const TempoTrainer& settings) {
  settings_ = clamped(settings);
  // Cancels only a change staged here; one staged by another user of the switch stays.
  if (downbeats_.pending(staged_id_)) downbeats_.cancel();
  staged_id_ = 0;
  origin_.reset();
  if (!settings_.enabled) return;
  if (engine_.is_running()) {
    // Training begins at the next downbeat: in cycle 7 the origin becomes 8, and the poll below
    // searches from trainer cycle 0.
    origin_ = downbeats_.cycle() + 1;
    in_effect_ = pattern_.cpm();
    gui_poll();
  } else {
    apply(trainer_tempo_at(settings_, 0));
  }
}

std::optional<long> TempoTrainerPlayer::cycle() const {
  if (!origin_ || !engine_.is_running()) return std::nullopt;
  const long now = downbeats_.cycle() - *origin_;
  return now >= 0 ? std::optional(now) : std::nullopt;
}

void TempoTrainerPlayer::on_transport_start() {
  staged_id_ = 0;
  origin_.reset();
  if (!settings_.enabled) return;
  origin_ = 0;
  apply(trainer_tempo_at(settings_, 0));
}

void TempoTrainerPlayer::on_transport_stop() {
  origin_.reset();
  staged_id_ = 0;
  if (settings_.enabled) apply(trainer_tempo_at(settings_, 0));
}

void TempoTrainerPlayer::apply(double cpm) {
  // Recorded before the early return, because gui_poll compares against it even when the pattern
  // already has this tempo.
  in_effect_ = cpm;
  if (pattern_.cpm() == cpm) return;
  pattern_.set_cpm(cpm);
  if (shown_) shown_();
}

void TempoTrainerPlayer::gui_poll() {
  if (!settings_.enabled || !origin_ || !engine_.is_running()) return;
  if (!downbeats_.idle()) return;  // ours, or another change that goes first
  // Is -1 while the first trainer cycle is still ahead. The hold test below needs now >= 0, as the
  // earlier tempo may happen to equal the target.
  const long now = downbeats_.cycle() - *origin_;
  // Held at the target: nothing changes any more.
  if (!settings_.loop && now >= 0 && in_effect_ == settings_.target_cpm) return;
  double before = in_effect_;
  // If cycles 0 to 3 are at 80 and cycle 4 at 85, then with now = 1 the search passes 2 and 3 and
  // stages 85 for origin + 4. A change missed while the switch was busy is made up at now + 1.
  for (long k = std::max(0L, now + 1); k <= now + kLookAhead; ++k) {
    const double cpm = trainer_tempo_at(settings_, k);
    if (cpm != before) {
      const long cycle = k;
      ScheduleOverride tempo;
      tempo.bpm = cpm;
      staged_id_ = downbeats_.stage(
          engine_.prepare_forced_schedule(tempo), *origin_ + k, [this, cpm, cycle] {
            apply(cpm);
            log_info(kComponent, "Tempo " + std::to_string(cpm) + " CPM from cycle " +
                                     std::to_string(cycle + 1));
          });
      return;
    }
    before = cpm;
  }
}

}  // namespace movra
