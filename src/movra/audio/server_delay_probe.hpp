#pragma once
// How long PulseAudio takes to play what the mixing thread hands it: asked of the server itself.
//
// The program's own sink input (the one whose application.process.id is this process; streams
// of other processes on the same sink have other delays) tells how much audio waits in the
// server and in the sink: the last frame written is heard that long after the answer. Paired
// with where the sample clock places that frame (ClickScheduler::mix_point), this gives the
// stream's delay from a frame's place on the clock to its being heard. One answer is off by the
// time the question took and by a buffer written while it was asked, and the server's count
// lags in steps; the upper quartile of the quickest answers over a short window is not. A run
// holds the delay it started with (a delay that moved with every answer would move the clicks
// with it); outside a run the delay is measured again window after window, against a clock that
// sits on its fitted line, so a run begins with a delay measured against the clock it places its
// clicks by.
//
// The probe runs a thread of its own (the only one that calls libpulse here) from construction
// to destruction; it asks only while the driver is PulseAudio's.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>

namespace movra::audio {

class ClickScheduler;

// One answer: how long after it the last frame written is heard, the clock time of that frame,
// and the perf times at which the question left and the answer came.
struct DelaySample {
  double latency;     // seconds
  double frame_time;  // perf time
  double asked_at;    // perf time
  double answered_at;
};

// The stream's delay from a window of answers: the upper quartile of the quicker half
// (each answer's delay taken at the middle of its round trip); none while fewer than
// kMinSamples.
std::optional<double> steady_delay(std::span<const DelaySample> samples);

class ServerDelayProbe {
 public:
  static constexpr std::size_t kMinSamples = 8;
  static constexpr std::size_t kWindow = 48;  // answers per measurement

  // Starts asking for the streams of `clicks`; nothing is asked of a server that cannot be
  // reached (the probe then stays silent).
  explicit ServerDelayProbe(const ClickScheduler& clicks);
  ~ServerDelayProbe();
  ServerDelayProbe(const ServerDelayProbe&) = delete;
  ServerDelayProbe& operator=(const ServerDelayProbe&) = delete;

  // Any thread: the latest delay measured for stream number `stream` (MixPoint::stream), once
  // its first window is in; none before.
  std::optional<double> delay_of(std::uint64_t stream) const;
  // Any thread: counts the measurements so far (a new one, same stream or not, adds one).
  std::uint64_t measurements() const { return measurements_.load(std::memory_order_acquire); }

 private:
  void run();
  // Sleeps for `seconds`, or until the probe is told to stop.
  void pause(double seconds) const;

  const ClickScheduler& clicks_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> measured_stream_{0};
  std::atomic<double> measured_delay_{0.0};
  std::atomic<std::uint64_t> measurements_{0};
  std::thread thread_;
};

}  // namespace movra::audio
