#include "movra/hub/metronome.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Metronome";
constexpr int kRestartPauseMs = 50;  // between silencing a running engine and restarting it

// The offset preview is handed over this far ahead, so that click and note can both be placed.
constexpr double kPreviewLead = 0.05;
constexpr double kPreviewVolume = 0.9;
constexpr int kPreviewVelocity = 100;

// A count for the log: "64", "1e+12", "nan".
std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
constexpr const char* kTransferFailed = "Feil under overføring frå TaktTeller";

void pause_seconds(double s) {
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Publishes `fresh` only when it differs, so an idle poll allocates nothing.
template <class T, class P>
void publish_if_changed(RtShared<std::vector<T>, P>& snapshot, std::vector<T> fresh) {
  if (*snapshot.read() != fresh) snapshot.publish(std::move(fresh));
}

}  // namespace

// The narrow faces the parts see: the sync host drives the transport, the preset manager
// writes beats, the MIDI input writes notes and speed, the port choice asks whether it may.
class Metronome::Hosts final : public TransportControl,
                               public PresetHost,
                               public MidiInputHost,
                               public MidiPortHost {
 public:
  explicit Hosts(Metronome& m) : m_(m) {}

  // TransportControl
  bool transport_playing() const override { return m_.flags_.running; }
  bool transport_ticking() const override { return m_.flags_.transport_running; }
  bool transport_closed() const override { return m_.cleaned_up_; }
  void transport_start_now() override { m_._start_locally(); }
  void transport_restart_at(double t0_perf, std::optional<double> cycle) override {
    m_._restart_transport_at(t0_perf, cycle);
  }
  void transport_stop() override { m_._stop_transport(); }
  bool transport_muted() const override { return m_.flags_.global_muted; }
  void transport_set_muted(bool muted) override { m_._set_muted(muted); }
  double transport_tempo() const override {
    // Stopped with a queue: a start plays its first riff, in that riff's tempo.
    if (!m_.flags_.running) {
      if (const std::optional<double> tempo = m_.bassline_->queue_start_tempo()) return *tempo;
    }
    return m_.pattern_.cpm();
  }
  void transport_take_tempo(double bpm) override {
    m_.pattern_.set_cpm(bpm);
    m_.rt_._bpm_value.store(m_.pattern_.cpm(), std::memory_order_relaxed);
    m_._show_pattern_values();
  }
  // PresetHost
  void preset_set_beats(int beats) override { m_.set_num_beats(beats); }
  void preset_written() override { m_._show_pattern_values(); }
  // MidiInputHost
  void input_notes_changed() override { m_._notes_changed(); }
  void input_speed_factor(double factor) override {
    m_.rt_.playback_speed_factor.store(factor, std::memory_order_relaxed);
  }
  bool input_ports_chosen() const override { return !m_.in_ports_.empty(); }
  void input_enabled(bool on) override { m_.midi_input_enabled_ = on; }
  std::string input_port_name(std::uint32_t port_id) const override {
    return m_.midi_handler_ ? m_.midi_handler_->input_port_name(port_id) : "";
  }
  void input_settings_changed() override { m_.settings_->save_midi(); }
  // MidiPortHost
  bool ports_frozen() const override { return m_.shutting_down(); }
  void ports_chosen_changed() override { m_.settings_->save_midi(); }

 private:
  Metronome& m_;
};

