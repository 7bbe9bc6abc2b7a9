// Writes the program's click samples: <data>/click.wav and the accent/normal pairs in
// <data>/Metronomes. Every sound is synthesised here (decaying partials and noise bursts);
// 44.1 kHz, 16-bit, mono. Usage: gen_samples <data-folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A deterministic white-noise source (xorshift), so that every run writes the same bytes.
class Noise {
 public:
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_ = 0x9e3779b9u;
};

// A decaying sine partial: frequency in Hz, amplitude, decay time constant in seconds.
struct Partial {
  double freq;
  double amp;
  double tau;
};

// Sound of `seconds` length: the sum of the partials plus a noise burst (amplitude, decay time
// constant), scaled to `peak` (0..1) and faded out over its last millisecond.
std::vector<double> percussive(double seconds, const std::vector<Partial>& partials,
                               double noise_amp, double noise_tau, double peak) {
  const int n = static_cast<int>(seconds * kRate);
  std::vector<double> out(n);
  Noise noise;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double x = noise_amp * std::exp(-t / noise_tau) * noise.next();
    for (const auto& p : partials) {
      x += p.amp * std::exp(-t / p.tau) * std::sin(kTwoPi * p.freq * t);
    }
    out[i] = x;
  }
  const double scale = peak / std::ranges::max(out, {}, [](double v) { return std::abs(v); });
  const int fade = kRate / 1000;
  for (int i = 0; i < n; ++i) {
    out[i] *= std::abs(scale) * std::min(1.0, static_cast<double>(n - 1 - i) / fade);
  }
  return out;
}

// A sine tone of `seconds` with a 1 ms attack and a cosine release over its last 15 ms.
std::vector<double> beep(double seconds, double freq, double peak) {
  const int n = static_cast<int>(seconds * kRate);
  const int attack = kRate / 1000;
  const int release = kRate * 15 / 1000;
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    double env = std::min(1.0, static_cast<double>(i) / attack);
    if (i >= n - release) {
      env *= 0.5 * (1.0 + std::cos(std::numbers::pi * (i - (n - release)) / release));
    }
    out[i] = peak * env * std::sin(kTwoPi * freq * i / kRate);
  }
  return out;
}

void put_u32(std::ofstream& f, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::ofstream& f, std::uint16_t v) {
  f.put(static_cast<char>(v & 0xff));
  f.put(static_cast<char>(v >> 8));
}

// Writes samples in -1..1 as a mono 16-bit PCM WAV file; false when the file cannot be written.
bool write_wav(const std::filesystem::path& path, const std::vector<double>& samples) {
  std::ofstream f(path, std::ios::binary);
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  put_u32(f, 36 + data_bytes);
  f.write("WAVEfmt ", 8);
  put_u32(f, 16);         // fmt chunk size
  put_u16(f, 1);          // PCM
  put_u16(f, 1);          // mono
  put_u32(f, kRate);      // frames per second
  put_u32(f, kRate * 2);  // bytes per second
  put_u16(f, 2);          // bytes per frame
  put_u16(f, 16);         // bits per sample
  f.write("data", 4);
  put_u32(f, data_bytes);
  for (double s : samples) {
    const long v = std::lround(std::clamp(s, -1.0, 1.0) * 32767.0);
    put_u16(f, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen_samples <data-folder>\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::filesystem::path folder = data / "Metronomes";
  std::filesystem::create_directories(folder);

  struct Sample {
    std::filesystem::path path;
    std::function<std::vector<double>()> make;
  };
  // Accents are brighter and louder than the normal clicks of the same pair.
  const std::vector<Sample> samples = {
      {data / "click.wav",
       [] {
         return percussive(0.045, {{2500, 1.0, 0.006}, {1200, 0.5, 0.012}}, 0.3, 0.0015, 0.8);
       }},
      {folder / "Woodblock_hi.wav",
       [] {
         return percussive(0.05, {{1250, 1.0, 0.010}, {3000, 0.35, 0.004}}, 0.2, 0.001, 0.9);
       }},
      {folder / "Woodblock_lo.wav",
       [] {
         return percussive(0.05, {{900, 1.0, 0.012}, {2160, 0.3, 0.004}}, 0.15, 0.001, 0.6);
       }},
      {folder / "Cowbell_hi.wav",
       [] {
         return percussive(0.08, {{800, 1.0, 0.025}, {1150, 0.8, 0.02}, {2400, 0.3, 0.01}}, 0.1,
                           0.001, 0.85);
       }},
      {folder / "Cowbell_lo.wav",
       [] {
         return percussive(0.08, {{560, 1.0, 0.025}, {810, 0.8, 0.02}, {1680, 0.2, 0.01}}, 0.08,
                           0.001, 0.6);
       }},
      {folder / "Beep_hi.wav", [] { return beep(0.06, 1760, 0.8); }},
      {folder / "Beep_lo.wav", [] { return beep(0.06, 880, 0.55); }},
  };
  for (const auto& s : samples) {
    if (!write_wav(s.path, s.make())) {
      std::cerr << "cannot write " << s.path << "\n";
      return 1;
    }
    std::cout << s.path.string() << "\n";
  }
  return 0;
}
