// clock_replay <capture-dir> [spacing-s ...]: replays a capture of clock_capture through the
// program's SampleClock and scores clicks placed at perf times `spacing` apart (default 0.6
// and 0.13 s) as the audible benchmark does: the error of their heard spacing in device samples,
// leaving out intervals with a click from 0.3 s before to 0.1 s after a device step (a gap in
// the recorded impulses). The same capture gives the same figures, so rules can be compared.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movra/audio/sample_clock.hpp"

namespace {

constexpr double kRate = 44100.0;
constexpr std::int64_t kImpulseFrames = 4410;  // as clock_capture writes them
constexpr std::int64_t kLatency = 512;         // the scheduler's output latency in frames
constexpr double kDeviceBuffer = 0.030;        // what the program asks of PulseAudio

struct Stamp {
  double now;
  std::int64_t frame;
  int frames;
};

struct Impulse {
  std::int64_t frame;      // stream frame
  std::int64_t recording;  // sample of the recording where it was heard
};

// The impulses in the recording (left channel of s16 stereo), numbered by their stream frame;
// a gap of silence (underrun) between two of them still counts as one step of the stream.
std::vector<Impulse> read_impulses(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Impulse> impulses;
  std::int64_t k = 0;
  for (std::size_t i = 0; i + 3 < raw.size(); i += 4) {
    const auto left = static_cast<std::int16_t>(static_cast<unsigned char>(raw[i]) |
                                                (static_cast<unsigned char>(raw[i + 1]) << 8));
    if (left < 20000) continue;
    const auto at = static_cast<std::int64_t>(i / 4);
    if (!impulses.empty()) {
      const double periods = static_cast<double>(at - impulses.back().recording) / kImpulseFrames;
      k += std::max<std::int64_t>(1, std::llround(periods));
    }
    impulses.push_back({k * kImpulseFrames, at});
  }
  return impulses;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: clock_replay <capture-dir> [spacing-s ...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<double> spacings;
  for (int i = 2; i < argc; ++i) spacings.push_back(std::atof(argv[i]));
  if (spacings.empty()) spacings = {0.6, 0.13};

  std::vector<Stamp> stamps;
  {
    std::ifstream in(dir + "/stamps.txt");
    Stamp s{};
    while (in >> s.now >> s.frame >> s.frames) stamps.push_back(s);
  }
  const std::vector<Impulse> impulses = read_impulses(dir + "/rec.raw");
  if (stamps.size() < 100 || impulses.size() < 3) {
    std::fprintf(stderr, "no capture in %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::int64_t> steps;  // stream frames after which the device inserted silence
  for (std::size_t j = 1; j < impulses.size(); ++j) {
    if (impulses[j].recording - impulses[j - 1].recording !=
        impulses[j].frame - impulses[j - 1].frame) {
      steps.push_back(impulses[j - 1].frame);
    }
  }
  // Recording sample of stream frame f, or -1 outside the impulses.
  const auto heard = [&](double f) {
    const auto after = std::upper_bound(impulses.begin(), impulses.end(), f,
                                        [](double v, const Impulse& p) { return v < p.frame; });
    if (after == impulses.begin() || after == impulses.end()) return -1.0;
    const Impulse& before = *(after - 1);
    return static_cast<double>(before.recording) + (f - static_cast<double>(before.frame));
  };

  for (double spacing : spacings) {
    struct Click {
      double t, frame, heard;
      std::uint64_t jumps;
    };
    std::vector<Click> clicks;
    movra::audio::SampleClock clock(kRate, kDeviceBuffer);
    bool first = true;
    std::size_t next = 0;
    for (double t = stamps.front().now + 10.0; t < stamps.back().now - 1.0; t += spacing) {
      for (; next < stamps.size() && stamps[next].now < t; ++next) {
        clock.on_buffer(stamps[next].now, stamps[next].frame, stamps[next].frames);
      }
      if (first) {  // the run starts: the placement clock takes the line as it is
        clock.snap();
        clock.on_buffer(stamps[next - 1].now, stamps[next - 1].frame, stamps[next - 1].frames);
        first = false;
      }
      const double f = std::round(clock.frame_at(t)) + kLatency;
      clicks.push_back({t, f, heard(f), clock.stalls()});
    }
    const auto clear = [&](std::size_t i) {
      if (clicks[i].heard < 0 || clicks[i - 1].heard < 0) return false;
      return std::none_of(steps.begin(), steps.end(), [&](std::int64_t s) {
        const auto at = static_cast<double>(s);
        return at >= clicks[i - 1].frame - 0.3 * kRate && at <= clicks[i].frame + 0.1 * kRate;
      });
    };
    double frames = 0.0, seconds = 0.0;
    for (std::size_t i = 1; i < clicks.size(); ++i) {
      if (!clear(i)) continue;
      frames += clicks[i].heard - clicks[i - 1].heard;
      seconds += clicks[i].t - clicks[i - 1].t;
    }
    const double rate = frames / seconds;
    double squares = 0.0, worst = 0.0;
    int n = 0;
    for (std::size_t i = 1; i < clicks.size(); ++i) {
      if (!clear(i)) continue;
      const double e =
          clicks[i].heard - clicks[i - 1].heard - (clicks[i].t - clicks[i - 1].t) * rate;
      squares += e * e;
      worst = std::max(worst, std::abs(e));
      ++n;
    }
    std::printf(
        "%s, clicks %.2f s apart: %d clear intervals, sd %.2f max %.2f samples; device steps %zu, "
        "clock jumps %llu, device %+.0f ppm\n",
        dir.c_str(), spacing, n, std::sqrt(squares / n), worst, steps.size(),
        static_cast<unsigned long long>(clock.stalls()), (rate / kRate - 1.0) * 1e6);
  }
  return 0;
}
