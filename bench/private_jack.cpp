/*
 * Runs a JACK server under a name of its own and passes the note-ons that reach its one input port
 * to a callback. start() sets the environment, spawns jackd, waits for it and then activates a
 * client; from there process() works on JACK's thread until stop() closes the client. Each note's
 * frame is converted to the steady clock, so it can be compared with times taken elsewhere in the
 * program.
 */
#include "private_jack.hpp"

#include <jack/midiport.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace movra::bench {

bool PrivateJack::start(const std::filesystem::path& dir, int period_frames, bool realtime,
                        NoteOnSink on_note_on) {
  // The two-parameter lambda fits only the framed overload, so this call does not come back here.
  return start(
      dir, period_frames, realtime,
      [sink = std::move(on_note_on)](const std::vector<unsigned char>& message,
                                     std::chrono::steady_clock::time_point) { sink(message); });
}

bool PrivateJack::start(const std::filesystem::path& dir, int period_frames, bool realtime,
                        FramedNoteOnSink on_note_on) {
  // The process id keeps benchmarks that run at the same time on separate servers.
  const std::string name = "movra-bench-" + std::to_string(::getpid());
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  ::setenv("MOVRA_MIDI_API", "jack", 1);
  if (!server_.spawn(
          {"jackd", realtime ? "--realtime" : "--no-realtime", "-P", "80", "-n", name, "-d",
           "dummy", "-r", std::to_string(kRate), "-p", std::to_string(period_frames)},
          (dir / "jackd.out").string()) ||
      !run_command({"jack_wait", "-s", name, "-w", "-t", "5"}, (dir / "jackwait.out").string())) {
    return false;
  }
  // Set before jack_activate(), after which process() may call it at any moment.
  on_note_on_ = std::move(on_note_on);
  // JackNoStartServer makes a missing server a failure instead of starting another one.
  client_ = jack_client_open("movra-bench-rx", JackNoStartServer, nullptr);
  if (client_ == nullptr) return false;
  in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (in_ == nullptr || jack_set_process_callback(client_, &PrivateJack::process, this) != 0 ||
      jack_activate(client_) != 0) {
    stop();
    return false;
  }
  return true;
}

// Each note-on with its frame's moment. JACK's clock counts microseconds; its distance to the
// steady clock is read back to back.
int PrivateJack::process(jack_nframes_t frames, void* self) {
  using namespace std::chrono;
  auto& jack = *static_cast<PrivateJack*>(self);
  void* buffer = jack_port_get_buffer(jack.in_, frames);
  const jack_nframes_t first = jack_last_frame_time(jack.client_);
  // With the steady clock at 5,000,010 µs and JACK's at 5,000,000 the distance is 10, so a frame
  // at JACK's 5,000,300 becomes 5,000,310.
  const auto steady_less_jack =
      steady_clock::now().time_since_epoch() - microseconds(jack_get_time());
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3) continue;
    // The mask accepts all 16 channels. A note-on with velocity 0 is a note-off in MIDI.
    if ((event.buffer[0] & 0xF0) != 0x90 || event.buffer[2] == 0) continue;
    // Three bytes fit the vector's first allocation, so nothing is allocated on this thread.
    jack.message_.assign(event.buffer, event.buffer + 3);
    const jack_time_t usecs = jack_frames_to_time(jack.client_, first + event.time);
    jack.on_note_on_(jack.message_, steady_clock::time_point(duration_cast<steady_clock::duration>(
                                        microseconds(usecs) + steady_less_jack)));
  }
  return 0;
}

void PrivateJack::stop() {
  // The client goes before the server, and once it is closed process() runs no more. The cleared
  // pointers make a second stop() harmless.
  if (client_ != nullptr) jack_client_close(client_);
  client_ = nullptr;
  in_ = nullptr;
  server_.stop();
}

}  // namespace movra::bench
