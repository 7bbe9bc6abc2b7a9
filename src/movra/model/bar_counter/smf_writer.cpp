/*
 * Builds the bytes of MIDI files in strings: small helpers append big-endian numbers,
 * variable-length deltas and events to a track, and file_of puts the header and the chunk lengths
 * around the finished tracks. A tapped count becomes one track in which a tempo precedes each
 * note. For a click track the beats are first laid out as ticks and tempos, and that table serves
 * both the tempo track and the placing of the notes. Events carry the distance from the event
 * before them, so they must be in tick order when they are written.
 */
#include "movra/model/bar_counter/smf_writer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace movra {

namespace {

// Goes from the top byte down, so 480 in two bytes is appended as 0x01 0xE0. Bits above the given
// number of bytes are dropped.
void put_be(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// A variable-length quantity: seven bits a byte, most significant first.
void put_vlq(std::string& out, std::uint32_t value) {
  // Built from the low end and then turned round: 480 gives 0x60, then 0x83, and is written as
  // 0x83 0x60. The clear top bit of the last byte ends the quantity.
  std::string reversed(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) reversed += static_cast<char>(0x80 | (value & 0x7F));
  out.append(reversed.rbegin(), reversed.rend());
}

void put_event(std::string& track, std::uint32_t delta, std::initializer_list<int> bytes) {
  put_vlq(track, delta);
  for (int b : bytes) track += static_cast<char>(b);
}

void put_tempo(std::string& track, std::uint32_t delta, std::uint32_t tempo) {
  put_event(track, delta,
            {0xFF, 0x51, 0x03, static_cast<int>(tempo >> 16), static_cast<int>(tempo >> 8) & 0xFF,
             static_cast<int>(tempo & 0xFF)});
}

std::string file_of(const std::vector<std::string>& tracks, int division) {
  std::string file = "MThd";
  put_be(file, 6, 4);
  put_be(file, 1, 2);  // format 1
  put_be(file, static_cast<std::uint32_t>(tracks.size()), 2);
  put_be(file, static_cast<std::uint32_t>(division), 2);
  for (const std::string& track : tracks) {
    file += "MTrk";
    // The length is counted here, so a track must be complete, with its end-of-track event, before
    // it is passed in.
    put_be(file, static_cast<std::uint32_t>(track.size()), 4);
    file += track;
  }
  return file;
}

// Where the beats lie in the file: each beat's first tick and its length in ticks.
struct BeatTicks {
  std::vector<long long> start;
  std::vector<long long> length;
  // Microseconds per quarter note, valid for all the quarters of the beat.
  std::vector<std::uint32_t> tempo;

  // Finds the last beat that starts at or before t and places t by its share of that beat: in a
  // beat from 0.5 to 1.0 s that has ticks 960 to 1920, t = 0.75 gives 1440. Times outside the
  // beats land on the first or the last tick. beat_starts and end must be the ones the table was
  // laid out from.
  long long tick_of(const std::vector<double>& beat_starts, double end, double t) const {
    if (beat_starts.empty()) return 0;
    const auto after = std::upper_bound(beat_starts.begin(), beat_starts.end(), t);
    const std::size_t i = after == beat_starts.begin()
                              ? 0
                              : static_cast<std::size_t>(after - beat_starts.begin()) - 1;
    const double beat_end = i + 1 < beat_starts.size() ? beat_starts[i + 1] : end;
    const double len = beat_end - beat_starts[i];
    const double share = len > 0.0 ? (t - beat_starts[i]) / len : 0.0;
    return start[i] + std::llround(std::clamp(share, 0.0, 1.0) * static_cast<double>(length[i]));
  }
};

BeatTicks lay_out_beats(const std::vector<double>& beat_starts, double end) {
  BeatTicks beats;
  long long file_us = 0;  // where the file has come to
  long long tick = 0;
  for (std::size_t i = 0; i < beat_starts.size(); ++i) {
    const double beat_end = i + 1 < beat_starts.size() ? beat_starts[i + 1] : end;
    // Measured from where the file has come to, not from the beat's own start, so this beat makes
    // up for the rounding of those before it. The floor of 1 keeps the quarters and the tempo
    // above zero.
    const long long len_us = std::max(1LL, std::llround(beat_end * 1e6) - file_us);
    // Rounded up: a beat of 20 s needs 2 quarters of 10 000 000 microseconds each, since one
    // quarter can last 16 777 215 at most.
    const long long quarters = (len_us + kMaxMidiTempo - 1) / kMaxMidiTempo;
    const auto tempo = static_cast<std::uint32_t>(std::clamp<long long>(
        std::llround(static_cast<double>(len_us) / quarters), 1, kMaxMidiTempo));
    beats.start.push_back(tick);
    beats.length.push_back(quarters * kClickMidiDivision);
    beats.tempo.push_back(tempo);
    tick += quarters * kClickMidiDivision;
    // Adds what the file will really play, not len_us: 20 000 001 microseconds over 2 quarters
    // advance it by 20 000 002, and the next beat is made one shorter.
    file_us += quarters * tempo;
  }
  return beats;
}

}  // namespace

std::uint32_t tempo_for_interval(double seconds) {
  // Written as a negation so that NaN, for which every comparison is false, is caught too.
  if (!(seconds > 0.0)) return 500000;
  const double micros = std::trunc(seconds * 1'000'000.0);
  if (micros < 1.0) return 1;
  // Limited while still a double, because converting a value too large for 32 bits is undefined.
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
      // Each note lasts one full quarter, so the next tempo falls exactly on this note's off and
      // never changes the speed within a note.
      put_tempo(track, 0, tempo_for_interval(interval));
      put_event(track, 0, {0x90, kKey, kVelocity});
      put_event(track, kTapMidiDivision, {0x80, kKey, 0});
    }
  }
  put_event(track, 0, {0xFF, 0x2F, 0x00});
  return file_of({track}, kTapMidiDivision);
}

