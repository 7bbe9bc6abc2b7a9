#pragma once
// A private JACK server for the benchmarks, with one MIDI input port of their own that hands
// every note-on to a callback: where the program's MIDI goes.

#include <jack/jack.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "private_pulse.hpp"

namespace movra::bench {

class PrivateJack {
 public:
  static constexpr int kRate = 48000;
  // Called on JACK's thread with each note-on that arrives.
  using NoteOnSink = std::function<void(const std::vector<unsigned char>& message)>;
  // The same, with the moment of the note's frame: the start of its period on the steady clock
  // plus its frame offset, which is when a sound module at the port plays it.
  using FramedNoteOnSink = std::function<void(const std::vector<unsigned char>& message,
                                              std::chrono::steady_clock::time_point at_frame)>;

  // Starts `jackd -d dummy` at kRate with periods of period_frames (real-time threads at
  // priority 80 when realtime is set and the system allows them; jackd's output goes to dir),
  // points this process's MIDI at it (JACK_DEFAULT_SERVER, MOVRA_MIDI_API=jack), waits until it
  // answers and opens the port. False when any step fails.
  bool start(const std::filesystem::path& dir, int period_frames, bool realtime,
             FramedNoteOnSink on_note_on);
  bool start(const std::filesystem::path& dir, int period_frames, bool realtime,
             NoteOnSink on_note_on);
  static std::string port_name() { return "movra-bench-rx:in"; }
  void stop();
  ~PrivateJack() { stop(); }

 private:
  static int process(jack_nframes_t frames, void* self);

  FramedNoteOnSink on_note_on_;
  Child server_;
  jack_client_t* client_ = nullptr;  // closed before on_note_on_ goes
  jack_port_t* in_ = nullptr;
  std::vector<unsigned char> message_ = std::vector<unsigned char>(3);  // JACK's thread
};

}  // namespace movra::bench
