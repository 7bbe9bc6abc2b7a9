#pragma once
// The Standard MIDI File of a tapped count: format 1, one track, 480 ticks per quarter note.
// Every tapped interval becomes one quarter note (key 60, velocity 64, channel 1) under a tempo
// that makes the quarter last exactly the interval; the time signature is taktart/4.

#include <cstdint>
#include <string>
#include <vector>

namespace movra {

inline constexpr int kTapMidiDivision = 480;
inline constexpr std::uint32_t kMaxMidiTempo = 0xFFFFFF;  // the 24-bit set-tempo field

// Microseconds per quarter note for an interval of `seconds`: cut towards zero and limited to
// 1..0xFFFFFF (16.78 s); 500 000 when the interval is not above zero or not a number.
std::uint32_t tempo_for_interval(double seconds);

// The file's bytes for the completed bars (each a list of intervals in seconds).
std::string tap_midi_file(const std::vector<std::vector<double>>& bars, int taktart);

}  // namespace movra
