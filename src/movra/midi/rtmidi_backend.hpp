#pragma once
// The real MIDI system: RtMidi for listing and for every port on the ALSA sequencer; under
// JACK the ports are the program's own (jack_midi_ports.hpp), which place notes on their frame.

#include <rtmidi/RtMidi.h>

#include <memory>
#include <string>
#include <vector>

#include "movra/midi/midi_backend.hpp"

namespace movra {

// Client name of every RtMidi object the program makes: "Movra", or the environment variable
// MOVRA_MIDI_CLIENT when set and not empty. JACK names each client's socket after the client
// alone, for every server of the user, so programs on different servers (parallel tests, each
// with a server of its own) need different names. Any thread.
std::string midi_client_name();

// The RtMidi back end for every port and listing: MOVRA_MIDI_API = "alsa" or "jack" forces one;
// otherwise ALSA when the sequencer device /dev/snd/seq exists, else JACK. Any thread.
RtMidi::Api choose_midi_api();

// A listed port name without its trailing ALSA client:port address (" 24:0"), which changes
// when a device comes back; other names are returned unchanged. Any thread.
std::string without_alsa_address(const std::string& port_name);

// The name of this process's own output or input port ("Movra Out <pid>", "Movra In <pid>"),
// which carries its process id so that the program can tell it from the ports of other
// instances (which it offers) in every listing. Any thread.
std::string own_midi_port_name(bool output);

// Whether a listed port (either back end's form) is one of this process's own ports. Any
// thread.
bool is_own_midi_port(const std::string& port_name);

// At start-up: logs the MIDI system that choose_midi_api() picks and why, with a warning when
// MOVRA_MIDI_API holds something other than "alsa" or "jack" (which is then ignored).
void log_midi_system();

// Closes out's port before out is destroyed. RtMidi's JACK output frees its ring buffer before
// it closes its JACK client, while a process cycle that began before the port closed may still
// read that buffer: under JACK this waits until such a cycle has ended. Any thread but the
// JACK client's own; throws what closePort throws.
void close_before_destroying(RtMidiOut& out);

// GUI thread: names of the output / input ports of the chosen back end. Throws on failure.
std::vector<std::string> list_midi_output_names();
std::vector<std::string> list_midi_input_names();

// Ports of the chosen back end, opened by exact name. RtMidi's own error reports go to the log
// (or fail the call in progress) instead of the console.
class RtMidiBackend final : public MidiBackend {
 public:
  std::unique_ptr<MidiOutConnection> open_out(const std::string& port_name) override;
  std::unique_ptr<MidiInConnection> open_in(const std::string& port_name,
                                            MidiMessageSink sink) override;
};

}  // namespace movra