Metronome::Metronome(Dispatcher& dispatcher)
    : dispatcher_(dispatcher), hosts_(std::make_unique<Hosts>(*this)) {
  // Managers: sound first (it opens the mixer and warms it up), then the identity, then the
  // transport engine with this hub's tick callback.
  audio_handler_ = std::make_unique<AudioHandler>();
  flags_.wav_enabled = audio_handler_->wav_enabled;
  instance_id_ = make_instance_id();
  transport_engine_ = std::make_unique<TransportEngine>(rt_);
  transport_engine_->set_hand_over_ahead(TickPath::kHandOverAhead);
  transport_engine_->set_tick_callback([this](int beat, int sub, const TimingInfo& timing) {
    tick_path_->_on_transport_tick(beat, sub, timing);
  });
  // Settings, then MIDI: the input handler first, so that the saved mode and controller are
  // in place before any port opens.
  midi_input_handler_ = std::make_unique<MidiInputHandler>(pattern_, *hosts_, dispatcher_);
  settings_ = std::make_unique<SettingsService>(
      SettingsParts{*audio_handler_, click_sounds_, flags_.wav_enabled, pattern_,
                    *midi_input_handler_, out_ports_, in_ports_});
  settings_->heard_delay_observers.add([this] { update_heard_delay(); });
  settings_->buffer_observers.add([this] { follow_stream_delay(); });
  settings_->sound_settings_observers.add([this] {
    if (view()) view()->show_sound_problem(audio_handler_->problem());
  });
  midi_handler_ = std::make_unique<MidiHandler>(
      MidiHandlerHost{&rt_._bpm_value, &flags_.running, &out_ports_, &in_ports_, &dispatcher_});
  midi_handler_->set_input_callback(
      [this](std::uint32_t port_id, std::span<const unsigned char> message, double at_perf) {
        midi_input_handler_->handle_midi_input_message(port_id, message, at_perf);
      });
  tick_path_ = std::make_unique<TickPath>(rt_, click_sounds_, *midi_handler_, dispatcher_, flags_,
                                          view_, pattern_);
  bassline_ = std::make_unique<SimpleBassline>(pattern_, rt_, *transport_engine_,
                                               midi_input_handler_->_midi_input_count);
  tick_path_->set_riff_player(bassline_.get());
  // A riff's beat count brings click sounds and cards for its beats.
  bassline_->settings_restored_observers.add([this] {
    update_sliders();
    _show_pattern_values();
  });
  update_heard_delay();
  midi_ports_ = std::make_unique<MidiPortSelection>(*midi_handler_, *midi_input_handler_,
                                                    out_ports_, in_ports_, *hosts_);
  preset_manager_ = std::make_unique<PresetManager>(pattern_, *hosts_, dispatcher_);
  // Other instances: listen from now on, and ask whether one plays that this one may join.
  together_ = std::make_unique<PlayTogether>(*hosts_, *transport_engine_, *tick_path_, rt_,
                                             dispatcher_, instance_id_);
  // The start pattern and its cards.
  set_num_beats(std::max(1, kStartBeats));
  dispatcher_.set_wake_handler([this] {
    tick_path_->drain_visual_ticks();
    midi_input_handler_->drain();
    midi_handler_->take_sender_reports();
  });
  start_background_tasks();
}

Metronome::~Metronome() {
  // The listener and the transport thread call into the hub and its handlers: end them first.
  together_->stop_listening();
  flags_.running = false;
  flags_.transport_running = false;
  transport_engine_->stop();
}

void Metronome::attach_view(MetronomeView* view) {
  view_.store(view);
  if (view == nullptr) return;
  update_sliders();
  _set_transport_ui(flags_.running);
  _update_mute_buttons();
  if (audio_handler_) view->show_sound_problem(audio_handler_->problem());
}

void Metronome::start_background_tasks() {
  dispatcher_.post(0, [this] { _poll_gui_state(); });
  dispatcher_.post(10, [this] { settings_->reload_click_samples(); });
  dispatcher_.post(100, [this] { midi_ports_->_init_saved_midi_ports(); });
}

void Metronome::update_heard_delay() {
  tick_path_->set_heard_delay(audio_handler_->output_latency() +
                              settings_->output_offset_ms() / 1000.0);
}

void Metronome::hold_heard_delay() {
  audio_handler_->begin_run();
  update_heard_delay();
  follow_stream_delay();
}

void Metronome::follow_stream_delay() {
  // A run keeps its heard delay (clicks, MIDI, the picture and a joined instance stay on their
  // moments); a stream that takes longer to be heard needs its clicks sooner.
  if (transport_engine_->hand_over_ahead() > 0.0) {
    transport_engine_->set_hand_over_ahead(TickPath::kHandOverAhead +
                                           audio_handler_->extra_hand_over());
  }
}

void Metronome::schedule_poll() {
  dispatcher_.post(kPollIntervalMs, [this] { _poll_gui_state(); });
}

// ---------------------------------------------------------------- pattern

void Metronome::set_num_beats(double n) {
  if (!pattern_.set_num_beats(n)) {
    log_warning(kComponent, "Ugyldig tal på slag: " + number_text(n));
    return;
  }
  if (n > BeatPattern::kMaxBeats) {
    log_warning(kComponent, "Slagtalet " + number_text(n) + " er avgrensa til " +
                                std::to_string(BeatPattern::kMaxBeats));
  }
  update_sliders();
}

void Metronome::add_slag() {
  if (pattern_.num_beats() >= BeatPattern::kMaxBeats) {
    log_info(kComponent, "add_slag: allereie " + std::to_string(BeatPattern::kMaxBeats) +
                             " slag, ingen fleire");
    return;
  }
  try {
    set_num_beats(pattern_.num_beats() + 1);
  } catch (const std::exception& e) {
    log_error(kComponent, "add_slag feila:", &e);
  }
  try {
    settings_->reload_click_samples();
  } catch (...) {
  }
}

