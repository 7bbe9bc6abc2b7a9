// click_track_check --cpm C --shares a,b,... --cycles N [--subdivisions s,t,...]
//                   [--wav FILE] [--mid FILE]
// Checks a rendered click track against the times worked out here from the tempo and the
// beats' shares (every cycle sounding): in the WAV, every click's first sounding frame after
// silence must be round(time × rate); in the MIDI file, every note-on read through the tempo
// map must lie within one tick of its time. Prints the figures; exits 1 on a miss.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// An empty list gives an empty vector. An item that doesn't start with a number, such as the
// middle one in "1,,2", makes std::stod throw, and nothing here catches it.
std::vector<double> numbers(const std::string& list) {
  std::vector<double> values;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stod(item));
  return values;
}

// The zero and empty defaults mark an option as not given: main refuses to run without a tempo,
// shares and cycles, and an empty wav or mid skips that check.
struct Args {
  double cpm = 0.0;
  std::vector<double> shares;
  std::vector<double> subdivisions;
  int cycles = 0;
  std::string wav;
  std::string mid;
};

// Every tick's time, cycle after cycle.
std::vector<double> expected_times(const Args& a) {
  // Shares are relative, so only their ratio matters. With cpm 30, shares 3,2 and subdivisions 2,
  // a cycle lasts 2 s, the beats 1.2 s and 0.8 s, and the ticks fall at 0, 0.6 and 1.2 s; the next
  // cycle starts at 2 s.
  double total = 0.0;
  for (double s : a.shares) total += s;
  const double len = 60.0 / a.cpm;
  std::vector<double> times;
  for (int c = 0; c < a.cycles; ++c) {
    // Multiplying afresh for each cycle keeps the rounding errors of the added beats from piling
    // up over a long run.
    double start = c * len;
    for (std::size_t b = 0; b < a.shares.size(); ++b) {
      const double beat = len * a.shares[b] / total;
      // Beats beyond the end of the subdivision list get a single tick.
      const int subs = b < a.subdivisions.size() ? static_cast<int>(a.subdivisions[b]) : 1;
      for (int k = 0; k < std::max(1, subs); ++k) times.push_back(start + k * beat / subs);
      start += beat;
    }
  }
  return times;
}

bool check_wav(const Args& a, const std::vector<double>& times) {
  // libsndfile wants the format field zeroed before a file is opened for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(a.wav.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    std::printf("WAV %s: %s\n", a.wav.c_str(), sf_strerror(nullptr));
    return false;
  }
  // The buffer counts single samples, while sf_readf_int counts whole frames, hence the factor of
  // channels.
  std::vector<int> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_int(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<long long> onsets;
  // Starting with a long silence lets a click on frame 0 count as an onset.
  long long quiet = 1 << 20;
  // Only the first channel is looked at; dividing i by the channel count turns it back into a
  // frame number.
  for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels)) {
    const bool sounds = frames[i] != 0;
    // Zero samples inside a click, as at a crossing, must not start a new onset, so at least 64
    // silent frames have to come first.
    if (sounds && quiet >= 64) onsets.push_back(static_cast<long long>(i) / info.channels);
    quiet = sounds ? 0 : quiet + 1;
  }
  int exact = 0;
  long long worst = 0;
  // Onsets and times are paired by position, so one lost or extra click shifts every later pair
  // and inflates the largest miss.
  for (std::size_t i = 0; i < times.size() && i < onsets.size(); ++i) {
    const long long want = std::llround(times[i] * info.samplerate);
    const long long off = onsets[i] - want;
    if (off == 0) ++exact;
    worst = std::max(worst, std::llabs(off));
  }
  const double length = a.cycles * 60.0 / a.cpm;
  std::printf(
      "WAV %s: %d Hz, %lld frames (%lld for %.6f s), %zu onsets found, %zu expected, %d on "
      "their frame exactly, largest miss %lld frames\n",
      a.wav.c_str(), info.samplerate, static_cast<long long>(info.frames),
      std::llround(length * info.samplerate), length, onsets.size(), times.size(), exact, worst);
  // The loop ends with the shorter list, so the counts must be compared as well.
  return onsets.size() == times.size() && exact == static_cast<int>(times.size());
}

