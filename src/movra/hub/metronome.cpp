#include "movra/hub/metronome.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Metronome";
constexpr int kRestartPauseMs = 50;    // between silencing a running engine and restarting it
constexpr int kSoundReadyPollMs = 20;  // how often a start waiting for the sound looks again
constexpr double kDelayNoticeSeconds = 0.001;  // a local start put off by more is logged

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

// What the hub owns, in the order it builds them (and ends them in reverse).
struct Metronome::Parts {
  Parts(Dispatcher& d, Metronome& hub);
  Dispatcher& dispatcher;
  std::unique_ptr<Hosts> hosts;  // before the parts that hold it
  RtSnapshots rt;
  BeatPattern pattern{rt};
  TickFlags flags;
  bool midi_input_enabled = true;
  bool human_mode_running = false;
  std::string instance_id;
  ClickSounds click_sounds;
  std::set<std::string> out_ports;  // the user's chosen ports
  std::set<std::string> in_ports;
  std::unique_ptr<AudioHandler> audio_handler;
  std::unique_ptr<TransportEngine> transport_engine;
  // Before the MIDI handler, which goes first and with it the ports that feed the input handler.
  std::unique_ptr<MidiInputHandler> midi_input_handler;
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<MidiHandler> midi_handler;
  std::unique_ptr<MidiPortSelection> midi_ports;
  std::unique_ptr<PresetManager> preset_manager;
  TaktTeller takt_teller;               // lives as long as the hub; its window comes and goes
  std::unique_ptr<TickPath> tick_path;  // after the MIDI handler; the transport thread calls it
  std::unique_ptr<SimpleBassline> bassline;
  std::unique_ptr<PracticeService> practice;  // after the tick path it publishes to
  std::unique_ptr<DownbeatSwitch> downbeats;
  std::unique_ptr<TempoTrainerPlayer> trainer;
  std::unique_ptr<PlayTogether> together;  // after the parts its listener reads: ends first
  std::atomic<MetronomeView*> view{nullptr};
  bool cleaned_up = false;
  std::vector<TransportObserver> transport_observers;
  unsigned restart_generation = 0;  // a restart waiting out its pause runs only if still latest

  MetronomeView* current_view() const { return view.load(std::memory_order_acquire); }
  // The tick path's heard delay from the output latency and the user's offset. Taken when a
  // run starts (and held through it) and when the offset changes, not when a stopped
  // instance's stream measures its delay: a start reckoned from another instance's downbeat
  // must know which delay it was reckoned with.
  void update_heard_delay();
  // Before a run: the output latency held for it, the heard delay from it, the usual lead.
  void hold_heard_delay();
  // The transport's lead after the stream's delay changed (see AudioHandler::extra_hand_over).
  void follow_stream_delay();
  // The server's delay, when measured again for the open stream: taken (outside a run it
  // changes the output latency; in one, the transport's lead may change).
  void take_measured_delay();
  // Calls `start` once the sound can hold a run: its clock keeps clicks from the first and the
  // server's delay to the ear is known (or waited for long enough). Until then it looks again
  // on a short timer, and a stop or another start meanwhile drops it. A run begun before would
  // hold a delay measured against nothing yet, and place its clicks by a clock still learning
  // the stream.
  void when_sound_ready(std::function<void()> start);
  void poll_snapshots();  // the pattern's values published to the transport thread
  ClickSoundList click_sounds_for(int n) const;  // the sounds in use, missing ones loaded
  void notify_transport_observers(bool is_running);
};

