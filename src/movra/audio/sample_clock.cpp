#include "movra/audio/sample_clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movra::audio {

namespace {

// Weight of the stated rate in a young fit, in s²: a fit over a few seconds does not take its
// rate from a handful of bins alone.
constexpr double kPriorWeight = 0.01;
// A bin further above the line than this (and than four times the bins' median distance from
// it) came late as a whole and is left out of the fit.
constexpr double kLateBin = 0.0003;
constexpr int kFitPasses = 4;
// Callbacks come in a burst right after a stall; the first stamps after it are left to them.
constexpr double kCatchUpSeconds = 0.05;
// A level this far above the line after a suspected stall is a slip of the stream; shown by
// small lateness alone, a slip must be larger, and the line must have some seconds behind it.
constexpr double kMinSlip = 0.0005;
constexpr double kMinSlowSlip = 0.002;
constexpr std::size_t kSlowMinBins = 8;
// The placement clock closes a gap to the line's position over about this many seconds.
constexpr double kPullSeconds = 20.0;

}  // namespace

SampleClock::SampleClock(double nominal_rate, double device_buffer_s)
    : nominal_(nominal_rate), device_buffer_(device_buffer_s), p_rate_(nominal_rate) {}

double SampleClock::offset_of(double t, std::int64_t frame) const {
  return t - static_cast<double>(frame - f_base_) / nominal_;
}

void SampleClock::on_buffer(double now, std::int64_t first_frame, int /*frames*/) {
  if (!started_) {
    started_ = true;
    t_base_ = now;
    f_base_ = first_frame;
  }
  const double t = now - t_base_;
  const double o = offset_of(t, first_frame);
  const auto index = static_cast<std::int64_t>(std::floor(t / kBinSeconds));
  if (index != bin_index_ && bin_has_stamp_) {
    close_bin();
    bin_has_stamp_ = false;
  }
  bin_index_ = index;
  if (!bin_has_stamp_ || o < bin_.o) {
    bin_ = {t, o};
    bin_has_stamp_ = true;
  }
  if (count_ == 0) {  // no bin closed yet: the earliest stamp so far at the stated rate
    t_mean_ = bin_.t;
    o_mean_ = bin_.o;
  }
  watch_for_stall(t, o);
  follow_line(t);
}

double SampleClock::frame_at(double t) const {
  return static_cast<double>(f_base_) + p_f_ + p_rate_ * (t - t_base_ - p_t_);
}

void SampleClock::close_bin() {
  bins_[next_] = bin_;
  next_ = (next_ + 1) % kBins;
  count_ = std::min(count_ + 1, kBins);
  refit();
}

void SampleClock::refit() {
  // Least squares of offset against time, pulled towards the stated rate (slope 0) while the
  // bins span little time. Bins only ever come late, so those well above the bins' median
  // distance from the line are left out and the line fitted again, until none is left out.
  std::array<bool, kBins> used{};
  std::fill_n(used.begin(), count_, true);
  for (int pass = 0; pass < kFitPasses; ++pass) {
    double n = 0.0, t_sum = 0.0, o_sum = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!used[i]) continue;
      n += 1.0;
      t_sum += bins_[i].t;
      o_sum += bins_[i].o;
    }
    t_mean_ = t_sum / n;
    o_mean_ = o_sum / n;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!used[i]) continue;
      const double dt = bins_[i].t - t_mean_;
      sxx += dt * dt;
      sxy += dt * (bins_[i].o - o_mean_);
    }
    slope_ = sxy / (sxx + kPriorWeight);
    if (count_ < 4) return;

    std::array<double, kBins> residual{};
    for (std::size_t i = 0; i < count_; ++i) residual[i] = bins_[i].o - line_offset(bins_[i].t);
    const auto end = residual.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto middle = residual.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(residual.begin(), middle, end);
    const double median = *middle;
    for (auto it = residual.begin(); it != end; ++it) *it = std::abs(*it - median);
    std::nth_element(residual.begin(), middle, end);
    const double limit = median + std::max(kLateBin, 4.0 * *middle);
    bool changed = false;
    for (std::size_t i = 0; i < count_; ++i) {
      const bool keep = bins_[i].o - line_offset(bins_[i].t) <= limit;
      changed = changed || keep != used[i];
      used[i] = keep;
    }
    if (!changed) return;
  }
}

void SampleClock::watch_for_stall(double t, double o) {
  const double above = o - line_offset(t);
  // A callback late by half the device buffer may have let the device run dry: a new level is
  // looked for over the next half second. A smaller lateness can hide a slip too (the server
  // itself was late and rendered from an empty buffer), but lateness of the mixing thread looks
  // the same for a while: a slip shown only by such stamps must hold for kSlowConfirmSeconds.
  const bool big = count_ > 0 && above > device_buffer_ / 2;
  if (big && !(suspect_ && suspect_fast_)) {
    suspect_ = true;
    suspect_fast_ = true;
    suspect_t_ = t;
    suspect_min_ = std::numeric_limits<double>::infinity();
  } else if (!suspect_) {
    if (count_ < kSlowMinBins || above <= kMinSlowSlip) return;
    suspect_ = true;
    suspect_fast_ = false;
    suspect_t_ = t;
    suspect_min_ = std::numeric_limits<double>::infinity();
  }
  if (t >= suspect_t_ + kCatchUpSeconds) suspect_min_ = std::min(suspect_min_, above);
  if (t < suspect_t_ + (suspect_fast_ ? kConfirmSeconds : kSlowConfirmSeconds)) return;
  suspect_ = false;
  // The buffer covered it, or the new level is within what a young line may be off by: the
  // stream did not move.
  if (!(suspect_min_ > (suspect_fast_ ? kMinSlip : kMinSlowSlip))) return;

  // The stream slipped: every frame now comes suspect_min_ later. The bins from before move
  // onto the new level, so the line keeps its rate and its smoothing.
  const double slip = suspect_min_;
  for (std::size_t i = 0; i < count_; ++i) {
    if (bins_[i].t < suspect_t_) bins_[i].o += slip;
  }
  if (bin_.t < suspect_t_) bin_.o += slip;
  refit();
  p_f_ -= slip * nominal_;  // clicks keep their moment
  ++stalls_;
  last_stall_ = slip;
}

void SampleClock::follow_line(double t) {
  const double target = line_frame(t);
  if (snap_) {
    snap_ = false;
    p_t_ = t;
    p_f_ = target;
    p_rate_ = fitted_rate();
    return;
  }
  const double dt = t - p_t_;
  p_f_ += p_rate_ * dt;
  p_t_ = t;
  const double pull =
      std::clamp((target - p_f_) / kPullSeconds, -kMaxPull * nominal_, kMaxPull * nominal_);
  const double step = kMaxRateSlew * nominal_ * dt;
  p_rate_ += std::clamp(fitted_rate() + pull - p_rate_, -step, step);
}

}  // namespace movra::audio
