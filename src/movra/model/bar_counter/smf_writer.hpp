#pragma once
// Standard MIDI Files. The file of a tapped count: format 1, one track, 480 ticks per quarter note.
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

// A click track's notes as a Standard MIDI File: format 1, kClickMidiDivision ticks per quarter
// note, every beat one quarter note (a beat longer than the longest tempo: as many as it needs)
// under a tempo of its own. Track 1 holds the tempo map and the time signature
// beats_per_bar/4; each beat's tempo is the whole microseconds from where the file has come to
// the beat's end, so no rounding gathers and every beat starts within a microsecond of its time.
// Track 2 holds the notes, each on the tick nearest its time within its beat: within half a tick
// of it. A note ends at its off time, or sooner where the same key on its channel strikes again.
inline constexpr int kClickMidiDivision = 960;

struct MidiClickNote {
  double on = 0.0;  // seconds from the track's start
  double off = 0.0;
  int note = 60;
  int velocity = 100;
  int channel = 0;  // 0..15
};

// beat_starts: every beat's start in seconds, rising from 0; end: the end of the last beat.
std::string click_midi_file(const std::vector<double>& beat_starts, double end,
                            const std::vector<MidiClickNote>& notes, int beats_per_bar);

}  // namespace movra
