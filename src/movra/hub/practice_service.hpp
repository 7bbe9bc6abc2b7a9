#pragma once
// The practice choices in use: the count-in and the silent cycles. Loaded from the settings
// file at start, set by the practice window, saved at every change; each change is published
// whole to the tick path, which the transport thread reads at each cycle. The count-in's own
// sound is loaded here (the sample pair's low click unless a sample is chosen) and loaded again
// when the samples change. GUI thread.

#include "movra/audio/audio_handler.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/model/practice/practice_settings.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class PracticeService {
 public:
  // Every part outlives the service; the saved choices are published at once.
  PracticeService(AudioHandler& audio, TickPath& ticks, const ConfigHandler& file);

  const PracticeSettings& settings() const { return settings_; }
  // New choices, held within their limits: published, the count-in sound loaded when its
  // sample changed, and saved (unless frozen).
  void set(const PracticeSettings& settings);
  // The count-in sound loaded again (the sample pair changed, or the sound device).
  void reload_count_in_sound();
  // From shutdown on nothing is saved any more.
  void freeze() { frozen_ = true; }

  // After every change of the choices.
  ObserverList<> changed_observers;

 private:
  AudioHandler& audio_;
  TickPath& ticks_;
  const ConfigHandler& file_;
  PracticeSettings settings_;
  bool frozen_ = false;
};

}  // namespace movra
