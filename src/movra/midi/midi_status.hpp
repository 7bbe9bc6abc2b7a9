#pragma once
// MIDI status bytes and controller numbers the program sends and reads.

#include <cstdint>

namespace movra::midi_status {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kKindMask = 0xF0;     // the status byte's kind, without the channel
constexpr std::uint8_t kDataBitMask = 0x80;  // set in a status byte, clear in a data byte
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

}  // namespace movra::midi_status
