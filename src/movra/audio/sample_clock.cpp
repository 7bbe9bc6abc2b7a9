#include "movra/audio/sample_clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movra::audio {

namespace {

// The stream's start, whose stamps are left out of the fit.
constexpr double kSettleSeconds = 0.3;
// Weight of the stated rate in a young fit, in s²: a fit over a few seconds does not take its
// rate from a handful of bins alone.
constexpr double kPriorWeight = 0.01;
// After a stall the fit starts afresh, with the rate it had weighing as much as a few seconds
// of new bins.
constexpr double kPriorAfterStall = 4.0;
// A rate measured in an earlier run weighs as much as some 7 s of bins.
constexpr double kPriorKnown = 100.0;
// A bin further above the line than this (and than four times the bins' median distance from
// it) came late as a whole and is left out of the fit.
constexpr double kLateBin = 0.0003;
constexpr int kFitPasses = 4;
// A fit of fewer bins than this (5 s), and no rate from before a stall to lean on, takes the
// median line of bins at least kMedianPairSeconds apart.
constexpr std::size_t kYoungBins = 20;
constexpr double kMedianPairSeconds = 1.0;
// A young fit of this many bins (2 s) leaves its rate as the prior of the fit after a stall.
constexpr std::size_t kYoungPriorBins = 8;
// Bins far below the others (the device's buffer level was unsettled, the stream's start, a
// slip taken a little too large) are left out as well, beyond a wider band.
constexpr double kEarlyBins = 2.0;
// Callbacks come in a burst right after a stall; the first stamps after it are left to them.
constexpr double kCatchUpSeconds = 0.05;
// A watch that late callbacks keep renewing ends after this long all the same.
constexpr double kMaxWatchSeconds = 2.0;
// A level this far above the line after a suspected stall is a slip of the stream. Without a
// late callback, the bins after a slip must stand this far above those before it for
// kShiftMinBins bins (2 s) on end.
constexpr double kMinSlip = 0.0005;
constexpr double kMinShift = 0.001;
constexpr std::size_t kShiftMinBins = 8;
constexpr std::size_t kShiftMinBefore = 2;
constexpr double kShiftExplains = 0.25;  // the step leaves this share of the line's misfit
// A placement rate further than kFarRate off the line's moves towards it by its distance per
// kFarRateSeconds.
constexpr double kFarRate = 100e-6;
constexpr double kFarRateSeconds = 2.0;
// The placement clock closes a gap to the line's position over about this many seconds, and
// jumps to the line when the gap is larger than kMaxGapSeconds.
constexpr double kMaxGapSeconds = 0.003;
// A second after a stall the fit knows the new level; a slip taken further off is mended then.
constexpr double kSettleAfterStall = 1.0;
constexpr double kSettleGap = 0.0002;
constexpr double kPullSeconds = 20.0;

}  // namespace

SampleClock::SampleClock(double nominal_rate, double device_buffer_s,
                         std::optional<double> known_ppm, bool device_clock)
    : nominal_(nominal_rate),
      device_buffer_(device_buffer_s),
      ready_after_start_(ready_after_start(known_ppm, device_clock)),
      device_clock_(device_clock),
      known_weight_(kPriorWeight) {
  if (known_ppm && is_device_ppm(*known_ppm)) {
    known_slope_ = -*known_ppm * 1e-6;
    known_weight_ = kPriorKnown;
  }
  slope_ = prior_slope_ = known_slope_;
  prior_weight_ = known_weight_;
  p_rate_ = fitted_rate();
}

bool SampleClock::is_device_ppm(double ppm) {
  return std::isfinite(ppm) && std::abs(ppm) <= kMaxDevicePpm;
}

std::optional<double> SampleClock::measured_ppm() const {
  if (count_ < kMeasuredBins || suspect_) return std::nullopt;
  return (fitted_rate() / nominal_ - 1.0) * 1e6;
}

std::optional<double> SampleClock::ready_at() const {
  if (!started_) return std::nullopt;
  return t_base_ + ready_after_start_;
}

double SampleClock::ready_after_start(std::optional<double> known_ppm, bool device_clock) {
  if (!device_clock) return 0.0;
  const bool known = known_ppm && is_device_ppm(*known_ppm);
  return kSettleSeconds + (known ? kBinSeconds : kReadySeconds);
}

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
  if (t < kSettleSeconds) {
    // The stream's start fills the device's empty buffer in a burst: its stamps run far ahead
    // of every later one and would tilt the line for a whole window. Until it has settled the
    // clock runs at the stated rate through the latest stamp.
    t_mean_ = t;
    o_mean_ = o;
    snap_ = true;
    follow_line(t);
    return;
  }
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

double SampleClock::time_at(double frame) const {
  return t_base_ + p_t_ + (frame - static_cast<double>(f_base_) - p_f_) / p_rate_;
}

