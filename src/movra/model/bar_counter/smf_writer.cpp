#include "movra/model/bar_counter/smf_writer.hpp"

#include <cmath>

namespace movra {

namespace {

void put_be(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// A variable-length quantity: seven bits a byte, most significant first.
void put_vlq(std::string& out, std::uint32_t value) {
  std::string reversed(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) reversed += static_cast<char>(0x80 | (value & 0x7F));
  out.append(reversed.rbegin(), reversed.rend());
}

void put_event(std::string& track, std::uint32_t delta, std::initializer_list<int> bytes) {
  put_vlq(track, delta);
  for (int b : bytes) track += static_cast<char>(b);
}

}  // namespace

std::uint32_t tempo_for_interval(double seconds) {
  if (!(seconds > 0.0)) return 500000;
  const double micros = std::trunc(seconds * 1'000'000.0);
  if (micros < 1.0) return 1;
  if (micros > kMaxMidiTempo) return kMaxMidiTempo;
  return static_cast<std::uint32_t>(micros);
}

std::string tap_midi_file(const std::vector<std::vector<double>>& bars, int taktart) {
  constexpr int kKey = 60;
  constexpr int kVelocity = 64;
  std::string track;
  // Time signature taktart/4: 24 MIDI clocks per click, 8 thirty-second notes per quarter.
  put_event(track, 0, {0xFF, 0x58, 0x04, taktart & 0xFF, 2, 24, 8});
  for (const auto& bar : bars) {
    for (double interval : bar) {
      const std::uint32_t tempo = tempo_for_interval(interval);
      put_event(track, 0,
                {0xFF, 0x51, 0x03, static_cast<int>(tempo >> 16),
                 static_cast<int>(tempo >> 8) & 0xFF, static_cast<int>(tempo & 0xFF)});
      put_event(track, 0, {0x90, kKey, kVelocity});
      put_event(track, kTapMidiDivision, {0x80, kKey, 0});
    }
  }
  put_event(track, 0, {0xFF, 0x2F, 0x00});

  std::string file = "MThd";
  put_be(file, 6, 4);
  put_be(file, 1, 2);  // format 1
  put_be(file, 1, 2);  // one track
  put_be(file, kTapMidiDivision, 2);
  file += "MTrk";
  put_be(file, static_cast<std::uint32_t>(track.size()), 4);
  return file + track;
}

}  // namespace movra
