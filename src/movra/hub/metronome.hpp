#pragma once
// The hub: owns the parts (pattern and snapshots, transport engine, sound, MIDI, settings, tick
// path, riff player, playing together) and wires them; callers ask a part for what it does.
// What remains here is what spans parts: the beat count, starts and stops, the mute. GUI thread.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movra/hub/metronome_view.hpp"
#include "movra/hub/play_together.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/hub/settings_service.hpp"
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

  // Builds the parts and the start pattern; the background timers run once the dispatcher runs.
  explicit Metronome(Dispatcher& dispatcher);
  ~Metronome();
  Metronome(const Metronome&) = delete;
  Metronome& operator=(const Metronome&) = delete;
  void attach_view(MetronomeView* view);  // the main window; null once it is gone

  // --- pattern: n beats within 0..BeatPattern::kMaxBeats (limits and bad values logged)
  void set_num_beats(double n);
  void add_slag();
  void remove_slag(int idx);
  void update_sliders();  // click sounds and cards for the beat count
  void update_total_percentage();
  void _poll_gui_state();
  void _show_pattern_values();  // after a writer other than the cards
  void _notes_changed();        // MIDI input wrote notes: published and shown now
  // --- bar counter: its averages and rate become the pattern and tempo
  void eksporter_til_metronom();
  void oppdater_metronom(int beats, const std::vector<double>& prosentverdier, double cpm);

  // --- transport (see metronome.cpp for starts on a given downbeat)
  void toggle_metronome();
  void _start_transport();
  void _stop_transport();
  void _set_transport_ui(bool running);
  void _restart_transport_at(double t0_perf, std::optional<double> cycle = std::nullopt);
  void _start_transport_with_t0(std::optional<double> t0);
  void _queue_add_slot(int slot);  // queued while stopped: starts and plays the queue
  using TransportObserver = std::function<void(bool running)>;
  void add_transport_observer(TransportObserver observer);  // after every start and stop
  ObserverList<> local_start_stop_observers;                // the user's own play and stop
  void toggle_audio_mute();
  void _set_muted(bool muted);  // muting also silences what is handed over and not yet heard
  void _update_mute_buttons();
  void toggle_human_mode();
  bool human_mode_running() const { return human_mode_running_; }
  void preview_output_offset();  // stopped: accent click and beat 1's note at one moment
  void cleanup();                // the orderly shutdown; a second call does nothing
  bool shutting_down() const { return cleaned_up_; }

  // --- the parts
  BeatPattern& pattern() { return pattern_; }
  RtSnapshots& rt() { return rt_; }
  TickFlags& flags() { return flags_; }
  const std::string& instance_id() const { return instance_id_; }
  ClickSounds& click_sounds() { return click_sounds_; }
  std::set<std::string>& selected_midi_out_ports() { return out_ports_; }
  std::set<std::string>& selected_midi_in_ports() { return in_ports_; }
  bool midi_input_enabled() const { return midi_input_enabled_; }
  AudioHandler& audio_handler() { return *audio_handler_; }
  TransportEngine& transport_engine() { return *transport_engine_; }
  SettingsService& settings() { return *settings_; }
  MidiInputHandler& midi_input_handler() { return *midi_input_handler_; }
  MidiHandler& midi_handler() { return *midi_handler_; }
  MidiPortSelection& midi_ports() { return *midi_ports_; }
  PresetManager& preset_manager() { return *preset_manager_; }
  TaktTeller& takt_teller() { return takt_teller_; }
  TickPath& tick_path() { return *tick_path_; }
  SimpleBassline& bassline() { return *bassline_; }
  PlayTogether& together() { return *together_; }

 private:
  void schedule_poll();
  void _poll_snapshots();
  void notify_transport_observers(bool is_running);
  void start_background_tasks();
  void _start_locally();
  void finish_restart(double t0_perf, std::optional<double> cycle);
  // The click list for n beats: the sounds in use, missing ones loaded.
  ClickSoundList _click_sounds_for(int n) const;
  // The tick path's heard delay from the output latency and the user's offset. Taken when a
  // run starts (and held through it) and when the offset changes, not when a stopped
  // instance's stream measures its delay: a start reckoned from another instance's downbeat
  // must know which delay it was reckoned with.
  void update_heard_delay();
  // Before a run: the output latency held for it, the heard delay from it, the usual lead.
  void hold_heard_delay();
  // The transport's lead after the stream's delay changed (see AudioHandler::extra_hand_over).
  void follow_stream_delay();
  MetronomeView* view() const { return view_.load(std::memory_order_acquire); }

  // What the parts it owns may ask of the hub (their narrow host interfaces), in the .cpp.
  class Hosts;

  Dispatcher& dispatcher_;
  std::unique_ptr<Hosts> hosts_;  // before the parts that hold it
  RtSnapshots rt_;
  BeatPattern pattern_{rt_};
  TickFlags flags_;
  bool midi_input_enabled_ = true;
  bool human_mode_running_ = false;
  std::string instance_id_;
  ClickSounds click_sounds_;
  std::set<std::string> out_ports_;  // the user's chosen ports
  std::set<std::string> in_ports_;
  std::unique_ptr<AudioHandler> audio_handler_;
  std::unique_ptr<TransportEngine> transport_engine_;
  // Before the MIDI handler, which goes first and with it the ports that feed the input handler.
  std::unique_ptr<MidiInputHandler> midi_input_handler_;
  std::unique_ptr<SettingsService> settings_;
  std::unique_ptr<MidiHandler> midi_handler_;
  std::unique_ptr<MidiPortSelection> midi_ports_;
  std::unique_ptr<PresetManager> preset_manager_;
  TaktTeller takt_teller_;               // lives as long as the hub; its window comes and goes
  std::unique_ptr<TickPath> tick_path_;  // after the MIDI handler; the transport thread calls it
  std::unique_ptr<SimpleBassline> bassline_;
  std::unique_ptr<PlayTogether> together_;  // after the parts its listener reads: ends first
  std::atomic<MetronomeView*> view_{nullptr};
  bool cleaned_up_ = false;
  std::vector<TransportObserver> transport_observers_;
  unsigned restart_generation_ = 0;  // a restart waiting out its pause runs only if still latest
};

}  // namespace movra
