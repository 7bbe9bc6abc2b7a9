/*
 * Takes practice choices, publishes their rules to the tick path, saves them unless frozen, then
 * tells the observers. The count-in sound is settled separately, as it also depends on the samples
 * held by the audio handler.
 */
#include "movra/hub/practice_service.hpp"

#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Practice";

}  // namespace

PracticeService::PracticeService(AudioHandler& audio, TickPath& ticks, const ConfigHandler& file)
    : audio_(audio), ticks_(ticks), file_(file), settings_(checked(file.load_practice_config())) {
  ticks_.practice_rules.publish(settings_.rules);
  reload_count_in_sound();
}

void PracticeService::set(const PracticeSettings& settings) {
  const PracticeSettings fresh = checked(settings);
  // Compared after the limits are applied, so a request that comes out equal to the present
  // choices neither saves nor notifies.
  if (fresh == settings_) return;
  const bool sample_changed = fresh.count_in_sample != settings_.count_in_sample;
  settings_ = fresh;
  ticks_.practice_rules.publish(settings_.rules);
  if (sample_changed) reload_count_in_sound();
  if (!frozen_) file_.save_practice_config(settings_);
  changed_observers.notify();
}

void PracticeService::reload_count_in_sound() {
  std::string path =
      settings_.count_in_sample.empty() ? audio_.selected_sample_lo : settings_.count_in_sample;
  if (path.empty()) path = audio_.default_sound_file;
  std::shared_ptr<ClickSound> sound = path.empty() ? nullptr : ClickSound::load(path);
  if (!sound && !path.empty() && audio_.mixer_open()) {
    // The beats' own sounds play the count-in then.
    log_warning(kComponent, "Count-in sample will not load; the beats' sounds count in", nullptr,
                {{"path", path}});
  }
  // A null sound is published as well, so a sample that fails to load replaces the previous one.
  ticks_.count_in_sound.publish(ClickSoundList{std::move(sound)});
  ticks_.count_in_sound.collect();
}

}  // namespace movra
