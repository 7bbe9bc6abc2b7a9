// MIDI input and output through the whole program's path: a hub plays 1 beat × 32 subdivisions
// at 200 CPM (a tick every 9.4 ms) with one MIDI output and one MIDI input chosen, in write
// mode, inside a private JACK server (dummy back end, 48 kHz). A keyboard port plays a new note
// every 97 ms. Prints, per JACK period size:
//  - JACK delivery: from the keyboard's send to an input port's callback (a second port listens
//    beside the program's);
//  - input to tick: from the send to the moment of the first tick that carries the note (ticks
//    are handed over 30 ms ahead of their moment, so this is at least that);
//  - input to sound: from the send to the arrival of that tick's note at a receiver;
//  - output timing: each note-on at the receiver against its tick's heard moment (the moment
//    plus the output latency and offset), for every tick.
// The keyboard and the second listener are RtMidi ports: their JACK events go at the start of
// the next process cycle, so JACK adds up to one period to each delivery. The program's own
// ports write and stamp each event on its frame. ALSA's sequencer delivers at once (measured
// only where /dev/snd/seq exists).
//
// Usage: midi_input_bench [seconds per run, default 20]. Needs jackd and jack_wait.

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_figures.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/metronome_view.hpp"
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
using movra::perf_now;
using movra::bench::run_command;

constexpr int kRate = 48000;
constexpr auto kNoteEvery = 97ms;

using movra::bench::Stamp;
using Stamps = movra::bench::NoteStamps;

// A second listener on a port, beside the program: when its messages reach an input port.
class Tap {
 public:
  Tap(const std::string& port_name, Stamps& stamps) : in_(RtMidi::UNIX_JACK, "bench-tap") {
    in_.setCallback(
        [](double, std::vector<unsigned char>* m, void* stamps) {
          if (m->size() == 3 && ((*m)[0] & 0xF0) == 0x90 && (*m)[2] > 0) {
            static_cast<Stamps*>(stamps)->add(*m, movra::SteadyClock::now());
          }
        },
        &stamps);
    for (unsigned i = 0; i < in_.getPortCount(); ++i) {
      if (in_.getPortName(i) == port_name) in_.openPort(i, "tap");
    }
  }

 private:
  RtMidiIn in_;
};

using movra::bench::print_ms;

// The first stamp of note at or after t; nullptr when none.
const Stamp* first_after(const std::vector<Stamp>& stamps, int note, double t) {
  for (const Stamp& s : stamps) {
    if (s.note == note && s.at >= t) return &s;
  }
  return nullptr;
}

