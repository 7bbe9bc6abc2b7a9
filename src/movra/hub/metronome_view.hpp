#pragma once
// What the hub asks of the main window. The Qt main window implements it; tests fake it.
// Every call comes on the GUI thread.

#include <string>

#include "movra/audio/audio_handler.hpp"

namespace movra {

class MetronomeView {
 public:
  virtual ~MetronomeView() = default;
  // The window exists and is shown (not minimised): ticks are drawn only then.
  virtual bool is_viewable() const = 0;
  // Light (or return to its default) the highlight of beat `beat`'s card, when it exists.
  virtual void set_beat_highlight(int beat, bool lit) = 0;
  // Rebuild one card per beat from the pattern.
  virtual void rebuild_beat_cards() = 0;
  virtual void show_total_percentage(const std::string& text) = 0;
  // Show the pattern's current values on the cards, and its tempo and volumes on the sliders,
  // after another writer changed them (presets, the bar counter).
  virtual void show_pattern_values() = 0;
  // Transport buttons show their running (stop) or stopped (play) icons.
  virtual void show_transport_state(bool running) = 0;
  virtual void show_mute_state(bool muted) = 0;
  // Say why clicks are silent or play another sample (a banner of its own), or stop saying it
  // (Kind::none).
  virtual void show_sound_problem(const SoundProblem& problem) = 0;
  // Destroy the main window, which ends the event loop.
  virtual void close_window() = 0;
};

}  // namespace movra
