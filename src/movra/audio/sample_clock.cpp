#include "movra/audio/sample_clock.hpp"

#include <algorithm>
#include <cmath>

namespace movra::audio {

namespace {

// Weight of the stated rate in a new stream's fit, in s²: as much as about half a second of
// stamps, so that a young fit does not take its rate from a few noisy stamps.
constexpr double kPriorWeight = 1.0;

}  // namespace

SampleClock::SampleClock(double nominal_rate)
    : prior_rate_(nominal_rate), prior_weight_(kPriorWeight), rate_(nominal_rate) {}

void SampleClock::on_buffer(double now, std::int64_t first_frame, int frames) {
  max_step_ = static_cast<double>(frames);
  const bool started = count_ > 0;
  const double t = now - t_base_;
  const double predicted = f_mean_ + rate_ * (t - t_mean_);
  const double off = started ? static_cast<double>(first_frame - f_base_) - predicted : 0.0;
  recent_[recent_count_++ % kStepWindow] = {now, first_frame, off};
  if (!started) {
    restart(0.0);
    return;
  }
  if (std::abs(off) <= max_step_) {
    add(t, predicted + off);
    refit();
  }
  if (recent_count_ < kStepWindow) return;
  std::array<double, kStepWindow> offs{};
  for (std::size_t i = 0; i < kStepWindow; ++i) offs[i] = recent_[i].off;
  const auto middle = offs.begin() + kStepWindow / 2;
  std::nth_element(offs.begin(), middle, offs.end());
  if (std::abs(*middle) > max_step_ / 2) {
    prior_rate_ = rate_;
    prior_weight_ = std::max(prior_weight_, t_spread_);
    ++resyncs_;
    restart(*middle);
  }
}

double SampleClock::frame_at(double t) const {
  return static_cast<double>(f_base_) + f_mean_ + rate_ * (t - t_base_ - t_mean_);
}

void SampleClock::restart(double off) {
  const std::size_t n = std::min(recent_count_, kStepWindow);
  count_ = 0;
  next_ = 0;
  bool based = false;
  for (std::size_t k = recent_count_ - n; k < recent_count_; ++k) {
    const Stamp& stamp = recent_[k % kStepWindow];
    if (n > 1 && std::abs(stamp.off - off) > max_step_ / 2) continue;
    if (!based) {
      t_base_ = stamp.now;
      f_base_ = stamp.frame;
      based = true;
    }
    add(stamp.now - t_base_, static_cast<double>(stamp.frame - f_base_));
  }
  recent_count_ = 0;
  refit();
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
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < count_; ++i) {
    const double dt = t_[i] - t_mean_;
    sxx += dt * dt;
    sxy += dt * (f_[i] - f_mean_);
  }
  t_spread_ = sxx;
  rate_ = (sxy + prior_weight_ * prior_rate_) / (sxx + prior_weight_);
}

}  // namespace movra::audio
