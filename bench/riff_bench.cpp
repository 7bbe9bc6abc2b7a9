// Riff timing through the whole program: a hub with one MIDI input (follow mode) and one MIDI
// output inside a private JACK server (dummy back end, 48 kHz, 32-frame periods, 0.67 ms, unless
// told). A pad is armed, a keyboard port plays one held note per bar (a new one at every downbeat),
// the recorder counts in and records four bars, then the take plays back. Then a loop queue of two
// one-bar riffs in different beat counts and tempi switches riffs at every bar. Prints, per
// tempo:
//  - every note-on of the playback at the receiver against its tick's heard moment (the moment
//    plus the output latency and offset), p50/p99/max, counted from the first note of the take;
//  - the same for the first bar of the take alone (the switch from recording to playback);
//  - notes that arrived with another note than their tick carried (should be 0);
//  - how late the transport thread handed each tick over against its hand-over moment (the
//    tick's moment less the hand-over lead), while the take plays and while switching;
//  - while switching every bar: the notes against their heard moments and the downbeats (the
//    first note of each switched-in riff) alone.
// The program's own JACK ports write each note on the frame of its moment.
//
// Usage: riff_bench [seconds of playback per tempo, default 20] [JACK period in frames, default
// 32]. Needs jackd and jack_wait.

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/dispatcher.hpp"
#include "note_stamps.hpp"
#include "private_jack.hpp"
#include "shown_view.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using movra::QueueDispatcher;
using movra::bench::print_ms;
using movra::bench::Stamp;

constexpr int kDefaultPeriodFrames = 32;
constexpr int kBeats = 4;
constexpr int kBars = 4;
constexpr int kSlot = 0;
const char* const kKeyboard = "bench-kb:out";

struct Tempo {
  const char* name;
  double cpm;
};

// Runs the GUI thread until done() holds; false after timeout.
template <class Done>
bool run_until(QueueDispatcher& dispatcher, Done done, std::chrono::seconds timeout) {
  const auto end = QueueDispatcher::Clock::now() + timeout;
  while (!done()) {
    if (QueueDispatcher::Clock::now() > end) return false;
    dispatcher.run_until(QueueDispatcher::Clock::now() + 2ms);
  }
  return true;
}

// Each note that arrived against the tick it left for, of the ticks heard after `from`:
// all notes, the notes of the first `first_beats` ticks, the downbeats (ticks whose beat is 0)
// and how many carried another note than their tick.
struct Lateness {
  std::vector<double> all, first, downbeats;
  std::size_t wrong_note = 0;
};
Lateness lateness_of(const std::vector<Stamp>& arrivals, const std::vector<Stamp>& ticks,
                     const std::vector<int>& beats, double from, std::ptrdiff_t first_beats) {
  Lateness out;
  const auto first_tick = std::upper_bound(ticks.begin(), ticks.end(), from,
                                           [](double t, const Stamp& tick) { return t < tick.at; });
  const std::ptrdiff_t first = first_tick - ticks.begin();
  for (const Stamp& a : arrivals) {
    const Stamp* tick = movra::bench::tick_of_arrival(ticks, a.at);
    if (tick == nullptr || tick - ticks.data() < first) continue;
    const double late = a.at - tick->at;
    out.all.push_back(late);
    if (tick->note != a.note) ++out.wrong_note;
    if (tick - ticks.data() - first < first_beats) out.first.push_back(late);
    if (beats[static_cast<std::size_t>(tick - ticks.data())] == 0) out.downbeats.push_back(late);
  }
  return out;
}

