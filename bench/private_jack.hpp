#pragma once
// A private JACK server for the benchmarks, with one MIDI input port of their own that hands
// every note-on to a callback: where the program's MIDI goes.

#include <rtmidi/RtMidi.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "private_pulse.hpp"

namespace movra::bench {

class PrivateJack {
 public:
  static constexpr int kRate = 48000;
  // Called on JACK's thread with each note-on that arrives.
  using NoteOnSink = std::function<void(const std::vector<unsigned char>& message)>;

  // Starts `jackd -d dummy` at kRate with periods of period_frames (real-time threads at
  // priority 80 when realtime is set and the system allows them; jackd's output goes to dir),
  // points this process's MIDI at it (JACK_DEFAULT_SERVER, MOVRA_MIDI_API=jack), waits until it
  // answers and opens the port. False when any step fails.
  bool start(const std::filesystem::path& dir, int period_frames, bool realtime,
             NoteOnSink on_note_on);
  static std::string port_name() { return "movra-bench-rx:in"; }
  void stop();

 private:
  NoteOnSink on_note_on_;
  Child server_;
  std::unique_ptr<RtMidiIn> in_;  // stops calling back before on_note_on_ goes
};

}  // namespace movra::bench
