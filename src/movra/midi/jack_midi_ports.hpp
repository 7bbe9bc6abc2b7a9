#pragma once
// MIDI ports of the program's own on JACK, through libjack. An output writes each message in
// the process cycle that holds its moment, on its frame within the cycle; an input stamps each
// message with the moment of the frame it came on. Both moments are on the program's clock.
//
// Output: the sender hands messages over lead() ahead of their moments (one period and half a
// period) through a lock-free ring; the process cycle keeps them until their cycle comes. A
// note-on whose moment has passed goes at the first frame of the cycle and is counted late. A
// message sent "at once" (a silencing sweep) ends what is still waiting: the note-ons due after
// it are dropped, and the rest goes with it, so nothing that waited sounds after the silence.
// The process callbacks never allocate, lock or log.

#include <memory>
#include <string>

#include "movra/midi/midi_backend.hpp"

namespace movra {

// GUI thread: a client of the default JACK server (named midi_client_name()) with one output
// port of this process, connected to the JACK MIDI input port target. Throws on failure.
std::unique_ptr<MidiOutConnection> open_jack_midi_out(const std::string& target);

// GUI thread: the same with one input port, connected from the JACK MIDI output port source;
// sink gets every message of one to three bytes (system exclusive, timing clock and active
// sensing left out) on JACK's thread. Throws on failure.
std::unique_ptr<MidiInConnection> open_jack_midi_in(const std::string& source,
                                                    MidiMessageSink sink);

}  // namespace movra