void run(int period_frames, double seconds, const fs::path& dir) {
  Stamps arrived;  // at the receiver
  Stamps tapped;   // at the tap beside the program's input
  movra::bench::PrivateJack jack;
  if (!jack.start(dir, period_frames, true,
                  [&](const std::vector<unsigned char>& note_on,
                      movra::SteadyClock::time_point at) { arrived.add(note_on, at); })) {
    std::printf("period %d: cannot start jackd (see %s)\n", period_frames, dir.c_str());
    return;
  }
  {
    fs::remove_all(movra::user_config_folder());  // no ports chosen by the run before
    movra::QueueDispatcher dispatcher;
    movra::Metronome m(dispatcher);
    movra::bench::ShownView view;
    m.attach_view(&view);
    std::vector<Stamp> ticks;  // heard moments of the ticks and their notes
    m.tick_path().add_tick_observer([&](const movra::TickPath::VisualTick& tick) {
      ticks.push_back({tick.moment, tick.note});
    });
    RtMidiOut keyboard(RtMidi::UNIX_JACK, "bench-kb");
    keyboard.openVirtualPort("out");
    const Tap tap("bench-kb:out", tapped);

    m.set_num_beats(1);
    m.pattern().set_subdivisions(0, 32);
    m.pattern().set_cpm(200);
    m.midi_input_handler().set_keyboard_mode("write");
    m.midi_ports().toggle_midi_out_port(movra::bench::PrivateJack::port_name());
    m.midi_ports().toggle_midi_in_port("bench-kb:out");
    dispatcher.run_until(movra::QueueDispatcher::Clock::now() + 300ms);
    m.toggle_metronome();
    dispatcher.run_until(movra::QueueDispatcher::Clock::now() + 1s);  // connections settle
    arrived.clear();
    tapped.clear();
    ticks.clear();

    std::vector<Stamp> sent;
    const auto end = movra::QueueDispatcher::Clock::now() +
                     std::chrono::duration_cast<movra::QueueDispatcher::Clock::duration>(
                         std::chrono::duration<double>(seconds));
    for (int k = 0; movra::QueueDispatcher::Clock::now() < end; ++k) {
      const int note = 30 + k % 60;
      const std::vector<unsigned char> on{0x90, static_cast<unsigned char>(note), 100};
      sent.push_back({perf_now(), note});
      keyboard.sendMessage(&on);
      dispatcher.run_until(movra::QueueDispatcher::Clock::now() + kNoteEvery);
    }
    m.toggle_metronome();
    dispatcher.run_until(movra::QueueDispatcher::Clock::now() + 200ms);
    movra::close_before_destroying(keyboard);

    const double heard = m.tick_path().heard_delay();
    const std::vector<Stamp> at_receiver = arrived.taken();
    const std::vector<Stamp> at_tap = tapped.taken();
    std::vector<double> delivery;
    std::vector<double> to_tick;
    std::vector<double> to_sound;
    for (const Stamp& s : sent) {
      if (const Stamp* t = first_after(at_tap, s.note, s.at)) delivery.push_back(t->at - s.at);
      if (const Stamp* t = first_after(ticks, s.note, s.at)) {
        to_tick.push_back(t->at - heard - s.at);
        if (const Stamp* a = first_after(at_receiver, s.note, t->at - 0.005)) {
          to_sound.push_back(a->at - s.at);
        }
      }
    }
    // A note leaves at its tick's heard moment and arrives within about a period, never before
    // (but for the sender's last microseconds): its tick is the last one heard by its arrival.
    std::vector<double> lateness;
    for (const Stamp& a : at_receiver) {
      if (const Stamp* tick = movra::bench::tick_of_arrival(ticks, a.at)) {
        lateness.push_back(a.at - tick->at);
      }
    }
    std::printf(
        "JACK period %d frames (%.2f ms): %zu notes played in, %zu ticks, heard delay %.1f ms,"
        " %llu input messages dropped\n",
        period_frames, 1000.0 * period_frames / movra::bench::PrivateJack::kRate, sent.size(),
        ticks.size(), heard * 1000.0,
        static_cast<unsigned long long>(m.midi_input_handler().overflow_count()));
    print_ms("JACK delivery (send to callback)", delivery);
    print_ms("input to the first tick with it", to_tick);
    print_ms("input to its note at the receiver", to_sound);
    print_ms("output: arrival after heard moment", lateness);
    m.attach_view(nullptr);
  }
  jack.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 20.0;
  const fs::path dir = fs::temp_directory_path() / ("movra-inbench-" + std::to_string(::getpid()));
  fs::create_directories(dir / ".config");
  // A private home: the hub's settings file and log stay out of the user's.
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::printf(
      "MIDI in and out through the program, 1 beat x 32 subdivisions at 200 CPM, a note in every "
      "%lld ms, %.0f s per run\n",
      static_cast<long long>(kNoteEvery.count()), seconds);
  for (const int period : {32, 256}) run(period, seconds, dir);
  std::error_code ec;
  if (fs::exists("/dev/snd/seq", ec)) {
    std::printf("ALSA sequencer present: run with MOVRA_MIDI_API=alsa for its figures.\n");
  } else {
    std::printf(
        "ALSA: no sequencer (/dev/snd/seq) here, not measured; it delivers each event when "
        "sent, without JACK's wait for the next period.\n");
  }
  fs::remove_all(dir);
  return 0;
}
