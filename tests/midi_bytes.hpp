/*
 * Builds the three-byte messages that tests compare with what a port received.
 */
#pragma once
// MIDI 1.0 channel messages as the bytes a receiving port sees.

#include <vector>

namespace movra::testing {

using Bytes = std::vector<unsigned char>;

// The channel fills the low four bits, so it must be 0 to 15: note_on(3, 45, 90) gives 0x93, 45,
// 90.
inline Bytes note_on(int channel, int note, int velocity) {
  return {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note),
          static_cast<unsigned char>(velocity)};
}
inline Bytes note_off(int channel, int note) {
  return {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 0};
}
inline Bytes control(int channel, int number) {
  return {static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(number), 0};
}

}  // namespace movra::testing
