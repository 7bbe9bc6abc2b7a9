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

Metronome::Metronome(Dispatcher& dispatcher) : dispatcher_(dispatcher) {
  // Managers: sound first (it opens the mixer and warms it up), then the identity, then the
  // transport engine with this hub's tick callback.
  audio_handler = std::make_unique<AudioHandler>();
  wav_enabled = audio_handler->wav_enabled;
  instance_id = make_instance_id();
  transport_engine = std::make_unique<TransportEngine>(rt);
  transport_engine->set_hand_over_ahead(TickPath::kHandOverAhead);
  transport_engine->set_tick_callback([this](int beat, int sub, const TimingInfo& timing) {
    tick_path->_on_transport_tick(beat, sub, timing);
  });
  // Settings, then MIDI: the input handler first, so that the saved mode and controller are
  // in place before any port opens.
  config_handler = std::make_unique<ConfigHandler>();
  midi_input_handler =
      std::make_unique<MidiInputHandler>(pattern, static_cast<MidiInputHost&>(*this), dispatcher_);
  load_settings();
  midi_handler = std::make_unique<MidiHandler>(MidiHandlerHost{
      &rt._bpm_value, &running, &selected_midi_out_ports, &selected_midi_in_ports, &dispatcher_});
  midi_handler->set_input_callback(
      [this](std::uint32_t port_id, std::span<const unsigned char> message) {
        midi_input_handler->handle_midi_input_message(port_id, message);
      });
  tick_path = std::make_unique<TickPath>(
      rt, click_sounds, *midi_handler, dispatcher_,
      TickFlags{running, _transport_running, global_muted, audio_muted, wav_enabled}, view_,
      pattern);
  bassline = std::make_unique<SimpleBassline>(pattern, rt, *transport_engine,
                                              midi_input_handler->_midi_input_count);
  tick_path->set_riff_player(bassline.get());
  // A riff's beat count brings click sounds and cards for its beats.
  bassline->settings_restored_observers.add([this] {
    update_sliders();
    _show_pattern_values();
  });
  update_heard_delay();
  midi_ports = std::make_unique<MidiPortSelection>(*midi_handler, *midi_input_handler,
                                                   selected_midi_out_ports, selected_midi_in_ports,
                                                   static_cast<MidiPortHost&>(*this));
  preset_manager =
      std::make_unique<PresetManager>(pattern, static_cast<PresetHost&>(*this), dispatcher_);
  // Other instances: listen from now on, and ask whether one plays that this one may join.
  together =
      std::make_unique<PlayTogether>(static_cast<TransportControl&>(*this), *transport_engine,
                                     *tick_path, rt, dispatcher_, instance_id);
  // The start pattern and its cards.
  set_num_beats(std::max(1, kStartBeats));
  dispatcher_.set_wake_handler([this] {
    tick_path->drain_visual_ticks();
    midi_input_handler->drain();
    midi_handler->take_sender_reports();
  });
  start_background_tasks();
}

Metronome::~Metronome() {
  // The listener and the transport thread call into the hub and its handlers: end them first.
  together->stop_listening();
  running = false;
  _transport_running = false;
  transport_engine->stop();
}

void Metronome::attach_view(MetronomeView* view) {
  view_.store(view);
  if (view == nullptr) return;
  update_sliders();
  _set_transport_ui(running);
  _update_mute_buttons();
  if (audio_handler) view->show_sound_problem(audio_handler->problem());
}

void Metronome::start_background_tasks() {
  dispatcher_.post(0, [this] { _poll_gui_state(); });
  dispatcher_.post(10, [this] { _reload_click_samples(); });
  dispatcher_.post(100, [this] { midi_ports->_init_saved_midi_ports(); });
}