// The narrow faces the parts see: the sync host drives the transport, the preset manager
// writes beats, the MIDI input writes notes and speed, the port choice asks whether it may.
class Metronome::Hosts final : public TransportControl,
                               public PresetHost,
                               public MidiInputHost,
                               public MidiPortHost {
 public:
  explicit Hosts(Metronome& m) : m_(m) {}

  // TransportControl
  bool transport_playing() const override { return m_.parts_->flags.running; }
  bool transport_ticking() const override { return m_.parts_->flags.transport_running; }
  bool transport_closed() const override { return m_.parts_->cleaned_up; }
  void transport_start_now() override { m_._start_locally(); }
  void transport_restart_at(double t0_perf, std::optional<double> cycle) override {
    m_._restart_transport_at(t0_perf, cycle);
  }
  void transport_stop() override { m_._stop_transport(); }
  bool transport_muted() const override { return m_.parts_->flags.global_muted; }
  void transport_set_muted(bool muted) override { m_._set_muted(muted); }
  double transport_tempo() const override {
    // Stopped with a queue: a start plays its first riff, in that riff's tempo.
    if (!m_.parts_->flags.running) {
      if (const std::optional<double> tempo = m_.parts_->bassline->queue_start_tempo())
        return *tempo;
    }
    return m_.parts_->pattern.cpm();
  }
  void transport_take_tempo(double bpm) override {
    m_.parts_->pattern.set_cpm(bpm);
    m_.parts_->rt._bpm_value.store(m_.parts_->pattern.cpm(), std::memory_order_relaxed);
    m_._show_pattern_values();
  }
  // PresetHost
  void preset_set_beats(int beats) override { m_.set_num_beats(beats); }
  void preset_written() override { m_._show_pattern_values(); }
  // MidiInputHost
  void input_notes_changed() override { m_._notes_changed(); }
  void input_speed_factor(double factor) override {
    m_.parts_->rt.playback_speed_factor.store(factor, std::memory_order_relaxed);
  }
  bool input_ports_chosen() const override { return !m_.parts_->in_ports.empty(); }
  void input_enabled(bool on) override { m_.parts_->midi_input_enabled = on; }
  std::string input_port_name(std::uint32_t port_id) const override {
    return m_.parts_->midi_handler ? m_.parts_->midi_handler->input_port_name(port_id) : "";
  }
  void input_settings_changed() override { m_.parts_->settings->save_midi(); }
  // MidiPortHost
  bool ports_frozen() const override { return m_.shutting_down(); }
  void ports_chosen_changed() override { m_.parts_->settings->save_midi(); }

 private:
  Metronome& m_;
};

Metronome::Parts::Parts(Dispatcher& d, Metronome& hub)
    : dispatcher(d), hosts(std::make_unique<Hosts>(hub)) {}

void Metronome::Parts::update_heard_delay() {
  tick_path->set_heard_delay(audio_handler->output_latency() +
                             settings->output_offset_ms() / 1000.0);
}

void Metronome::Parts::hold_heard_delay() {
  audio_handler->begin_run();
  update_heard_delay();
  follow_stream_delay();
}

void Metronome::Parts::follow_stream_delay() {
  // A run keeps its heard delay (clicks, MIDI, the picture and a joined instance stay on their
  // moments); a stream that takes longer to be heard needs its clicks sooner.
  if (transport_engine->hand_over_ahead() > 0.0) {
    transport_engine->set_hand_over_ahead(TickPath::kHandOverAhead +
                                          audio_handler->extra_hand_over());
  }
}

void Metronome::Parts::take_measured_delay() {
  if (audio_handler && audio_handler->take_measured_delay()) follow_stream_delay();
}

void Metronome::Parts::when_sound_ready(std::function<void()> start) {
  take_measured_delay();
  const double wait = audio_handler ? audio_handler->run_wait(perf_now()) : 0.0;
  if (wait <= 0.0) {
    start();
    return;
  }
  const int ms = std::clamp(static_cast<int>(std::ceil(wait * 1000.0)), 1, kSoundReadyPollMs);
  dispatcher.post(ms, [this, generation = restart_generation, start = std::move(start)]() mutable {
    if (generation == restart_generation && !cleaned_up && flags.running)
      when_sound_ready(std::move(start));
  });
}

