/*
 * Captures a PulseAudio stream on a background thread and then works out which clock time belongs
 * to each sample count. The thread appends to left_ and stamps_ without a lock, so stop() joins it
 * before fit() reads the stamps. The line that fit() finds stays in rate_ and t_at_zero_.
 */
#include "timed_recorder.hpp"

#include <pulse/error.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "movra/rt/clock.hpp"

namespace movra::bench {

namespace {

constexpr int kReadFrames = 64;
constexpr double kBinSeconds = 0.25;

}  // namespace

bool TimedRecorder::start(const std::string& source) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // In bytes: 64 frames of two 16-bit channels make 256, the size of one read in run().
  attr.fragsize = kReadFrames * 4;
  int error = 0;
  stream_ = pa_simple_new(nullptr, "movra-bench", PA_STREAM_RECORD, source.c_str(), "timing", &spec,
                          nullptr, &attr, &error);
  if (stream_ == nullptr) return false;
  left_.reserve(static_cast<std::size_t>(kRate) * 200);
  // Room for 200 seconds, 689 stamps each, so that the reading thread need not reallocate in that
  // time.
  stamps_.reserve(static_cast<std::size_t>(kRate / kReadFrames) * 200);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void TimedRecorder::run() {
  std::array<std::int16_t, 2 * kReadFrames> buffer{};
  std::int64_t samples = 0;
  while (!stopping_.load(std::memory_order_relaxed)) {
    int error = 0;
    // Blocks until the buffer is full, so a stop request is noticed only between reads. An error
    // ends the thread but keeps what was recorded.
    if (pa_simple_read(stream_, buffer.data(), sizeof buffer, &error) < 0) break;
    const double now = perf_now();
    for (int f = 0; f < kReadFrames; ++f) left_.push_back(buffer[static_cast<std::size_t>(2 * f)]);
    samples += kReadFrames;
    stamps_.push_back({samples, now});
  }
}

void TimedRecorder::stop() {
  if (stream_ == nullptr) return;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  pa_simple_free(stream_);
  stream_ = nullptr;
  fit();
}

void TimedRecorder::fit() {
  // The earliest stamp of each bin, as offset from the stated rate; then least squares.
  struct Point {
    double s, o;
  };
  std::vector<Point> points;
  double bin_end = -1.0;
  for (const Stamp& st : stamps_) {
    const double s = static_cast<double>(st.samples);
    const double o = st.now - s / kRate;
    // A bin opens at its first stamp: one at 10.00 takes stamps up to 10.25, and the smallest
    // offset among them wins.
    if (st.now > bin_end) {
      points.push_back({s, o});
      bin_end = st.now + kBinSeconds;
    } else if (o < points.back().o) {
      points.back() = {s, o};
    }
  }
  // With fewer than two points the earlier rate and offset stay. Sample counts strictly increase,
  // so two points make sxx positive.
  if (points.size() < 2) return;
  double s_mean = 0.0, o_mean = 0.0;
  for (const Point& p : points) {
    s_mean += p.s;
    o_mean += p.o;
  }
  s_mean /= static_cast<double>(points.size());
  o_mean /= static_cast<double>(points.size());
  double sxx = 0.0, sxy = 0.0;
  for (const Point& p : points) {
    sxx += (p.s - s_mean) * (p.s - s_mean);
    sxy += (p.s - s_mean) * (p.o - o_mean);
  }
  const double slope = sxy / sxx;  // seconds of offset per sample
  // time(s) = s / kRate + o(s) = s * (1/kRate + slope) + (o_mean - slope * s_mean)
  rate_ = 1.0 / (1.0 / kRate + slope);
  t_at_zero_ = o_mean - slope * s_mean;
}

}  // namespace movra::bench
