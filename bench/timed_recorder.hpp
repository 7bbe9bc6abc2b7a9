#pragma once
// Records a PulseAudio source (the private null sink's monitor) in this process and puts every
// recorded sample on the perf clock: each read is stamped with the perf time it returned, and
// since a read can only return after its samples were rendered, the earliest stamps give the
// moment each sample was rendered (a line through the earliest stamp of every quarter second).

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace movra::bench {

class TimedRecorder {
 public:
  static constexpr int kRate = 44100;

  TimedRecorder() = default;
  TimedRecorder(const TimedRecorder&) = delete;
  TimedRecorder& operator=(const TimedRecorder&) = delete;
  ~TimedRecorder() { stop(); }

  // Starts recording `source` (s16 stereo, 44.1 kHz, reads of 64 frames); false when the
  // server cannot be reached (PULSE_SERVER points at it).
  bool start(const std::string& source);
  // Ends the recording and fits the sample-to-perf-time line.
  void stop();
  // The left channel of everything recorded.
  const std::vector<std::int16_t>& left() const { return left_; }
  // After stop(): the perf time at which recorded sample s was rendered.
  double time_of(double sample) const { return t_at_zero_ + sample / rate_; }
  // After stop(): the recording's samples per perf second.
  double rate() const { return rate_; }

 private:
  struct Stamp {
    std::int64_t samples;  // recorded so far
    double now;            // perf time the read returned
  };
  void run();
  void fit();

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::vector<std::int16_t> left_;
  std::vector<Stamp> stamps_;
  double t_at_zero_ = 0.0;
  double rate_ = kRate;
};

}  // namespace movra::bench