void Metronome::Parts::poll_snapshots() {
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

void Metronome::Parts::notify_transport_observers(bool is_running) {
  for (const TransportObserver& observer : transport_observers) {
    try {
      observer(is_running);
    } catch (const std::exception& e) {
      log_error(kComponent, "Transport observer failed", &e);
    }
  }
}

// ---------------------------------------------------------------- the parts

BeatPattern& Metronome::pattern() {
  return parts_->pattern;
}
RtSnapshots& Metronome::rt() {
  return parts_->rt;
}
TickFlags& Metronome::flags() {
  return parts_->flags;
}
const std::string& Metronome::instance_id() const {
  return parts_->instance_id;
}
ClickSounds& Metronome::click_sounds() {
  return parts_->click_sounds;
}
std::set<std::string>& Metronome::selected_midi_out_ports() {
  return parts_->out_ports;
}
std::set<std::string>& Metronome::selected_midi_in_ports() {
  return parts_->in_ports;
}
bool Metronome::midi_input_enabled() const {
  return parts_->midi_input_enabled;
}
bool Metronome::human_mode_running() const {
  return parts_->human_mode_running;
}
bool Metronome::shutting_down() const {
  return parts_->cleaned_up;
}
AudioHandler& Metronome::audio_handler() {
  return *parts_->audio_handler;
}
TransportEngine& Metronome::transport_engine() {
  return *parts_->transport_engine;
}
SettingsService& Metronome::settings() {
  return *parts_->settings;
}
MidiInputHandler& Metronome::midi_input_handler() {
  return *parts_->midi_input_handler;
}
MidiHandler& Metronome::midi_handler() {
  return *parts_->midi_handler;
}
MidiPortSelection& Metronome::midi_ports() {
  return *parts_->midi_ports;
}
PresetManager& Metronome::preset_manager() {
  return *parts_->preset_manager;
}
TaktTeller& Metronome::takt_teller() {
  return parts_->takt_teller;
}
TickPath& Metronome::tick_path() {
  return *parts_->tick_path;
}
SimpleBassline& Metronome::bassline() {
  return *parts_->bassline;
}
PlayTogether& Metronome::together() {
  return *parts_->together;
}
PracticeService& Metronome::practice() {
  return *parts_->practice;
}
DownbeatSwitch& Metronome::downbeats() {
  return *parts_->downbeats;
}
TempoTrainerPlayer& Metronome::trainer() {
  return *parts_->trainer;
}

Metronome::Metronome(Dispatcher& dispatcher) : parts_(std::make_unique<Parts>(dispatcher, *this)) {
  // Managers: sound first (it opens the mixer and warms it up), then the identity, then the
  // transport engine with this hub's tick callback.
  parts_->audio_handler = std::make_unique<AudioHandler>();
  parts_->flags.wav_enabled = parts_->audio_handler->wav_enabled;
  parts_->instance_id = make_instance_id();
  parts_->transport_engine = std::make_unique<TransportEngine>(parts_->rt);
  parts_->transport_engine->set_hand_over_ahead(TickPath::kHandOverAhead);
  parts_->transport_engine->set_tick_callback([this](int beat, int sub, const TimingInfo& timing) {
    parts_->tick_path->_on_transport_tick(beat, sub, timing);
  });
  // Settings, then MIDI: the input handler first, so that the saved mode and controller are
  // in place before any port opens.
  parts_->midi_input_handler =
      std::make_unique<MidiInputHandler>(parts_->pattern, *parts_->hosts, parts_->dispatcher);
  parts_->settings = std::make_unique<SettingsService>(SettingsParts{
      *parts_->audio_handler, parts_->click_sounds, parts_->flags.wav_enabled, parts_->pattern,
      *parts_->midi_input_handler, parts_->out_ports, parts_->in_ports});
  parts_->settings->heard_delay_observers.add([this] { parts_->update_heard_delay(); });
  parts_->settings->buffer_observers.add([this] { parts_->follow_stream_delay(); });
  parts_->settings->sound_settings_observers.add([this] {
    if (parts_->current_view())
      parts_->current_view()->show_sound_problem(parts_->audio_handler->problem());
  });
  parts_->midi_handler = std::make_unique<MidiHandler>(
      MidiHandlerHost{&parts_->rt._bpm_value, &parts_->flags.running, &parts_->out_ports,
                      &parts_->in_ports, &parts_->dispatcher});
  parts_->midi_handler->set_input_callback(
      [this](std::uint32_t port_id, std::span<const unsigned char> message, double at_perf) {
        parts_->midi_input_handler->handle_midi_input_message(port_id, message, at_perf);
      });
  parts_->tick_path =
      std::make_unique<TickPath>(parts_->rt, parts_->click_sounds, *parts_->midi_handler,
                                 parts_->dispatcher, parts_->flags, parts_->view, parts_->pattern);
  parts_->bassline =
      std::make_unique<SimpleBassline>(parts_->pattern, parts_->rt, *parts_->transport_engine,
                                       parts_->midi_input_handler->_midi_input_count);
  parts_->tick_path->set_riff_player(parts_->bassline.get());
  parts_->practice = std::make_unique<PracticeService>(*parts_->audio_handler, *parts_->tick_path,
                                                       parts_->settings->file());
  parts_->settings->sound_settings_observers.add(
      [this] { parts_->practice->reload_count_in_sound(); });
  parts_->downbeats = std::make_unique<DownbeatSwitch>(*parts_->transport_engine);
  parts_->tick_path->set_downbeat_switch(parts_->downbeats.get());
  parts_->trainer =
      std::make_unique<TempoTrainerPlayer>(parts_->pattern, *parts_->transport_engine,
                                           *parts_->downbeats, [this] { _show_pattern_values(); });
  // A queued riff carries the click sounds of its beats: its first bar sounds them all before
  // the pattern has its beat count.
  parts_->bassline->click_sounds_for = [this](int beats) {
    return parts_->click_sounds_for(beats);
  };
  // A riff's beat count brings click sounds and cards for its beats.
  parts_->bassline->settings_restored_observers.add([this] {
    update_sliders();
    _show_pattern_values();
  });
  parts_->update_heard_delay();
  parts_->midi_ports =
      std::make_unique<MidiPortSelection>(*parts_->midi_handler, *parts_->midi_input_handler,
                                          parts_->out_ports, parts_->in_ports, *parts_->hosts);
  parts_->preset_manager =
      std::make_unique<PresetManager>(parts_->pattern, *parts_->hosts, parts_->dispatcher);
  // Other instances: listen from now on, and ask whether one plays that this one may join.
  parts_->together =
      std::make_unique<PlayTogether>(*parts_->hosts, *parts_->transport_engine, *parts_->tick_path,
                                     parts_->rt, parts_->dispatcher, parts_->instance_id);
  // The start pattern and its cards.
  set_num_beats(std::max(1, kStartBeats));
  parts_->dispatcher.set_wake_handler([this] {
    parts_->tick_path->drain_visual_ticks();
    parts_->midi_input_handler->drain();
    parts_->midi_handler->take_sender_reports();
  });
  start_background_tasks();
}

Metronome::~Metronome() {
  // The listener and the transport thread call into the hub and its handlers: end them first.
  parts_->together->stop_listening();
  parts_->flags.running = false;
  parts_->flags.transport_running = false;
  parts_->transport_engine->stop();
}

void Metronome::attach_view(MetronomeView* view) {
  parts_->view.store(view);
  if (view == nullptr) return;
  update_sliders();
  _set_transport_ui(parts_->flags.running);
  _update_mute_buttons();
  if (parts_->audio_handler) view->show_sound_problem(parts_->audio_handler->problem());
}

void Metronome::start_background_tasks() {
  parts_->dispatcher.post(0, [this] { _poll_gui_state(); });
  parts_->dispatcher.post(10, [this] { parts_->settings->reload_click_samples(); });
  parts_->dispatcher.post(100, [this] { parts_->midi_ports->_init_saved_midi_ports(); });
}

void Metronome::schedule_poll() {
  parts_->dispatcher.post(kPollIntervalMs, [this] { _poll_gui_state(); });
}

// ---------------------------------------------------------------- pattern

void Metronome::set_num_beats(double n) {
  if (!parts_->pattern.set_num_beats(n)) {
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
  if (parts_->pattern.num_beats() >= BeatPattern::kMaxBeats) {
    log_info(kComponent, "add_slag: allereie " + std::to_string(BeatPattern::kMaxBeats) +
                             " slag, ingen fleire");
    return;
  }
  try {
    set_num_beats(parts_->pattern.num_beats() + 1);
  } catch (const std::exception& e) {
    log_error(kComponent, "add_slag feila:", &e);
  }
  try {
    parts_->settings->reload_click_samples();
  } catch (...) {
  }
}

void Metronome::remove_slag(int idx) {
  if (!parts_->pattern.erase_beat(idx)) return;
  set_num_beats(parts_->pattern.num_beats() - 1);
  try {
    parts_->settings->reload_click_samples();
  } catch (...) {
  }
}

ClickSoundList Metronome::Parts::click_sounds_for(int n) const {
  // Top up missing sounds (accent for beat 0), without falling back to the default click,
  // and cut the list to the beat count.
  ClickSoundList sounds = *click_sounds.read();
  if (flags.wav_enabled && audio_handler) {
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
  return sounds;
}

void Metronome::update_sliders() {
  ClickSoundList sounds = parts_->click_sounds_for(parts_->pattern.num_beats());
  if (sounds != *parts_->click_sounds.read()) parts_->click_sounds.publish(std::move(sounds));
  if (parts_->current_view()) parts_->current_view()->rebuild_beat_cards();
  // Follow mode spreads the held notes over the new number of beats.
  if (parts_->midi_input_handler && parts_->midi_input_handler->keyboard_mode() == "follow") {
    parts_->midi_input_handler->apply_follow_sequence(true);
  }
  update_total_percentage();
}

void Metronome::update_total_percentage() {
  try {
    if (parts_->current_view())
      parts_->current_view()->show_total_percentage(parts_->pattern.total_percentage_text());
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error updating total percentage: ") + e.what());
  }
}

void Metronome::_poll_gui_state() {
  if (parts_->cleaned_up) return;
  parts_->bassline->gui_poll();
  parts_->downbeats->gui_poll();
  parts_->trainer->gui_poll();
  parts_->poll_snapshots();
  if (parts_->flags.running && parts_->flags.transport_running) {
    try {
      // On but idle (it had no beats to play when it started): start as soon as it has some.
      if (parts_->transport_engine->is_running()) {
        // A riff switched in at a downbeat keeps its schedule until its settings are in.
        if (parts_->bassline->pattern_caught_up() && parts_->downbeats->caught_up())
          parts_->transport_engine->update_schedule_if_changed();
      } else {
        _start_transport();
      }
    } catch (const std::exception& e) {
      if (parts_->flags.running) log_error("Poll", "Error updating schedule", &e);
    }
  }
  parts_->click_sounds.collect();
  if (parts_->audio_handler && parts_->audio_handler->watch_output(perf_now())) {
    parts_->update_heard_delay();
    parts_->settings->sound_settings_observers.notify();  // the banner says what went wrong
  }
  parts_->take_measured_delay();
  if (parts_->audio_handler &&
      parts_->audio_handler->report_stalls(parts_->flags.transport_running.load())) {
    parts_->follow_stream_delay();  // the device buffer stepped up
    parts_->settings->sound_settings_observers.notify();
  }
  schedule_poll();
}

void Metronome::_show_pattern_values() {
  if (parts_->current_view()) parts_->current_view()->show_pattern_values();
  update_total_percentage();
}

void Metronome::_notes_changed() {
  publish_if_changed(parts_->rt._note_snapshot, parts_->pattern.midi_notes());
  if (parts_->current_view()) parts_->current_view()->show_pattern_values();
}

// ---------------------------------------------------------------- bar counter

void Metronome::eksporter_til_metronom() {
  const std::optional<TaktData> data = parts_->takt_teller.hent_taktsdata();
  if (!data) {
    log_error(kComponent, kTransferFailed);
    return;
  }
  oppdater_metronom(parts_->takt_teller.taktart, data->prosent_per_slag, data->takter_per_minutt);
}

void Metronome::oppdater_metronom(int beats, const std::vector<double>& prosentverdier,
                                  double cpm) {
  try {
    set_num_beats(beats);
    for (std::size_t i = 0; i < prosentverdier.size(); ++i) {
      parts_->pattern.set_duration(static_cast<int>(i), prosentverdier[i]);
    }
    parts_->pattern.set_cpm(cpm);
    _show_pattern_values();
  } catch (const std::exception& e) {
    log_error(kComponent, kTransferFailed, &e);
  }
}

// ---------------------------------------------------------------- transport

void Metronome::toggle_metronome() {
  if (parts_->current_view() == nullptr) {
    log_error(kComponent, "Feil: GUI ikkje tilgjengeleg.");
    return;
  }
  if (parts_->flags.running) {
    _stop_transport();
  } else {
    _start_locally();
  }
  local_start_stop_observers.notify();
}

void Metronome::_start_locally() {
  parts_->flags.running = true;
  _set_transport_ui(true);
  _start_transport();
  if (parts_->flags.running && parts_->flags.transport_running &&
      !parts_->transport_engine->is_running()) {
    log_info(kComponent, "Transport on, idle until there is a beat to play");
  }
}

void Metronome::_start_transport() {
  // The first click comes when the sound can keep it (at once once the stream has run a
  // moment); MIDI and the picture start with it.
  const double asked = perf_now();
  parts_->when_sound_ready([this, asked] {
    const double now = perf_now();
    if (now - asked > kDelayNoticeSeconds) parts_->audio_handler->log_delayed_start(now - asked);
    _start_transport_with_t0(std::nullopt);
  });
}

// The engine start behind the local and the synchronised starts (now when t0 is absent).
void Metronome::_start_transport_with_t0(std::optional<double> t0, long first_cycle) {
  parts_->tick_path->reset_counters(first_cycle);
  parts_->bassline->on_transport_start();
  parts_->downbeats->on_transport_start();
  parts_->trainer->on_transport_start();
  parts_->poll_snapshots();
  parts_->flags.transport_running = true;
  parts_->hold_heard_delay();
  try {
    parts_->transport_engine->start(t0);
  } catch (const std::exception& e) {
    log_error(kComponent, "Transporten kunne ikkje starte", &e);
    _stop_transport();
    return;
  }
  if (parts_->transport_engine->is_running()) {
    log_info(kComponent, "Transport started",
             {{"cpm", number_text(parts_->pattern.cpm())},
              {"beats", std::to_string(parts_->pattern.num_beats())}});
  }
  parts_->notify_transport_observers(true);
}

void Metronome::_queue_add_slot(int slot) {
  if (parts_->bassline->_queue_add_slot(slot,
                                        parts_->flags.running && parts_->flags.transport_running))
    _start_locally();
}

void Metronome::_stop_transport() {
  // A stop while stopped (another instance's stop-all) still silences MIDI, without a record.
  const bool was_playing = parts_->flags.running || parts_->transport_engine->is_running();
  parts_->flags.running = false;
  parts_->flags.transport_running = false;
  ++parts_->restart_generation;  // a restart waiting out its pause does not run
  parts_->transport_engine->stop();
  parts_->bassline->on_transport_stop();
  parts_->downbeats->on_transport_stop();
  parts_->trainer->on_transport_stop();
  if (was_playing) log_info(kComponent, "Transport stopped");
  // What was handed over ahead of its moment and is not heard yet is not heard at all.
  parts_->audio_handler->end_run();
  parts_->tick_path->drop_visuals();
  try {
    parts_->midi_handler->cancel_all_note_timers();
  } catch (...) {
  }
  try {
    parts_->midi_handler->all_notes_off_all_ports();
  } catch (...) {
  }
  _set_transport_ui(false);
  parts_->notify_transport_observers(false);
}

void Metronome::add_transport_observer(TransportObserver observer) {
  parts_->transport_observers.push_back(std::move(observer));
}

void Metronome::_set_transport_ui(bool is_running) {
  if (parts_->current_view()) parts_->current_view()->show_transport_state(is_running);
}

// ---------------------------------------------------------------- restart on a given downbeat

// Starts (or restarts) so that the first cycle begins at perf time t0_perf, or on the first
// downbeat after it that has not passed (cycles of 60 / CPM s). A running engine falls silent at
// once and restarts 50 ms later; a stopped one starts at once. cycle: the cycle (s) of the
// instance whose downbeat t0_perf is, when it is another's; a t0_perf already past moves on by
// whole cycles of it.
void Metronome::_restart_transport_at(double t0_perf, std::optional<double> cycle) {
  parts_->flags.transport_running = false;  // a running engine's ticks fall silent at once
  const unsigned generation = ++parts_->restart_generation;
  if (!parts_->transport_engine->is_running()) {
    finish_restart(t0_perf, cycle);
    return;
  }
  // The pause runs on a timer: the window stays responsive, and a later start or a stop
  // replaces this one.
  parts_->dispatcher.post(kRestartPauseMs, [this, generation, t0_perf, cycle] {
    if (generation == parts_->restart_generation && !parts_->cleaned_up)
      finish_restart(t0_perf, cycle);
  });
}

void Metronome::finish_restart(double t0_perf, std::optional<double> cycle) {
  parts_->flags.running = true;
  _set_transport_ui(true);
  // The start was reckoned with the heard delay this instance had when it came; the run holds
  // the one it starts with, and its downbeat is heard with the sender's all the same.
  const double heard_before = parts_->tick_path->heard_delay();
  const double asked = perf_now();
  parts_->when_sound_ready([this, t0_perf, cycle, heard_before, asked] {
    // A downbeat that has passed: the sender's next one, on its cycles as it plays them. One
    // that came while the sound got ready is left for a later one.
    const double step = cycle.value_or(
        parts_->together->played_cycle(parts_->rt._bpm_value.load(std::memory_order_relaxed)));
    parts_->hold_heard_delay();
    const double t0_held = t0_perf + heard_before - parts_->tick_path->heard_delay();
    const double on_time = sync::start_not_before(t0_held, asked, step);
    const double t0 = sync::start_not_before(t0_held, perf_now(), step);
    if (t0 > on_time) parts_->audio_handler->log_delayed_start(t0 - on_time);
    // The downbeats skipped belong to the run all the same: its count-in is shorter by them.
    _start_transport_with_t0(t0, std::lround((t0 - t0_held) / step));
  });
}

// ---------------------------------------------------------------- sound

void Metronome::preview_output_offset() {
  // While the transport plays, its thread is the one that hands clicks over.
  if (parts_->flags.running) return;
  parts_->update_heard_delay();  // outside a run it is taken when needed
  const double moment = perf_now() + kPreviewLead;
  parts_->audio_handler->play_file_at(parts_->audio_handler->selected_sample_hi, kPreviewVolume,
                                      moment);
  const int note = parts_->pattern.midi_notes().empty() ? BeatPattern::kDefaultNote
                                                        : parts_->pattern.midi_notes().front();
  parts_->midi_handler->send_midi_note(note, kPreviewVelocity, 0, std::nullopt,
                                       moment + parts_->tick_path->heard_delay());
}

// ---------------------------------------------------------------- shutdown

void Metronome::cleanup() {
  if (parts_->cleaned_up) return;
  log_info(kComponent, "Starter cleanup...");
  parts_->flags.running = false;
  parts_->flags.transport_running = false;
  parts_->midi_input_enabled = false;
  parts_->cleaned_up = true;
  parts_->settings->freeze();
  parts_->practice->freeze();
  parts_->together->stop_listening();

  try {
    parts_->midi_handler->silence_all_ports_for_shutdown();
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved sending av note-off", &e);
  }
  log_debug(kComponent, "Venter på at VST-ar prosesserer note-off meldingar...");
  pause_seconds(0.2);
  pause_seconds(0.1);

  try {
    if (parts_->transport_engine->thread_alive()) {
      log_debug(kComponent, "Venter på transport-tråd...");
      parts_->transport_engine->stop();
      if (parts_->transport_engine->thread_alive()) {
        log_warning(kComponent, "Transport-tråd stoppet ikke i tide");
      }
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved venting på transport-tråd", &e);
  }

  try {
    parts_->audio_handler->cleanup();
  } catch (...) {
  }

  try {
    log_debug(kComponent, "Lukker MIDI-porter via handler...");
    try {
      parts_->midi_handler->cleanup();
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
    if (parts_->current_view()) parts_->current_view()->close_window();
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved lukking av GUI", &e);
  }
}

void Metronome::toggle_audio_mute() {
  _set_muted(!parts_->flags.global_muted);
}

void Metronome::_set_muted(bool muted) {
  parts_->flags.global_muted = muted;
  parts_->flags.audio_muted = muted;
  if (muted) {
    if (parts_->audio_handler) silence_clicks(parts_->click_sounds, *parts_->audio_handler);
    parts_->midi_handler->drop_pending_notes();
  }
  _update_mute_buttons();
}

void Metronome::_update_mute_buttons() {
  if (parts_->current_view()) parts_->current_view()->show_mute_state(parts_->flags.global_muted);
}

void Metronome::toggle_human_mode() {
  parts_->human_mode_running = !parts_->human_mode_running;
  log_debug(kComponent,
            parts_->human_mode_running ? "Slingring aktivert." : "Slingring deaktivert.");
}

}  // namespace movra