void Metronome::remove_slag(int idx) {
  if (!pattern_.erase_beat(idx)) return;
  set_num_beats(pattern_.num_beats() - 1);
  try {
    settings_->reload_click_samples();
  } catch (...) {
  }
}

void Metronome::update_sliders() {
  const int n = pattern_.num_beats();
  // Top up missing sounds (accent for beat 0), without falling back to the default click,
  // and cut the list to the beat count.
  ClickSoundList sounds = *click_sounds_.read();
  if (flags_.wav_enabled && audio_handler_) {
    sounds.resize(static_cast<std::size_t>(std::max(n, static_cast<int>(sounds.size()))));
    for (int i = 0; i < n; ++i) {
      auto& sound = sounds[static_cast<std::size_t>(i)];
      if (!sound) {
        sound = ClickSound::load(i == 0 ? audio_handler_->selected_sample_hi
                                        : audio_handler_->selected_sample_lo);
      }
    }
  }
  if (sounds.size() > static_cast<std::size_t>(n)) sounds.resize(static_cast<std::size_t>(n));
  if (sounds != *click_sounds_.read()) click_sounds_.publish(std::move(sounds));
  if (view()) view()->rebuild_beat_cards();
  // Follow mode spreads the held notes over the new number of beats.
  if (midi_input_handler_ && midi_input_handler_->keyboard_mode() == "follow") {
    midi_input_handler_->apply_follow_sequence(true);
  }
  update_total_percentage();
}

void Metronome::update_total_percentage() {
  try {
    if (view()) view()->show_total_percentage(pattern_.total_percentage_text());
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error updating total percentage: ") + e.what());
  }
}

void Metronome::_poll_snapshots() {
  try {
    rt_._bpm_value.store(pattern_.cpm(), std::memory_order_relaxed);
    rt_._master_gain.store(pattern_.master_volume(), std::memory_order_relaxed);
    rt_._subdiv_gain.store(pattern_.subdivision_volume(), std::memory_order_relaxed);
  } catch (...) {
  }
  try {
    publish_if_changed(rt_._vel_snapshot, pattern_.midi_velocities());
    publish_if_changed(rt_._note_snapshot, pattern_.midi_notes());
  } catch (...) {
  }
  try {
    publish_if_changed(rt_._slider_values, pattern_.sliders());
    std::vector<int> subdivs;
    subdivs.reserve(pattern_.subdivision_vars().size());
    for (const auto& text : pattern_.subdivision_vars()) {
      subdivs.push_back(BeatPattern::parse_subdivisions(text));
    }
    publish_if_changed(rt_._subdiv_values, std::move(subdivs));
  } catch (...) {
  }
}

void Metronome::_poll_gui_state() {
  if (cleaned_up_) return;
  bassline_->gui_poll();
  _poll_snapshots();
  if (flags_.running && flags_.transport_running) {
    try {
      // On but idle (it had no beats to play when it started): start as soon as it has some.
      if (transport_engine_->is_running()) {
        // A riff switched in at a downbeat keeps its schedule until its settings are in.
        if (bassline_->pattern_caught_up()) transport_engine_->update_schedule_if_changed();
      } else {
        _start_transport();
      }
    } catch (const std::exception& e) {
      if (flags_.running) log_error("Poll", "Error updating schedule", &e);
    }
  }
  click_sounds_.collect();
  if (audio_handler_ && audio_handler_->watch_output(perf_now())) {
    update_heard_delay();
    settings_->sound_settings_observers.notify();  // the banner says what went wrong
  }
  if (audio_handler_->take_measured_delay()) follow_stream_delay();
  if (audio_handler_ && audio_handler_->report_stalls(flags_.transport_running.load())) {
    follow_stream_delay();  // the device buffer stepped up
    settings_->sound_settings_observers.notify();
  }
  schedule_poll();
}

void Metronome::_show_pattern_values() {
  if (view()) view()->show_pattern_values();
  update_total_percentage();
}

void Metronome::_notes_changed() {
  publish_if_changed(rt_._note_snapshot, pattern_.midi_notes());
  if (view()) view()->show_pattern_values();
}

// ---------------------------------------------------------------- bar counter

void Metronome::eksporter_til_metronom() {
  const std::optional<TaktData> data = takt_teller_.hent_taktsdata();
  if (!data) {
    log_error(kComponent, kTransferFailed);
    return;
  }
  oppdater_metronom(takt_teller_.taktart, data->prosent_per_slag, data->takter_per_minutt);
}