void Metronome::load_settings() {
  const AudioSettings audio = config_handler->load_audio_config(audio_handler->default_sound_file);
  wav_enabled = audio.wav_enabled;
  audio_handler->wav_enabled = audio.wav_enabled;
  if (audio.sample_hi) audio_handler->selected_sample_hi = *audio.sample_hi;
  if (audio.sample_lo) audio_handler->selected_sample_lo = *audio.sample_lo;
  output_offset_ms_ = audio.output_offset_ms;
  device_buffer_ms_ = audio.device_buffer_ms;
  if (!AudioHandler::buffer_set_by_environment()) {
    audio_handler->set_device_buffer_ms(device_buffer_ms_);
  }
  const MidiSettings midi = config_handler->load_midi_config();
  selected_midi_out_ports = {midi.selected_out_ports.begin(), midi.selected_out_ports.end()};
  selected_midi_in_ports = {midi.selected_in_ports.begin(), midi.selected_in_ports.end()};
  midi_input_handler->selected_cc = midi.selected_cc;
  midi_input_handler->restore_keyboard_mode(midi.keyboard_mode);
}

void Metronome::update_heard_delay() {
  tick_path->set_heard_delay(audio_handler->output_latency() + output_offset_ms_ / 1000.0);
}

void Metronome::hold_heard_delay() {
  if (audio_handler) audio_handler->begin_run();
  update_heard_delay();
  follow_stream_delay();
}

void Metronome::follow_stream_delay() {
  // A run keeps its heard delay (clicks, MIDI, the picture and a joined instance stay on their
  // moments); a stream that takes longer to be heard needs its clicks sooner.
  if (transport_engine->hand_over_ahead() > 0.0) {
    transport_engine->set_hand_over_ahead(TickPath::kHandOverAhead +
                                          audio_handler->extra_hand_over());
  }
}

void Metronome::schedule_poll() {
  dispatcher_.post(kPollIntervalMs, [this] { _poll_gui_state(); });
}

// ---------------------------------------------------------------- pattern