void SampleClock::close_bin() {
  bins_[next_] = bin_;
  next_ = (next_ + 1) % kBins;
  count_ = std::min(count_ + 1, kBins);
  refit();
  if (!suspect_) find_level_shift();
}

void SampleClock::refit() {
  fit_least_squares();
  if (count_ < kYoungBins && prior_weight_ <= kPriorWeight) fit_median_line();
}

void SampleClock::fit_median_line() {
  // A young line, with no rate of an earlier fit to lean on: one spell of lateness among a few
  // seconds of bins tilts a least-squares line by hundreds of ppm. The median of the slopes
  // between bins a second or more apart, and the median level along it, are not moved by it.
  std::array<double, kYoungBins*(kYoungBins - 1) / 2> slopes{};  // refit() calls it when young
  std::size_t n = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    for (std::size_t j = i + 1; j < count_; ++j) {
      const double dt = bins_[j].t - bins_[i].t;
      if (std::abs(dt) < kMedianPairSeconds) continue;
      slopes[n++] = (bins_[j].o - bins_[i].o) / dt;
    }
  }
  if (n < 3) return;
  const auto mid = slopes.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(slopes.begin(), mid, slopes.begin() + static_cast<std::ptrdiff_t>(n));
  slope_ = *mid;
  std::array<double, kBins> level{};
  for (std::size_t i = 0; i < count_; ++i) level[i] = bins_[i].o - slope_ * (bins_[i].t - t_mean_);
  const auto level_mid = level.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
  std::nth_element(level.begin(), level_mid, level.begin() + static_cast<std::ptrdiff_t>(count_));
  o_mean_ = *level_mid;
}

void SampleClock::fit_least_squares() {
  // Least squares of offset against time, pulled towards the stated rate (slope 0) while the
  // bins span little time. Bins come late, so those well above the bins' median distance from
  // the line are left out and the line fitted again, until none is left out; so are those far
  // below it.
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
    slope_ = (sxy + prior_weight_ * prior_slope_) / (sxx + prior_weight_);
    if (count_ < 4) return;

    std::array<double, kBins> residual{};
    for (std::size_t i = 0; i < count_; ++i) residual[i] = bins_[i].o - line_offset(bins_[i].t);
    const auto end = residual.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto middle = residual.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(residual.begin(), middle, end);
    const double median = *middle;
    for (auto it = residual.begin(); it != end; ++it) *it = std::abs(*it - median);
    std::nth_element(residual.begin(), middle, end);
    const double spread = std::max(kLateBin, 4.0 * *middle);
    bool changed = false;
    for (std::size_t i = 0; i < count_; ++i) {
      const double r = bins_[i].o - line_offset(bins_[i].t) - median;
      const bool keep = r <= spread && r >= -kEarlyBins * spread;
      changed = changed || keep != used[i];
      used[i] = keep;
    }
    if (!changed) return;
  }
}

void SampleClock::watch_for_stall(double t, double o) {
  // A callback late by half the device buffer may have let the device run dry: a new level is
  // looked for over the next half second.
  const double above = o - line_offset(t);
  if (!suspect_) {
    if (count_ == 0 || above <= device_buffer_ / 2) return;
    suspect_ = true;
    suspect_since_ = t;
    suspect_t_ = t;
    suspect_min_ = std::numeric_limits<double>::infinity();
  } else if (above - suspect_min_ > device_buffer_ / 2 && t < suspect_since_ + kMaxWatchSeconds) {
    // Late again while watched: the device may have run dry once more, and the level between
    // the two is none to keep. The new level is looked for after this one.
    suspect_t_ = t;
    suspect_min_ = std::numeric_limits<double>::infinity();
  }
  if (t >= suspect_t_ + kCatchUpSeconds) suspect_min_ = std::min(suspect_min_, above);
  if (t < suspect_t_ + kConfirmSeconds) return;
  suspect_ = false;
  if (suspect_min_ > kMinSlip) restart_after_stall(t, suspect_min_);
  // Otherwise the buffer covered it: the stream did not move.
}

