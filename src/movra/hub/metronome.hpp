#pragma once
// The hub: owns the beat pattern with its real-time snapshots, the transport engine, the
// sound and MIDI handlers, and the glue operations between them. Its operations run on the
// GUI thread unless a comment says otherwise.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movra/audio/audio_handler.hpp"
#include "movra/engine/transport_engine.hpp"
#include "movra/hub/metronome_view.hpp"
#include "movra/hub/play_together.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/midi/midi_input_handler.hpp"
#include "movra/midi/midi_port_selection.hpp"
#include "movra/model/bar_counter/takt_teller.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/model/presets/preset_manager.hpp"
#include "movra/model/rt_snapshots.hpp"
#include "movra/rt/rt_shared.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class Metronome : private TransportControl,
                  private PresetHost,
                  private MidiInputHost,
                  private MidiPortHost {
 public:
  static constexpr int kPollIntervalMs = 50;
  static constexpr int kStartBeats = 3;

  // Builds the managers and the start pattern, and schedules the background timers on the
  // dispatcher (they run once its owner runs it).
  explicit Metronome(Dispatcher& dispatcher);
  ~Metronome();
  Metronome(const Metronome&) = delete;
  Metronome& operator=(const Metronome&) = delete;

  // The main window; null until it exists and after it is gone.
  void attach_view(MetronomeView* view);

  // --- pattern
  // n beats, limited to 0..BeatPattern::kMaxBeats (a warning when limited or not a number).
  void set_num_beats(double n);
  // One more beat; at BeatPattern::kMaxBeats nothing happens but a log record.
  void add_slag();
  void remove_slag(int idx);
  void update_sliders();
  void update_total_percentage();
  void _poll_gui_state();
  // Shows the pattern's values (cards, tempo, total) after a writer other than the cards.
  void _show_pattern_values();
  // After MIDI input wrote beat notes: the next tick handed over plays them (the note
  // snapshot is published now, not at the next poll), and the cards show them.
  void _notes_changed();

  // --- bar counter
  // The counter's averages and rate become the pattern and tempo; logged when no bar is done.
  void eksporter_til_metronom();
  // `beats` beats of the given durations (beyond the list: equal shares) at `cpm`.
  void oppdater_metronom(int beats, const std::vector<double>& prosentverdier, double cpm);

  // --- transport
  void toggle_metronome();
  // Starts the engine now; a failure is logged and leaves the transport stopped.
  void _start_transport();
  void _stop_transport();
  void _set_transport_ui(bool running);
  using TransportObserver = std::function<void(bool running)>;
  // GUI thread: observer called after every start and every stop of the transport.
  void add_transport_observer(TransportObserver observer);
  // GUI thread: called after the user started or stopped this instance alone (the play button).
  ObserverList<> local_start_stop_observers;

  // --- restarts (playing together: see play_together)
  // Starts (or restarts) so that the first cycle begins at perf time t0_perf, or on the first
  // downbeat after it that has not passed (cycles of 60 / CPM s). A running engine falls
  // silent at once and restarts 50 ms later; a stopped one starts at once.
  // cycle: the cycle (s) of the instance whose downbeat t0_perf is, when it is another's; a
  // t0_perf already past moves on by whole cycles of it.
  void _restart_transport_at(double t0_perf, std::optional<double> cycle = std::nullopt);
  // The engine start behind the local and the synchronised starts (now when t0 is absent).
  void _start_transport_with_t0(std::optional<double> t0);

  // --- riffs: see riff_player. A slot queued while the transport is stopped starts it, and
  // the start plays the queue from its first slot.
  void _queue_add_slot(int slot);

  // --- tick path: see tick_path (the mute and human-mode switches that it obeys are here)
  void toggle_audio_mute();
  // Sets both mute flags; muting also silences the clicks handed over but not yet heard.
  void _set_muted(bool muted);
  void _update_mute_buttons();
  void toggle_human_mode();

  // --- sound settings (saved in the settings file at every change)
  // Rebuilds the click sounds from the chosen samples (a sample that will not load gives the
  // default click for its beats, and is reported) and saves.
  void _reload_click_samples();
  // WAV clicks on or off; off silences every click still sounding or handed over.
  void set_wav_enabled(bool on);
  // The WAV switch flipped (Shift+W).
  void toggle_wav_enabled();
  // The accent and normal samples (full paths); the click sounds are reloaded.
  void set_samples(const std::string& hi_sample, const std::string& lo_sample);
  void _save_audio_settings();
  // How much later than the program knows the sound is heard (loudspeakers, a wireless link),
  // in ms within ±ConfigHandler::kMaxOutputOffsetMs; MIDI and the picture wait as long.
  void set_output_offset_ms(double ms);
  double output_offset_ms() const { return output_offset_ms_; }
  // The sound device's buffer the user chose (ms), saved with the sound settings; the one in
  // use may be larger after the device ran dry (AudioHandler::device_buffer_ms).
  void set_device_buffer_ms(int ms);
  int device_buffer_ms() const { return device_buffer_ms_; }
  // While the transport is stopped: the accent click and beat 1's note on every open MIDI
  // output, meant to be heard at the same moment; with the right offset they are.
  void preview_output_offset();
  // Called after every change of the sound settings (WAV switch, samples).
  ObserverList<> sound_settings_observers;

  // --- MIDI settings
  // Stores the chosen ports, the controller number and the keyboard mode.
  void _save_midi_config();
  // Called with the settings file's path after a save that could not write it.
  ObserverList<const std::string&> settings_unsaved_observers;

  // --- shutdown
  // The orderly shutdown; a second call does nothing.
  void cleanup();
  // From the start of cleanup() on: nothing opens a port or writes settings any more.
  bool shutting_down() const { return cleaned_up_; }

  // Pattern (edited face) and its snapshots (real-time face).
  RtSnapshots rt;
  BeatPattern pattern{rt};

  // Transport flags: a tick sounds only while both are on.
  std::atomic<bool> running{false};
  std::atomic<bool> _transport_running{false};
  std::atomic<bool> global_muted{false};
  std::atomic<bool> audio_muted{false};
  std::atomic<bool> wav_enabled{true};
  std::atomic<bool> midi_enabled{true};
  std::atomic<bool> midi_input_enabled{true};
  bool human_mode_running = false;

  std::string instance_id;
  int current_theme_index = 0;  // into color_themes(), always 0..9
  ClickSounds click_sounds;
  std::set<std::string> selected_midi_out_ports;  // the user's chosen ports
  std::set<std::string> selected_midi_in_ports;

  std::unique_ptr<AudioHandler> audio_handler;
  std::unique_ptr<TransportEngine> transport_engine;
  std::unique_ptr<ConfigHandler> config_handler;
  // Declared before the MIDI handler, which goes first and with it the input ports that feed
  // this handler.
  std::unique_ptr<MidiInputHandler> midi_input_handler;
  std::unique_ptr<MidiHandler> midi_handler;
  std::unique_ptr<MidiPortSelection> midi_ports;
  std::unique_ptr<PresetManager> preset_manager;
  TaktTeller takt_teller;  // lives as long as the hub; its window comes and goes
  // Made after the MIDI handler; the transport thread calls it.
  std::unique_ptr<TickPath> tick_path;
  // The riff recorder and player with the riff queue; the tick path drives it.
  std::unique_ptr<SimpleBassline> bassline;
  // Declared after the parts its listener reads, so it ends first.
  std::unique_ptr<PlayTogether> together;

 private:
  void schedule_poll();
  // The pattern's values published as the real-time snapshots.
  void _poll_snapshots();
  void notify_transport_observers(bool is_running);
  void start_background_tasks();
  void _start_locally();
  void finish_restart(double t0_perf, std::optional<double> cycle);

  // TransportControl
  bool transport_playing() const override { return running; }
  bool transport_ticking() const override { return _transport_running; }
  bool transport_closed() const override { return cleaned_up_; }
  void transport_start_now() override { _start_locally(); }
  void transport_restart_at(double t0_perf, std::optional<double> cycle) override {
    _restart_transport_at(t0_perf, cycle);
  }
  void transport_stop() override { _stop_transport(); }
  bool transport_muted() const override { return global_muted; }
  void transport_set_muted(bool muted) override { _set_muted(muted); }
  double transport_tempo() const override { return pattern.cpm(); }
  void transport_take_tempo(double bpm) override;
  // PresetHost
  void preset_set_beats(int beats) override { set_num_beats(beats); }
  void preset_written() override { _show_pattern_values(); }
  // MidiInputHost
  void input_notes_changed() override { _notes_changed(); }
  void input_speed_factor(double factor) override;
  bool input_ports_chosen() const override { return !selected_midi_in_ports.empty(); }
  void input_enabled(bool on) override { midi_input_enabled = on; }
  std::string input_port_name(std::uint32_t port_id) const override;
  void input_settings_changed() override { _save_midi_config(); }
  // MidiPortHost
  bool ports_frozen() const override { return shutting_down(); }
  void ports_chosen_changed() override { _save_midi_config(); }
  // The saved audio and MIDI choices of the settings file.
  void load_settings();
  // The tick path's heard delay from the output latency and the user's offset. Taken when a
  // run starts (and held through it) and when the offset changes, not when a stopped
  // instance's stream measures its delay: a start reckoned from another instance's downbeat
  // must know which delay it was reckoned with.
  void update_heard_delay();
  // Before a run: the output latency held for it, the heard delay from it, the usual lead.
  void hold_heard_delay();
  // The transport's lead after the stream's delay changed (see AudioHandler::extra_hand_over).
  void follow_stream_delay();

  Dispatcher& dispatcher_;
  MetronomeView* view() const { return view_.load(std::memory_order_acquire); }

  std::atomic<MetronomeView*> view_{nullptr};
  bool cleaned_up_ = false;
  double output_offset_ms_ = 0.0;
  int device_buffer_ms_ = AudioHandler::kDeviceBufferMs;
  std::vector<TransportObserver> transport_observers_;
  // A restart waiting out its pause runs only while no later start or stop came.
  unsigned restart_generation_ = 0;
};

}  // namespace movra
