#include "movra/audio/sample_clock.hpp"

#include <algorithm>
#include <cmath>

namespace movra::audio {

namespace {

// Weight of the stated rate in a new stream's fit, in s²: as much as about half a second of
// stamps, so that a young fit does not take its rate from a few noisy stamps.
constexpr double kPriorWeight = 1.0;
// Stamps over which a full window's fitted rate is smoothed (about 6 s of 256-frame buffers),
// and the relative difference from the fit beyond which it is not.
constexpr double kRateSmoothing = 1024.0;
constexpr double kRateBand = 30e-6;

}  // namespace

SampleClock::SampleClock(double nominal_rate) : prior_rate_(nominal_rate), rate_(nominal_rate) {}

void SampleClock::on_buffer(double now, std::int64_t first_frame, int frames) {
  max_step_ = static_cast<double>(frames);
  const bool started = count_ > 0;
  const double t = now - t_base_;
  const double predicted = f_mean_ + rate_ * (t - t_mean_);
  const double off = started ? static_cast<double>(first_frame - f_base_) - predicted : 0.0;
  recent_[recent_count_++ % kStepWindow] = {now, first_frame, off};
  if (!started) {
    start_fit();
    return;
  }
  if (std::abs(off) <= max_step_) {
    add(t, predicted + off);
    if (rate_held_ > 0) --rate_held_;
    refit();
  }
  follow_fit(t);
  if (recent_count_ < kStepWindow) return;
  std::array<double, kStepWindow> offs{};
  for (std::size_t i = 0; i < kStepWindow; ++i) offs[i] = recent_[i].off;
  const auto middle = offs.begin() + kStepWindow / 2;
  std::nth_element(offs.begin(), middle, offs.end());
  if (std::abs(*middle) > max_step_ / 2) {
    ++resyncs_;
    follow_jump(*middle);
  }
}

double SampleClock::frame_at(double t) const {
  return static_cast<double>(f_base_) + anchor_f_ + rate_ * (t - t_base_ - anchor_t_);
}

void SampleClock::start_fit() {
  count_ = 0;
  next_ = 0;
  const Stamp& first = recent_[(recent_count_ - 1) % kStepWindow];
  t_base_ = first.now;
  f_base_ = first.frame;
  add(0.0, 0.0);
  anchor_t_ = 0.0;
  anchor_f_ = 0.0;
  recent_count_ = 0;
  refit();
}

void SampleClock::follow_jump(double off) {
  // The stamps since the jump are those nearer to the median's level than to the line; the
  // jump is the mean offset of those within a buffer of their median (a catch-up burst after a
  // stall lies further out).
  std::array<double, kStepWindow> after{};
  std::size_t n = 0;
  double since = 0.0;
  for (std::size_t k = recent_count_ - kStepWindow; k < recent_count_; ++k) {
    const Stamp& stamp = recent_[k % kStepWindow];
    if (std::abs(stamp.off - off) >= std::abs(stamp.off)) continue;
    if (n == 0) since = stamp.now - t_base_;
    after[n++] = stamp.off;
  }
  const auto middle = after.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(after.begin(), middle, after.begin() + static_cast<std::ptrdiff_t>(n));
  const double level = *middle;
  double sum = 0.0;
  int near = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(after[i] - level) > max_step_) continue;
    sum += after[i];
    ++near;
  }
  const double jump = sum / near;
  // The stamps from before the jump move onto the new level: the line keeps its rate and the
  // long window's smoothing instead of starting again from a few noisy stamps.
  for (std::size_t i = 0; i < count_; ++i) {
    if (t_[i] < since) f_[i] += jump;
  }
  anchor_f_ += jump;  // the clock in use takes the jump with the line
  // The jump's size is known only to the stamps' jitter over the few since; while the fit
  // takes up that error a rate fitted over a quarter window or more (some 6 s) stays as it
  // was, so the line drifts by a fraction of a frame per second instead of tilting. A younger
  // fit (the stream's first seconds) still has its rate to learn.
  if (count_ >= kWindow / 4) rate_held_ = kWindow;
  recent_count_ = 0;
  refit();
}

void SampleClock::follow_fit(double t) {
  const double fitted = f_mean_ + rate_ * (t - t_mean_);
  const double held = anchor_f_ + rate_ * (t - anchor_t_);
  anchor_t_ = t;
  anchor_f_ = held + (fitted - held) / static_cast<double>(count_);
}

void SampleClock::add(double t, double f) {
  t_[next_] = t;
  f_[next_] = f;
  next_ = (next_ + 1) % kWindow;
  count_ = std::min(count_ + 1, kWindow);
}

void SampleClock::refit() {
  const auto n = static_cast<double>(count_);
  double t_sum = 0.0;
  double f_sum = 0.0;
  for (std::size_t i = 0; i < count_; ++i) {
    t_sum += t_[i];
    f_sum += f_[i];
  }
  t_mean_ = t_sum / n;
  f_mean_ = f_sum / n;
  if (rate_held_ > 0) return;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < count_; ++i) {
    const double dt = t_[i] - t_mean_;
    sxx += dt * dt;
    sxy += dt * (f_[i] - f_mean_);
  }
  // Once the window is full the rate follows the fit smoothly while the two agree within
  // kRateBand: the fit's slope sways with the stamps' jitter and tilts for a while after a small
  // jump of the stream, while a device's rate drifts slowly. A larger difference is a changed
  // device rate, and the fit's rate is taken as it is.
  const double fitted = (sxy + kPriorWeight * prior_rate_) / (sxx + kPriorWeight);
  const bool smooth = count_ == kWindow && std::abs(fitted - rate_) < rate_ * kRateBand;
  rate_ = smooth ? rate_ + (fitted - rate_) / kRateSmoothing : fitted;
}

}  // namespace movra::audio