void SampleClock::find_level_shift() {
  // A slip that no late callback showed (the server itself rendered from an empty buffer, or
  // the stream's first moments): the bins are explained far better by a line with a step up at
  // some bin than by a line alone, and the step has held for kShiftMinBins bins. A young line
  // tilts through such a step, so each split is fitted with its own line and step.
  const std::size_t n = count_;
  if (n < kShiftMinBefore + kShiftMinBins) return;
  std::array<double, kBins> t{};  // oldest first, centred
  std::array<double, kBins> o{};
  const std::size_t oldest = n < kBins ? 0 : next_;
  double t_mean = 0.0, o_mean = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Bin& bin = bins_[(oldest + k) % kBins];
    t[k] = bin.t;
    o[k] = bin.o;
    t_mean += bin.t;
    o_mean += bin.o;
  }
  t_mean /= static_cast<double>(n);
  o_mean /= static_cast<double>(n);
  double stt = 0.0, sto = 0.0, soo = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    t[k] -= t_mean;
    o[k] -= o_mean;
    stt += t[k] * t[k];
    sto += t[k] * o[k];
    soo += o[k] * o[k];
  }
  const double line_rss = soo - sto * sto / stt;
  // With u = 1 from the split on, centred: o = b t + s (u - mean u). Sums over the bins after
  // the split give the two-by-two normal equations of each split.
  double best_rss = line_rss;
  double best_step = 0.0;
  std::size_t best_split = 0;
  double t_after = 0.0, o_after = 0.0;
  for (std::size_t k = n; k-- > kShiftMinBefore;) {
    t_after += t[k];
    o_after += o[k];
    const std::size_t m = n - k;
    if (m < 2) continue;
    const double mu = static_cast<double>(m) / static_cast<double>(n);
    const double suu = static_cast<double>(m) * (1.0 - mu);  // sum of (u - mu)^2
    const double stu = t_after;                              // sum of t (u - mu), t centred
    const double sou = o_after;                              // sum of o (u - mu), o centred
    const double det = stt * suu - stu * stu;
    if (det <= 0.0) continue;
    const double slope = (sto * suu - sou * stu) / det;
    const double step = (stt * sou - stu * sto) / det;
    const double rss = soo - slope * sto - step * sou;
    if (rss < best_rss) {
      best_rss = rss;
      best_step = step;
      best_split = k;
    }
  }
  if (std::abs(best_step) > kMinShift && best_rss < kShiftExplains * line_rss &&
      n - best_split >= kShiftMinBins) {
    take_slip(t[best_split] + t_mean, best_step);
  }
}

void SampleClock::restart_after_stall(double t, double slip) {
  // The device ran dry: what its buffer level did before says little about what it does now.
  // The fit starts again from the new level, keeping the rate it had as its prior when it had
  // some seconds behind it. A young fit's rate is no better than the one it leaned on (the
  // known rate, or the rate before an earlier stall), which it keeps; with nothing to lean on,
  // a young median line of a few seconds is still better than the stated rate.
  const bool leaned = prior_weight_ > kPriorWeight;
  if (count_ >= kYoungBins || (!leaned && count_ >= kYoungPriorBins)) {
    prior_slope_ = slope_;
    prior_weight_ = std::max(kPriorAfterStall, known_weight_);
  }
  count_ = 0;
  next_ = 0;
  bin_has_stamp_ = false;
  o_mean_ += slip;
  move_with_stream(slip);
  settle_at_ = t + kSettleAfterStall;
}

void SampleClock::move_with_stream(double slip) {
  p_f_ -= slip * nominal_;  // clicks keep their moment
  if (slip > 0.0 && device_clock_) {
    ++stalls_;
    last_stall_ = slip;
  }
}

void SampleClock::take_slip(double since, double slip) {
  // Every frame from `since` on comes `slip` later. The bins from before move onto the new
  // level, so the line keeps its rate and its smoothing, and clicks keep their moment. A step
  // down (a slip taken too large, lateness that ended) is mended the same way but is no stall.
  for (std::size_t i = 0; i < count_; ++i) {
    if (bins_[i].t < since) bins_[i].o += slip;
  }
  if (bin_.t < since) bin_.o += slip;
  refit();
  move_with_stream(slip);
}

void SampleClock::follow_line(double t) {
  const double target = line_frame(t);
  const double dt = t - p_t_;
  p_f_ += p_rate_ * dt;
  p_t_ = t;
  // Asked to, or so far off the line that slewing would take minutes, or settling a stall:
  // take the line as it is.
  const bool settling = settle_at_ && t >= *settle_at_;
  if (settling) settle_at_.reset();
  const double gap = std::abs(target - p_f_);
  if (snap_ || gap > kMaxGapSeconds * nominal_ || (settling && gap > kSettleGap * nominal_)) {
    snap_ = false;
    p_f_ = target;
    p_rate_ = fitted_rate();
    return;
  }
  const double pull =
      std::clamp((target - p_f_) / kPullSeconds, -kMaxPull * nominal_, kMaxPull * nominal_);
  // A rate far off the line's (taken from a young line that a slip had tilted) is no steady
  // spacing worth keeping: it is mended within seconds; near it, the clock turns gently.
  const double off = fitted_rate() + pull - p_rate_;
  const double slew = std::abs(off) > kFarRate * nominal_ ? std::abs(off) / kFarRateSeconds
                                                          : kMaxRateSlew * nominal_;
  const double step = slew * dt;
  p_rate_ += std::clamp(off, -step, step);
}

}  // namespace movra::audio