void Metronome::set_num_beats(double n) {
  if (!pattern.set_num_beats(n)) {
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
  if (pattern.num_beats() >= BeatPattern::kMaxBeats) {
    log_info(kComponent, "add_slag: allereie " + std::to_string(BeatPattern::kMaxBeats) +
                             " slag, ingen fleire");
    return;
  }
  try {
    set_num_beats(pattern.num_beats() + 1);
  } catch (const std::exception& e) {
    log_error(kComponent, "add_slag feila:", &e);
  }
  try {
    _reload_click_samples();
  } catch (...) {
  }
}

void Metronome::remove_slag(int idx) {
  if (!pattern.erase_beat(idx)) return;
  set_num_beats(pattern.num_beats() - 1);
  try {
    _reload_click_samples();
  } catch (...) {
  }
}

void Metronome::update_sliders() {
  const int n = pattern.num_beats();
  // Top up missing sounds (accent for beat 0), without falling back to the default click,
  // and cut the list to the beat count.
  ClickSoundList sounds = *click_sounds.read();
  if (wav_enabled && audio_handler) {
    sounds.resize(static_cast<std::size_t>(std::max(n, static_cast<int>(sounds.size()))));
    for (int i = 0; i < n; ++i) {
      auto& sound = sounds[static_cast<std::size_t>(i)];
      if (!sound) {
        sound = ClickSound::load(i == 0 ? audio_handler->selected_sample_hi
                                        : audio_handler->selected_sample_lo);
      }
    }
  }
  if (sounds.size() > static_cast<std::size_t>(n)) sounds.resize(static_cast<std::size_t>(n));
  if (sounds != *click_sounds.read()) click_sounds.publish(std::move(sounds));
  if (view()) view()->rebuild_beat_cards();
  // Follow mode spreads the held notes over the new number of beats.
  if (midi_input_handler && midi_input_handler->keyboard_mode() == "follow") {
    midi_input_handler->apply_follow_sequence(true);
  }
  update_total_percentage();
}

void Metronome::update_total_percentage() {
  try {
    if (view()) view()->show_total_percentage(pattern.total_percentage_text());
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error updating total percentage: ") + e.what());
  }
}

void Metronome::_poll_snapshots() {
  try {
    rt._bpm_value.store(pattern.cpm(), std::memory_order_relaxed);
    rt._master_gain.store(pattern.master_volume(), std::memory_order_relaxed);
    rt._subdiv_gain.store(pattern.subdivision_volume(), std::memory_order_relaxed);
  } catch (...) {
  }
  try {
    publish_if_changed(rt._vel_snapshot, pattern.midi_velocities());
    publish_if_changed(rt._note_snapshot, pattern.midi_notes());
  } catch (...) {
  }
  try {
    publish_if_changed(rt._slider_values, pattern.sliders());
    std::vector<int> subdivs;
    subdivs.reserve(pattern.subdivision_vars().size());
    for (const auto& text : pattern.subdivision_vars()) {
      subdivs.push_back(BeatPattern::parse_subdivisions(text));
    }
    publish_if_changed(rt._subdiv_values, std::move(subdivs));
  } catch (...) {
  }
}

void Metronome::_poll_gui_state() {
  if (cleaned_up_) return;
  bassline->gui_poll();
  _poll_snapshots();
  if (running && _transport_running) {
    try {
      // On but idle (it had no beats to play when it started): start as soon as it has some.
      if (transport_engine->is_running()) {
        // A riff switched in at a downbeat keeps its schedule until its settings are in.
        if (bassline->pattern_caught_up()) transport_engine->update_schedule_if_changed();
      } else {
        _start_transport();
      }
    } catch (const std::exception& e) {
      if (running) log_error("Poll", "Error updating schedule", &e);
    }
  }
  click_sounds.collect();
  if (audio_handler && audio_handler->watch_output(perf_now())) {
    update_heard_delay();
    if (view()) view()->show_sound_problem(audio_handler->problem());
    sound_settings_observers.notify();
  }
  if (audio_handler && audio_handler->take_measured_delay()) follow_stream_delay();
  if (audio_handler && audio_handler->report_stalls(_transport_running.load())) {
    follow_stream_delay();  // the device buffer stepped up
    sound_settings_observers.notify();
  }
  schedule_poll();
}

void Metronome::_show_pattern_values() {
  if (view()) view()->show_pattern_values();
  update_total_percentage();
}

void Metronome::_notes_changed() {
  publish_if_changed(rt._note_snapshot, pattern.midi_notes());
  if (view()) view()->show_pattern_values();
}

void Metronome::input_speed_factor(double factor) {
  rt.playback_speed_factor.store(factor, std::memory_order_relaxed);
}

std::string Metronome::input_port_name(std::uint32_t port_id) const {
  return midi_handler ? midi_handler->input_port_name(port_id) : "";
}

// ---------------------------------------------------------------- bar counter

void Metronome::eksporter_til_metronom() {
  const std::optional<TaktData> data = takt_teller.hent_taktsdata();
  if (!data) {
    log_error(kComponent, kTransferFailed);
    return;
  }
  oppdater_metronom(takt_teller.taktart, data->prosent_per_slag, data->takter_per_minutt);
}

void Metronome::oppdater_metronom(int beats, const std::vector<double>& prosentverdier,
                                  double cpm) {
  try {
    set_num_beats(beats);
    for (std::size_t i = 0; i < prosentverdier.size(); ++i) {
      pattern.set_duration(static_cast<int>(i), prosentverdier[i]);
    }
    pattern.set_cpm(cpm);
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
  if (running) {
    _stop_transport();
  } else {
    _start_locally();
  }
  local_start_stop_observers.notify();
}

void Metronome::_start_locally() {
  running = true;
  _set_transport_ui(true);
  _start_transport();
  if (running && !transport_engine->is_running()) {
    log_info(kComponent, "Transport on, idle until there is a beat to play");
  }
}

void Metronome::_start_transport() {
  // The first click comes when the sound clock can keep it (at once once the stream has run a
  // moment); MIDI and the picture start with it.
  const double now = perf_now();
  const double ready = audio_handler ? audio_handler->clock_ready_at(now) : now;
  if (ready > now) audio_handler->log_delayed_start(ready - now);
  _start_transport_with_t0(ready > now ? std::optional(ready) : std::nullopt);
}

void Metronome::_start_transport_with_t0(std::optional<double> t0) {
  tick_path->reset_counters();
  bassline->on_transport_start();
  _poll_snapshots();
  _transport_running = true;
  hold_heard_delay();
  try {
    transport_engine->start(t0);
  } catch (const std::exception& e) {
    log_error(kComponent, "Transporten kunne ikkje starte", &e);
    _stop_transport();
    return;
  }
  if (transport_engine->is_running()) {
    log_info(kComponent, "Transport started",
             {{"cpm", number_text(pattern.cpm())}, {"beats", std::to_string(pattern.num_beats())}});
  }
  notify_transport_observers(true);
}

void Metronome::_queue_add_slot(int slot) {
  if (bassline->_queue_add_slot(slot, running && _transport_running)) _start_locally();
}

void Metronome::_stop_transport() {
  // A stop while stopped (another instance's stop-all) still silences MIDI, without a record.
  const bool was_playing = running || transport_engine->is_running();
  running = false;
  _transport_running = false;
  ++restart_generation_;  // a restart waiting out its pause does not run
  transport_engine->stop();
  bassline->on_transport_stop();
  if (was_playing) log_info(kComponent, "Transport stopped");
  // What was handed over ahead of its moment and is not heard yet is not heard at all.
  if (audio_handler) audio_handler->end_run();
  tick_path->drop_visuals();
  try {
    midi_handler->cancel_all_note_timers();
  } catch (...) {
  }
  try {
    midi_handler->all_notes_off_all_ports();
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

void Metronome::_restart_transport_at(double t0_perf, std::optional<double> cycle) {
  _transport_running = false;  // a running engine's ticks fall silent at once
  const unsigned generation = ++restart_generation_;
  if (!transport_engine->is_running()) {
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
  running = true;
  _set_transport_ui(true);
  // A downbeat that has passed: the sender's next one, on its cycles as it plays them. One
  // before the sound clock can keep its click is left for a later one.
  const double step =
      cycle.value_or(together->played_cycle(rt._bpm_value.load(std::memory_order_relaxed)));
  // The start was reckoned with the heard delay this instance had when it came; the run holds
  // the one it starts with, and its downbeat is heard with the sender's all the same.
  const double heard_before = tick_path->heard_delay();
  hold_heard_delay();
  t0_perf += heard_before - tick_path->heard_delay();
  const double now = perf_now();
  const double ready = audio_handler ? audio_handler->clock_ready_at(now) : now;
  const double asked = sync::start_not_before(t0_perf, now, step);
  const double t0 = sync::start_not_before(t0_perf, ready, step);
  if (t0 > asked) audio_handler->log_delayed_start(t0 - asked);
  _start_transport_with_t0(t0);
}

void Metronome::transport_take_tempo(double bpm) {
  pattern.set_cpm(bpm);
  rt._bpm_value.store(pattern.cpm(), std::memory_order_relaxed);
  _show_pattern_values();
}

// ---------------------------------------------------------------- sound settings

void Metronome::_reload_click_samples() {
  if (!audio_handler) return;
  click_sounds.publish(audio_handler->reload_click_samples(pattern.num_beats()));
  if (view()) view()->show_sound_problem(audio_handler->problem());
  try {
    _save_audio_settings();
  } catch (...) {
  }
  sound_settings_observers.notify();
}

void Metronome::set_wav_enabled(bool on) {
  wav_enabled = on;
  audio_handler->wav_enabled = on;
  if (!on) {
    for (const auto& sound : *click_sounds.read()) {
      if (sound) sound->set_volume(0.0);
    }
    audio_handler->silence_clicks();
  }
  _save_audio_settings();
  sound_settings_observers.notify();
}

void Metronome::toggle_wav_enabled() {
  set_wav_enabled(!wav_enabled);
  log_debug(kComponent, std::string("WAV audio: ") + (wav_enabled ? "PÅ" : "AV"));
}

void Metronome::set_samples(const std::string& hi_sample, const std::string& lo_sample) {
  audio_handler->set_samples(hi_sample, lo_sample);
  _reload_click_samples();
}

void Metronome::_save_audio_settings() {
  if (cleaned_up_) return;
  if (!config_handler->save_audio_config({wav_enabled, audio_handler->selected_sample_hi,
                                          audio_handler->selected_sample_lo, output_offset_ms_,
                                          device_buffer_ms_})) {
    settings_unsaved_observers.notify(config_handler->path().string());
  }
}

void Metronome::set_device_buffer_ms(int ms) {
  device_buffer_ms_ = ms;
  if (audio_handler->set_device_buffer_ms(ms)) follow_stream_delay();
  _save_audio_settings();
  sound_settings_observers.notify();
}

void Metronome::set_output_offset_ms(double ms) {
  if (std::isnan(ms)) return;
  output_offset_ms_ =
      std::clamp(ms, -ConfigHandler::kMaxOutputOffsetMs, ConfigHandler::kMaxOutputOffsetMs);
  update_heard_delay();
  _save_audio_settings();
}

void Metronome::preview_output_offset() {
  // While the transport plays, its thread is the one that hands clicks over.
  if (running) return;
  update_heard_delay();  // outside a run it is taken when needed
  const double moment = perf_now() + kPreviewLead;
  audio_handler->play_file_at(audio_handler->selected_sample_hi, kPreviewVolume, moment);
  const int note =
      pattern.midi_notes().empty() ? BeatPattern::kDefaultNote : pattern.midi_notes().front();
  midi_handler->send_midi_note(note, kPreviewVelocity, 0, std::nullopt,
                               moment + tick_path->heard_delay());
}

// ---------------------------------------------------------------- MIDI settings

void Metronome::_save_midi_config() {
  if (cleaned_up_) return;
  if (!config_handler->save_midi_config(
          {{selected_midi_out_ports.begin(), selected_midi_out_ports.end()},
           {selected_midi_in_ports.begin(), selected_midi_in_ports.end()},
           midi_input_handler->selected_cc,
           midi_input_handler->keyboard_mode()})) {
    settings_unsaved_observers.notify(config_handler->path().string());
  }
}

// ---------------------------------------------------------------- shutdown

void Metronome::cleanup() {
  if (cleaned_up_) return;
  log_info(kComponent, "Starter cleanup...");
  running = false;
  _transport_running = false;
  midi_enabled = false;
  midi_input_enabled = false;
  cleaned_up_ = true;
  together->stop_listening();

  try {
    midi_handler->silence_all_ports_for_shutdown();
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved sending av note-off", &e);
  }
  log_debug(kComponent, "Venter på at VST-ar prosesserer note-off meldingar...");
  pause_seconds(0.2);
  pause_seconds(0.1);

  try {
    if (transport_engine->thread_alive()) {
      log_debug(kComponent, "Venter på transport-tråd...");
      transport_engine->stop();
      if (transport_engine->thread_alive()) {
        log_warning(kComponent, "Transport-tråd stoppet ikke i tide");
      }
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved venting på transport-tråd", &e);
  }

  try {
    audio_handler->cleanup();
  } catch (...) {
  }

  try {
    log_debug(kComponent, "Lukker MIDI-porter via handler...");
    try {
      midi_handler->cleanup();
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
  _set_muted(!global_muted);
}

void Metronome::_set_muted(bool muted) {
  global_muted = muted;
  audio_muted = muted;
  if (muted) {
    // What was handed over and not yet heard stays unheard; sounding clicks fall silent.
    for (const auto& sound : *click_sounds.read()) {
      if (sound) sound->set_volume(0.0);
    }
    if (audio_handler) audio_handler->silence_clicks();
    midi_handler->drop_pending_notes();
  }
  _update_mute_buttons();
}

void Metronome::_update_mute_buttons() {
  if (view()) view()->show_mute_state(global_muted);
}

void Metronome::toggle_human_mode() {
  human_mode_running = !human_mode_running;
  log_debug(kComponent, human_mode_running ? "Slingring aktivert." : "Slingring deaktivert.");
}

}  // namespace movra