void Metronome::oppdater_metronom(int beats, const std::vector<double>& prosentverdier,
                                  double cpm) {
  try {
    set_num_beats(beats);
    for (std::size_t i = 0; i < prosentverdier.size(); ++i) {
      pattern_.set_duration(static_cast<int>(i), prosentverdier[i]);
    }
    pattern_.set_cpm(cpm);
    _show_pattern_values();
  } catch (const std::exception& e) {
    log_error(kComponent, kTransferFailed, &e);
  }
}

// ---------------------------------------------------------------- transport

void Metronome::toggle_metronome() {
  if (view() == nullptr) {
    log_error(kComponent, "Feil: GUI ikkje tilgjengeleg.");
    return;
  }
  if (flags_.running) {
    _stop_transport();
  } else {
    _start_locally();
  }
  local_start_stop_observers.notify();
}

void Metronome::_start_locally() {
  flags_.running = true;
  _set_transport_ui(true);
  _start_transport();
  if (flags_.running && !transport_engine_->is_running()) {
    log_info(kComponent, "Transport on, idle until there is a beat to play");
  }
}

void Metronome::_start_transport() {
  // The first click comes when the sound clock can keep it (at once once the stream has run a
  // moment); MIDI and the picture start with it.
  const double now = perf_now();
  const double ready = audio_handler_ ? audio_handler_->clock_ready_at(now) : now;
  if (ready > now) audio_handler_->log_delayed_start(ready - now);
  _start_transport_with_t0(ready > now ? std::optional(ready) : std::nullopt);
}

// The engine start behind the local and the synchronised starts (now when t0 is absent).
void Metronome::_start_transport_with_t0(std::optional<double> t0) {
  tick_path_->reset_counters();
  bassline_->on_transport_start();
  _poll_snapshots();
  flags_.transport_running = true;
  hold_heard_delay();
  try {
    transport_engine_->start(t0);
  } catch (const std::exception& e) {
    log_error(kComponent, "Transporten kunne ikkje starte", &e);
    _stop_transport();
    return;
  }
  if (transport_engine_->is_running()) {
    log_info(
        kComponent, "Transport started",
        {{"cpm", number_text(pattern_.cpm())}, {"beats", std::to_string(pattern_.num_beats())}});
  }
  notify_transport_observers(true);
}

void Metronome::_queue_add_slot(int slot) {
  if (bassline_->_queue_add_slot(slot, flags_.running && flags_.transport_running))
    _start_locally();
}

void Metronome::_stop_transport() {
  // A stop while stopped (another instance's stop-all) still silences MIDI, without a record.
  const bool was_playing = flags_.running || transport_engine_->is_running();
  flags_.running = false;
  flags_.transport_running = false;
  ++restart_generation_;  // a restart waiting out its pause does not run
  transport_engine_->stop();
  bassline_->on_transport_stop();
  if (was_playing) log_info(kComponent, "Transport stopped");
  // What was handed over ahead of its moment and is not heard yet is not heard at all.
  audio_handler_->end_run();
  tick_path_->drop_visuals();
  try {
    midi_handler_->cancel_all_note_timers();
  } catch (...) {
  }
  try {
    midi_handler_->all_notes_off_all_ports();
  } catch (...) {
  }
  _set_transport_ui(false);
  notify_transport_observers(false);
}

void Metronome::add_transport_observer(TransportObserver observer) {
  transport_observers_.push_back(std::move(observer));
}

void Metronome::notify_transport_observers(bool is_running) {
  for (const TransportObserver& observer : transport_observers_) {
    try {
      observer(is_running);
    } catch (const std::exception& e) {
      log_error(kComponent, "Transport observer failed", &e);
    }
  }
}

void Metronome::_set_transport_ui(bool is_running) {
  if (view()) view()->show_transport_state(is_running);
}

// ---------------------------------------------------------------- restart on a given downbeat

// Starts (or restarts) so that the first cycle begins at perf time t0_perf, or on the first
// downbeat after it that has not passed (cycles of 60 / CPM s). A running engine falls silent at
// once and restarts 50 ms later; a stopped one starts at once. cycle: the cycle (s) of the
// instance whose downbeat t0_perf is, when it is another's; a t0_perf already past moves on by
// whole cycles of it.
void Metronome::_restart_transport_at(double t0_perf, std::optional<double> cycle) {
  flags_.transport_running = false;  // a running engine's ticks fall silent at once
  const unsigned generation = ++restart_generation_;
  if (!transport_engine_->is_running()) {
    finish_restart(t0_perf, cycle);
    return;
  }
  // The pause runs on a timer: the window stays responsive, and a later start or a stop
  // replaces this one.
  dispatcher_.post(kRestartPauseMs, [this, generation, t0_perf, cycle] {
    if (generation == restart_generation_ && !cleaned_up_) finish_restart(t0_perf, cycle);
  });
}

