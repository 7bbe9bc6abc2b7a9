/*
 * Implements the hub's view interface by storing what it is given instead of drawing it. Calls
 * that may repeat are counted or appended in call order, while the total text and the sound
 * problem keep just the latest value, so a test drives the hub first and reads the fields
 * afterwards.
 */
#pragma once
// A main window stand-in that records what the hub asked it to show.

#include <string>
#include <utility>
#include <vector>

#include "movra/hub/metronome_view.hpp"

namespace movra::testing {

class FakeView : public MetronomeView {
 public:
  bool is_viewable() const override { return viewable; }
  void set_beat_highlight(int beat, bool lit) override { highlights.emplace_back(beat, lit); }
  void rebuild_beat_cards() override { ++rebuilds; }
  void show_total_percentage(const std::string& text) override { total = text; }
  void show_pattern_values() override { ++value_refreshes; }
  void show_transport_state(bool running) override { transport_states.push_back(running); }
  void show_mute_state(bool muted) override { mute_states.push_back(muted); }
  void show_sound_problem(const SoundProblem& problem) override { sound_problem = problem; }
  void close_window() override { closed = true; }

  // No override writes this field; a test changes it to steer what is_viewable() answers.
  bool viewable = true;
  std::vector<std::pair<int, bool>> highlights;
  int rebuilds = 0;
  int value_refreshes = 0;
  std::string total;
  std::vector<bool> transport_states;
  std::vector<bool> mute_states;
  SoundProblem sound_problem;
  bool closed = false;
};

}  // namespace movra::testing
