#pragma once
// The hub: owns the parts and wires them; callers ask a part for what it does. What remains
// here spans parts: the beat count, starts and stops, the mute, shutdown. GUI thread.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movra/hub/downbeat_switch.hpp"
#include "movra/hub/metronome_view.hpp"
#include "movra/hub/play_together.hpp"
#include "movra/hub/practice_service.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/hub/settings_service.hpp"
#include "movra/hub/tempo_trainer_player.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/midi/midi_input_handler.hpp"
#include "movra/midi/midi_port_selection.hpp"
#include "movra/model/bar_counter/takt_teller.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/presets/preset_manager.hpp"
#include "movra/model/rt_snapshots.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class Metronome {
 public:
  static constexpr int kPollIntervalMs = 50;
  static constexpr int kStartBeats = 3;

  explicit Metronome(Dispatcher& dispatcher);  // timers run once the dispatcher runs
  ~Metronome();
  Metronome(const Metronome&) = delete;
  Metronome& operator=(const Metronome&) = delete;
  void attach_view(MetronomeView* view);  // the main window; null once it is gone

  // Pattern: n beats within 0..BeatPattern::kMaxBeats (limits and bad values logged).
  void set_num_beats(double n);
  void add_slag();
  void remove_slag(int idx);
  void update_sliders();  // click sounds and cards for the beat count
  void update_total_percentage();
  void _poll_gui_state();
  void _show_pattern_values();    // after a writer other than the cards
  void _notes_changed();          // MIDI input wrote notes: published and shown now
  void eksporter_til_metronom();  // the bar counter's averages and rate become the pattern
  void oppdater_metronom(int beats, const std::vector<double>& prosentverdier, double cpm);

  // Transport, mute, shutdown.
  void toggle_metronome();
  void _start_transport();
  void _stop_transport();
  void _set_transport_ui(bool running);
  void _restart_transport_at(double t0_perf, std::optional<double> cycle = std::nullopt);
  // first_cycle: the run's cycle the start begins on (TickPath::reset_counters).
  void _start_transport_with_t0(std::optional<double> t0, long first_cycle = 0);
  void _queue_add_slot(int slot);  // queued while stopped: starts and plays the queue
  using TransportObserver = std::function<void(bool running)>;
  void add_transport_observer(TransportObserver observer);  // after every start and stop
  ObserverList<> local_start_stop_observers;                // the user's own play and stop
  void toggle_audio_mute();
  void _set_muted(bool muted);  // also silences what is handed over and not yet heard
  void _update_mute_buttons();
  void toggle_human_mode();
  bool human_mode_running() const;
  void preview_output_offset();  // stopped: accent click and beat 1's note at one moment
  void cleanup();                // the orderly shutdown; a second call does nothing
  bool shutting_down() const;

  // The parts.
  BeatPattern& pattern();
  RtSnapshots& rt();
  TickFlags& flags();
  const std::string& instance_id() const;
  ClickSounds& click_sounds();
  std::set<std::string>& selected_midi_out_ports();
  std::set<std::string>& selected_midi_in_ports();
  bool midi_input_enabled() const;
  AudioHandler& audio_handler();
  TransportEngine& transport_engine();
  SettingsService& settings();
  MidiInputHandler& midi_input_handler();
  MidiHandler& midi_handler();
  MidiPortSelection& midi_ports();
  PresetManager& preset_manager();
  TaktTeller& takt_teller();
  TickPath& tick_path();
  SimpleBassline& bassline();
  PlayTogether& together();
  PracticeService& practice();
  DownbeatSwitch& downbeats();
  TempoTrainerPlayer& trainer();

 private:
  void start_background_tasks();
  void schedule_poll();
  void _start_locally();
  void finish_restart(double t0_perf, std::optional<double> cycle);

  struct Parts;  // what the hub owns (metronome.cpp)
  class Hosts;   // the parts' narrow host interfaces
  std::unique_ptr<Parts> parts_;
};

}  // namespace movra