void Metronome::finish_restart(double t0_perf, std::optional<double> cycle) {
  flags_.running = true;
  _set_transport_ui(true);
  // A downbeat that has passed: the sender's next one, on its cycles as it plays them. One
  // before the sound clock can keep its click is left for a later one.
  const double step =
      cycle.value_or(together_->played_cycle(rt_._bpm_value.load(std::memory_order_relaxed)));
  // The start was reckoned with the heard delay this instance had when it came; the run holds
  // the one it starts with, and its downbeat is heard with the sender's all the same.
  const double heard_before = tick_path_->heard_delay();
  hold_heard_delay();
  t0_perf += heard_before - tick_path_->heard_delay();
  const double now = perf_now();
  const double ready = audio_handler_ ? audio_handler_->clock_ready_at(now) : now;
  const double asked = sync::start_not_before(t0_perf, now, step);
  const double t0 = sync::start_not_before(t0_perf, ready, step);
  if (t0 > asked) audio_handler_->log_delayed_start(t0 - asked);
  _start_transport_with_t0(t0);
}

// ---------------------------------------------------------------- sound

void Metronome::preview_output_offset() {
  // While the transport plays, its thread is the one that hands clicks over.
  if (flags_.running) return;
  update_heard_delay();  // outside a run it is taken when needed
  const double moment = perf_now() + kPreviewLead;
  audio_handler_->play_file_at(audio_handler_->selected_sample_hi, kPreviewVolume, moment);
  const int note =
      pattern_.midi_notes().empty() ? BeatPattern::kDefaultNote : pattern_.midi_notes().front();
  midi_handler_->send_midi_note(note, kPreviewVelocity, 0, std::nullopt,
                                moment + tick_path_->heard_delay());
}

// ---------------------------------------------------------------- shutdown

void Metronome::cleanup() {
  if (cleaned_up_) return;
  log_info(kComponent, "Starter cleanup...");
  flags_.running = false;
  flags_.transport_running = false;
  midi_input_enabled_ = false;
  cleaned_up_ = true;
  settings_->freeze();
  together_->stop_listening();

  try {
    midi_handler_->silence_all_ports_for_shutdown();
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved sending av note-off", &e);
  }
  log_debug(kComponent, "Venter på at VST-ar prosesserer note-off meldingar...");
  pause_seconds(0.2);
  pause_seconds(0.1);

  try {
    if (transport_engine_->thread_alive()) {
      log_debug(kComponent, "Venter på transport-tråd...");
      transport_engine_->stop();
      if (transport_engine_->thread_alive()) {
        log_warning(kComponent, "Transport-tråd stoppet ikke i tide");
      }
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved venting på transport-tråd", &e);
  }

  try {
    audio_handler_->cleanup();
  } catch (...) {
  }

  try {
    log_debug(kComponent, "Lukker MIDI-porter via handler...");
    try {
      midi_handler_->cleanup();
      log_debug(kComponent, "MIDI handler cleanup successful");
    } catch (const std::exception& e) {
      log_error(kComponent, "MIDI handler cleanup failed", &e);
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved lukking av MIDI", &e);
  }
  log_debug(kComponent, "Gir VST-ar tid til å frigjere ressursar...");
  pause_seconds(0.3);
  log_info(kComponent, "Ressurser frigitt. Lukker programmet...");
  log_session_end();

  try {
    if (view()) view()->close_window();
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved lukking av GUI", &e);
  }
}

void Metronome::toggle_audio_mute() {
  _set_muted(!flags_.global_muted);
}

void Metronome::_set_muted(bool muted) {
  flags_.global_muted = muted;
  flags_.audio_muted = muted;
  if (muted) {
    // What was handed over and not yet heard stays unheard; sounding clicks fall silent.
    for (const auto& sound : *click_sounds_.read()) {
      if (sound) sound->set_volume(0.0);
    }
    if (audio_handler_) audio_handler_->silence_clicks();
    midi_handler_->drop_pending_notes();
  }
  _update_mute_buttons();
}

void Metronome::_update_mute_buttons() {
  if (view()) view()->show_mute_state(flags_.global_muted);
}

void Metronome::toggle_human_mode() {
  human_mode_running_ = !human_mode_running_;
  log_debug(kComponent, human_mode_running_ ? "Slingring aktivert." : "Slingring deaktivert.");
}

}  // namespace movra