void run(const Tempo& tempo, double seconds, movra::bench::NoteStamps& arrived) {
  fs::remove_all(movra::user_config_folder());  // no ports chosen by the run before
  QueueDispatcher dispatcher;
  movra::Metronome m(dispatcher);
  movra::bench::ShownView view;
  m.attach_view(&view);
  std::vector<Stamp> ticks;  // heard moments of the ticks and their notes
  std::vector<int> tick_beats;
  m.tick_path().add_tick_observer([&](const movra::TickPath::VisualTick& tick) {
    if (tick.sub != 0) return;
    ticks.push_back({tick.moment, tick.note});
    tick_beats.push_back(tick.beat);
  });
  // The transport thread's hand-overs while the take plays (1) and while switching (2): how
  // late against their moments.
  std::array<std::vector<double>, 3> handover_late;
  for (auto& late : handover_late) late.reserve(1 << 16);
  std::atomic<int> phase{0};
  m.transport_engine().set_tick_callback([&](int beat, int sub, const movra::TimingInfo& t) {
    auto& late = handover_late[static_cast<std::size_t>(phase.load(std::memory_order_relaxed))];
    if (t.schedule && t.n < t.schedule->size() && late.size() < late.capacity()) {
      const double moment = t.t0 + (*t.schedule)[t.n].t_rel;
      late.push_back(movra::perf_now() - (moment - m.transport_engine().hand_over_ahead()));
    }
    m.tick_path()._on_transport_tick(beat, sub, t);
  });
  RtMidiOut keyboard(RtMidi::UNIX_JACK, "bench-kb");
  keyboard.openVirtualPort("out");
  const auto play = [&](unsigned char status, int note) {
    const std::vector<unsigned char> message{status, static_cast<unsigned char>(note), 100};
    keyboard.sendMessage(&message);
  };

  m.set_num_beats(kBeats);
  m.pattern().set_cpm(tempo.cpm);
  m.midi_input_handler().set_keyboard_mode("follow");
  m.midi_ports().toggle_midi_out_port(movra::bench::PrivateJack::port_name());
  m.midi_ports().toggle_midi_in_port(kKeyboard);
  dispatcher.run_until(QueueDispatcher::Clock::now() + 300ms);
  m.toggle_metronome();
  dispatcher.run_until(QueueDispatcher::Clock::now() + 1s);  // connections settle

  // Armed, then a note per bar: the first counts in, each downbeat brings the next.
  movra::SimpleBassline& riffs = m.bassline();
  riffs.target_bars = kBars;
  riffs.toggle_loop_pad(kSlot);
  int note = 40;
  int bar = -1;
  play(0x90, note);
  const bool recorded = run_until(
      dispatcher,
      [&] {
        const int now = m.tick_path()._current_bar_index;
        if (riffs.is_recording() && now != bar) {
          bar = now;
          play(0x80, note);
          play(0x90, ++note);
        }
        return riffs.get_loop_pad_state(kSlot) == "playing";
      },
      30s);
  play(0x80, note);
  if (!recorded) {
    std::printf("%s: the recording did not finish\n", tempo.name);
    m.toggle_metronome();
    movra::close_before_destroying(keyboard);
    m.attach_view(nullptr);
    return;
  }
  // From here the take plays: its first note is the first tick of the next downbeat.
  const double from = ticks.empty() ? 0.0 : ticks.back().at;
  arrived.clear();
  phase = 1;
  const auto play_for = [&](double how_long) {
    dispatcher.run_until(QueueDispatcher::Clock::now() +
                         std::chrono::duration_cast<QueueDispatcher::Clock::duration>(
                             std::chrono::duration<double>(how_long)));
  };
  play_for(seconds);
  phase = 0;
  const Lateness take = lateness_of(arrived.taken(), ticks, tick_beats, from, kBeats);

  // Two one-bar riffs queued as a loop: 4 beats at the tempo, 3 beats at 1.5 times it.
  movra::RiffRecord four;
  four.bars = {{50, 51, 52, 53}};
  four.target_bars = 1;
  four.settings = riffs.current_settings();
  movra::RiffRecord three = four;
  three.bars = {{60, 61, 62}};
  three.settings.num_beats = 3;
  three.settings.tempo = tempo.cpm * 1.5;
  three.settings.percentages = std::vector<double>{100.0 / 3, 100.0 / 3, 100.0 / 3};
  for (auto* list :
       {&three.settings.subdivisions, &three.settings.velocities, &three.settings.tones}) {
    if (*list) (*list)->resize(3);
  }
  riffs.set_slot(2, four);
  riffs.set_slot(3, three);
  riffs._queue_set_mode(movra::QueueManager::MODE_LOOP);
  riffs.queue.add_slot(2);
  m._queue_add_slot(3);
  play_for((kBars + 1) * 60.0 / tempo.cpm);  // the take ends, the queue takes over
  const double switching_from = ticks.empty() ? 0.0 : ticks.back().at;
  arrived.clear();
  phase = 2;
  play_for(seconds);
  phase = 0;
  const Lateness switching =
      lateness_of(arrived.taken(), ticks, tick_beats, switching_from, kBeats);

  m.toggle_metronome();
  dispatcher.run_until(QueueDispatcher::Clock::now() + 300ms);
  movra::close_before_destroying(keyboard);

  std::printf("%s (%.0f CPM, %d beats): %zu bars recorded, heard delay %.1f ms\n", tempo.name,
              tempo.cpm, kBeats, riffs.riff_slots[kSlot]->bars.size(),
              m.tick_path().heard_delay() * 1000.0);
  print_ms("riff notes after their heard moment", take.all);
  print_ms("its first bar after the recording", take.first);
  std::printf("  notes other than their tick's: %zu\n", take.wrong_note);
  print_ms("transport hand-overs after their moment", handover_late[1]);
  std::printf("  switching every bar (4 beats at %.0f CPM, 3 beats at %.0f CPM):\n", tempo.cpm,
              tempo.cpm * 1.5);
  print_ms("riff notes after their heard moment", switching.all);
  print_ms("first notes of the switched-in riffs", switching.downbeats);
  std::printf("  notes other than their tick's: %zu\n", switching.wrong_note);
  print_ms("transport hand-overs after their moment", handover_late[2]);
  m.attach_view(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 20.0;
  const int period_frames =
      argc > 2 ? std::clamp(std::atoi(argv[2]), 16, 4096) : kDefaultPeriodFrames;
  const fs::path dir =
      fs::temp_directory_path() / ("movra-riffbench-" + std::to_string(::getpid()));
  fs::create_directories(dir / ".config");
  // A private home: the hub's settings, riff file and log stay out of the user's.
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  movra::bench::NoteStamps arrived;
  movra::bench::PrivateJack jack;
  if (!jack.start(dir, period_frames, true,
                  [&](const std::vector<unsigned char>& note_on,
                      movra::SteadyClock::time_point at) { arrived.add(note_on, at); })) {
    std::printf("cannot start jackd (see %s)\n", dir.c_str());
    return 1;
  }
  std::printf(
      "A recorded riff played back through the program, JACK period %d frames, %.0f s "
      "per tempo\n",
      period_frames, seconds);
  for (const Tempo& tempo : {Tempo{"slow", 60}, Tempo{"fast", 180}}) run(tempo, seconds, arrived);
  jack.stop();
  fs::remove_all(dir);
  return 0;
}
