#pragma once
// The window of a headless instance for the benchmarks: always shown, so that every tick's
// visual half runs and reaches the hub's tick observers; it draws nothing.

#include <string>

#include "movra/hub/metronome_view.hpp"

namespace movra::bench {

class ShownView : public MetronomeView {
 public:
  bool is_viewable() const override { return true; }
  void set_beat_highlight(int, bool) override {}
  void rebuild_beat_cards() override {}
  void show_total_percentage(const std::string&) override {}
  void show_pattern_values() override {}
  void show_transport_state(bool) override {}
  void show_mute_state(bool) override {}
  void show_sound_problem(const SoundProblem&) override {}
  void close_window() override {}
};

}  // namespace movra::bench