// Reads n bytes, at most 4, with the highest first: 07 A1 20 gives 500000. The caller must keep at
// + n within the string. The cast to unsigned char stops bytes from 0x80 up from being
// sign-extended into the higher bits.
std::uint32_t be(const std::string& s, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

bool check_mid(const Args& a, const std::vector<double>& times) {
  std::ifstream in(a.mid, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened leaves bytes empty and ends here too.
  if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) {
    std::printf("MIDI %s: no Standard MIDI File\n", a.mid.c_str());
    return false;
  }
  const int format = static_cast<int>(be(bytes, 8, 2));
  const int tracks = static_cast<int>(be(bytes, 10, 2));
  const int division = static_cast<int>(be(bytes, 12, 2));
  std::vector<std::pair<long long, std::uint32_t>> tempos;
  std::vector<long long> ons;
  std::size_t at = 14;
  for (int t = 0; t < tracks && at + 8 <= bytes.size(); ++t) {
    // A chunk is a 4-byte tag, a 4-byte length and then its data.
    const std::size_t end = at + 8 + be(bytes, at + 4, 4);
    at += 8;
    long long tick = 0;
    unsigned char running = 0;
    while (at < end) {
      std::uint32_t delta = 0;
      unsigned char b = 0;
      // Variable-length number: seven bits per byte, with the top bit set on all but the last. 81
      // 48 gives 1 × 128 + 72 = 200.
      do {
        b = static_cast<unsigned char>(bytes[at++]);
        delta = (delta << 7) | (b & 0x7F);
      } while (b & 0x80);
      tick += delta;
      unsigned char status = static_cast<unsigned char>(bytes[at]);
      // Without the top bit this byte is already data, and the event reuses the previous status,
      // so the position must not move.
      if (status & 0x80) {
        ++at;
      } else {
        status = running;
      }
      if (status == 0xFF) {
        const auto type = static_cast<unsigned char>(bytes[at++]);
        std::uint32_t len = 0;
        do {
          b = static_cast<unsigned char>(bytes[at++]);
          len = (len << 7) | (b & 0x7F);
        } while (b & 0x80);
        // The payload is the tempo in microseconds per quarter note.
        if (type == 0x51) tempos.emplace_back(tick, be(bytes, at, 3));
        at += len;
        continue;
      }
      running = status;
      const int kind = status & 0xF0;
      // Program change and channel pressure carry one data byte, the other channel messages two.
      const int data = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      // A note-on with velocity 0 is a note-off by convention and is not counted.
      if (kind == 0x90 && static_cast<unsigned char>(bytes[at + 1]) != 0) ons.push_back(tick);
      at += static_cast<std::size_t>(data);
    }
    at = end;
  }
  // Adds up the stretches between tempo changes, which must be in tick order because the walk
  // stops at the first one past the tick. At 480 ticks per quarter, with a change to 250000 at
  // tick 480, tick 960 lies at 0.5 + 0.25 = 0.75 s.
  const auto seconds_at = [&](long long tick) {
    double s = 0.0;
    long long from = 0;
    // The standard's default until the first tempo event, 120 quarters a minute.
    std::uint32_t tempo = 500000;
    for (const auto& [change, micros] : tempos) {
      if (change > tick) break;
      s += static_cast<double>(change - from) * tempo / division / 1e6;
      from = change;
      tempo = micros;
    }
    return s + static_cast<double>(tick - from) * tempo / division / 1e6;
  };
  int within = 0;
  double worst_us = 0.0;
  double worst_ticks = 0.0;
  for (std::size_t i = 0; i < times.size() && i < ons.size(); ++i) {
    const double got = seconds_at(ons[i]);
    // The tolerance is one tick at the tempo in force at this note, about 1.04 ms at 480 ticks per
    // quarter and 500000.
    const double tick_len = seconds_at(ons[i] + 1) - got;
    const double miss = std::abs(got - times[i]);
    worst_us = std::max(worst_us, miss * 1e6);
    worst_ticks = std::max(worst_ticks, miss / tick_len);
    if (miss <= tick_len) ++within;
  }
  std::printf(
      "MIDI %s: format %d, %d tracks, %d ticks per quarter, %zu tempo events, %zu note-ons, "
      "%zu expected, %d within one tick, largest miss %.3f us (%.3f ticks)\n",
      a.mid.c_str(), format, tracks, division, tempos.size(), ons.size(), times.size(), within,
      worst_us, worst_ticks);
  return ons.size() == times.size() && within == static_cast<int>(times.size());
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  // Options come in pairs with their values; an unknown pair is skipped, and so is a last argument
  // without a partner.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--cpm") {
      a.cpm = std::stod(value);
    } else if (option == "--shares") {
      a.shares = numbers(value);
    } else if (option == "--subdivisions") {
      a.subdivisions = numbers(value);
    } else if (option == "--cycles") {
      a.cycles = std::stoi(value);
    } else if (option == "--wav") {
      a.wav = value;
    } else if (option == "--mid") {
      a.mid = value;
    }
  }
  if (a.cpm <= 0.0 || a.shares.empty() || a.cycles <= 0 || (a.wav.empty() && a.mid.empty())) {
    std::fprintf(stderr,
                 "usage: click_track_check --cpm C --shares a,b,... --cycles N "
                 "[--subdivisions s,t,...] [--wav FILE] [--mid FILE]\n");
    return 2;
  }
  const std::vector<double> times = expected_times(a);
  bool ok = true;
  // The check stands left of && so that the MIDI figures are still printed after a WAV miss.
  if (!a.wav.empty()) ok = check_wav(a, times) && ok;
  if (!a.mid.empty()) ok = check_mid(a, times) && ok;
  return ok ? 0 : 1;
}