std::string click_midi_file(const std::vector<double>& beat_starts, double end,
                            const std::vector<MidiClickNote>& notes, int beats_per_bar) {
  const BeatTicks beats = lay_out_beats(beat_starts, end);
  const long long end_tick = beats.start.empty() ? 0 : beats.start.back() + beats.length.back();

  std::string tempo_track;
  // The numerator is a single byte, hence the limit of 255; the 2 is the denominator as a power of
  // two, a quarter.
  put_event(tempo_track, 0, {0xFF, 0x58, 0x04, std::clamp(beats_per_bar, 1, 255), 2, 24, 8});
  long long at = 0;
  for (std::size_t i = 0; i < beats.start.size(); ++i) {
    put_tempo(tempo_track, static_cast<std::uint32_t>(beats.start[i] - at), beats.tempo[i]);
    at = beats.start[i];
  }
  put_event(tempo_track, static_cast<std::uint32_t>(end_tick - at), {0xFF, 0x2F, 0x00});

  // Each note's on and off as ticks; an off at the tick of an on comes first.
  struct Event {
    long long tick;
    bool on;
    int channel;
    int note;
    int velocity;
  };
  std::vector<MidiClickNote> sorted = notes;
  // In order of on time, the next note met on a key is that key's next strike, which the
  // shortening below relies on.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const MidiClickNote& a, const MidiClickNote& b) { return a.on < b.on; });
  std::vector<Event> events;
  std::map<std::pair<int, int>, std::size_t> last_off;  // key on channel -> its latest off
  for (const MidiClickNote& n : sorted) {
    const int channel = std::clamp(n.channel, 0, 15);
    const int note = std::clamp(n.note, 0, 127);
    const long long on = beats.tick_of(beat_starts, end, n.on);
    const auto key = std::pair{channel, note};
    // The key strikes again: the note before it ends here at the latest.
    if (const auto it = last_off.find(key); it != last_off.end()) {
      // Taking the smaller tick can only shorten a note: one held to tick 1500 whose key strikes
      // again at 1440 now ends at 1440, while one that ended at 1200 is left alone.
      events[it->second].tick = std::min(events[it->second].tick, on);
    }
    events.push_back({on, true, channel, note, std::clamp(n.velocity, 1, 127)});
    events.push_back(
        {std::max(on, beats.tick_of(beat_starts, end, n.off)), false, channel, note, 0});
    // An index stays valid while events grows, which a pointer would not. The sort after the loop
    // makes it stale, so all shortening has to be done before that.
    last_off[key] = events.size() - 1;
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
  });
  std::string note_track;
  at = 0;
  for (const Event& e : events) {
    put_event(note_track, static_cast<std::uint32_t>(e.tick - at),
              {(e.on ? 0x90 : 0x80) | e.channel, e.note, e.velocity});
    at = e.tick;
  }
  // tick_of keeps the notes within the beats, so this track ends at the last beat's end, as the
  // tempo track does.
  put_event(note_track, static_cast<std::uint32_t>(std::max(0LL, end_tick - at)),
            {0xFF, 0x2F, 0x00});
  return file_of({tempo_track, note_track}, kClickMidiDivision);
}

}  // namespace movra
