/*
 * Applies a rhythm in two stages: the host sets the beat count at once, and a delayed callback
 * then writes durations and subdivisions into the pattern and tells the host. The waiting values
 * and the generation counter are the shared state that lets a newer choice replace an older one.
 */
#include "movra/model/presets/preset_manager.hpp"

#include "movra/model/beat_pattern.hpp"
#include "movra/utils/dispatcher.hpp"

namespace movra {

PresetManager::PresetManager(BeatPattern& pattern, PresetHost& host, Dispatcher& dispatcher)
    : pattern_(pattern), host_(host), dispatcher_(dispatcher) {}

void PresetManager::set_telespringar() {
  // The empty second list means that no subdivisions are written.
  apply(3, {{kTelespringar.durations.begin(), kTelespringar.durations.end()}, {}});
}

void PresetManager::set_valdresspringar() {
  apply(3, {{kValdresspringar.durations.begin(), kValdresspringar.durations.end()}, {}});
}

void PresetManager::apply_world_rhythm_preset(const WorldRhythm& request) {
  apply(request.beats, {request.percentages, request.subdivisions});
}

void PresetManager::apply(int beats, PendingWrite values) {
  host_.preset_set_beats(beats);
  pending_ = std::move(values);
  // Restarting the one timer: an earlier apply's write, still waiting, finds itself outdated.
  const unsigned long generation = ++timer_generation_;
  dispatcher_.post(kWriteDelayMs, [this, generation] {
    if (generation == timer_generation_) write_pending();
  });
}

void PresetManager::write_pending() {
  if (!pending_) return;
  // Taken out and cleared before the pattern is touched, so a preset applied from within these
  // calls keeps its own pending values.
  const PendingWrite values = std::move(*pending_);
  pending_.reset();
  BeatPattern& pattern = pattern_;
  const auto beats = static_cast<std::size_t>(pattern.num_beats());
  for (std::size_t i = 0; i < values.durations.size() && i < beats; ++i) {
    pattern.set_duration(static_cast<int>(i), values.durations[i]);
  }
  for (std::size_t i = 0; i < values.subdivisions.size(); ++i) {
    pattern.set_subdivisions(static_cast<int>(i), values.subdivisions[i]);
  }
  host_.preset_written();
}

}  // namespace movra
