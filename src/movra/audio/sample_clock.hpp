#pragma once
// Maps perf time onto an output stream's sample clock, for placing clicks on the sample.
//
// The mixing thread stamps every buffer it mixes with the perf time at entry and the stream
// frame it starts with. A woken thread can only come late, never early, so the earliest stamps
// tell where the stream really is: each quarter second keeps its earliest stamp (relative to
// the stated rate), and a line through the last 20 s of those gives the device's rate and
// position (the stream's first 0.3 s left out). A fit of a few seconds cannot tell the rate to
// a few ppm: it leans on the rate measured in an earlier run, and without one takes the
// median line while under 5 s; clicks wait (ready_at()) until the clock can keep them.
// Callbacks that come late, even for seconds on end, lie above that line and do not move it.
//
// Clicks are placed by a second clock, the placement clock, which runs smoothly from where it
// stood: its rate follows the line's rate by at most kMaxRateSlew per second (faster when far
// off), and it is pulled towards the line's position by at most kMaxPull, so consecutive
// clicks never move against each other by more than a small fraction of a frame. At the start
// of a run (snap()), and when more than a few milliseconds off, it takes the line as it is.
//
// The stream can only slip against perf time when the device ran dry. The line takes such a
// jump (counted, with its size) when the earliest stamps stay at a new level: for a quarter of
// a second after the last callback later than half the device buffer (the fit then starts
// afresh with the known rate or the rate it had, and a second later the clicks take the new
// line if the slip was taken a little off), or, where
// no such callback showed it (the server itself rendered from an empty buffer), when a line
// with a step fits the bins far better than a line alone and the step has held two seconds.
// The placement clock takes the jump at once, so clicks keep their moment. Single-threaded:
// owned by the mixing thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace movra::audio {

class SampleClock {
 public:
  static constexpr double kBinSeconds = 0.25;  // one kept stamp per bin
  static constexpr std::size_t kBins = 80;     // 20 s of bins in the fit
  // The placement clock's rate moves towards the line's by at most this share per second, and
  // its pull towards the line's position adds at most kMaxPull of rate.
  static constexpr double kMaxRateSlew = 20e-6;
  static constexpr double kMaxPull = 5e-6;
  // How long the earliest stamps after a callback later than half the device buffer are
  // watched before a jump is taken.
  static constexpr double kConfirmSeconds = 0.25;
  // A rate further off the stated one than this is no measurement of a working device.
  static constexpr double kMaxDevicePpm = 1000.0;
  // A rate is taken as measured once the fit rests on this many bins (10 s: a few ppm).
  static constexpr std::size_t kMeasuredBins = 40;
  // Seconds of fit before a young clock with no known rate can keep clicks.
  static constexpr double kReadySeconds = 5.0;
  static bool is_device_ppm(double ppm);

  // nominal_rate: the frames per second the stream was opened with; device_buffer_s: how much
  // audio the device holds beyond the mix buffer (a callback later than this may have let it
  // run dry); known_ppm: how far off its stated rate the device ran when last measured (a fit
  // over a few seconds of stamps cannot tell the rate to a few ppm; a device's clock hardly
  // changes between runs), leaned on until the fit spans some seconds.
  // device_clock: false for a driver that paces the stream by a timer of its own (SDL's dummy
  // and disk drivers): nothing is heard and no device can run dry, so the stream's moves are
  // followed without being counted as stalls, and clicks need not wait for the clock.
  SampleClock(double nominal_rate, double device_buffer_s,
              std::optional<double> known_ppm = std::nullopt, bool device_clock = true);

  // Mixing thread: the buffer of `frames` frames starting at stream frame `first_frame` is
  // being mixed at perf time `now` (seconds).
  void on_buffer(double now, std::int64_t first_frame, int frames);
  // Mixing thread: the placement clock takes the line's position and rate at the next buffer
  // (call it when no click is sounding, at the start of a run).
  void snap() { snap_ = true; }
  // Mixing thread, after the first on_buffer: the stream frame (fractional) at which perf time
  // t is placed.
  double frame_at(double t) const;
  // Mixing thread, after the first on_buffer: the perf time at which stream frame `frame` is
  // placed (the inverse of frame_at).
  double time_at(double frame) const;
  // The stream's start has settled and the line rests on a closed bin of stamps: frames are
  // placed where the device takes them, not where the start's burst put them.
  bool settled() const { return count_ > 0; }
  // The placement clock's frames per perf second.
  double rate() const { return p_rate_; }
  // The line's frames per perf second.
  double fitted_rate() const { return nominal_ * (1.0 - slope_); }
  // The line's rate off the stated rate in ppm, once it rests on kMeasuredBins of stamps and no
  // stall is being watched; none before.
  std::optional<double> measured_ppm() const;
  // Perf time from which clicks placed by this clock keep their spacing to a sample from the
  // first on: once the stream's start has settled and one bin is in, when the device's rate
  // was known; else once the fit spans kReadySeconds (a shorter fit cannot tell a device's
  // rate to the few tens of ppm that a sample in half a second is). None before the first
  // buffer.
  std::optional<double> ready_at() const;
  // The same, in seconds after the stream's first buffer, for a clock built with these.
  static double ready_after_start(std::optional<double> known_ppm, bool device_clock);
  // Times the device ran dry and the stream slipped against perf time, and the last slip.
  std::uint64_t stalls() const { return stalls_; }
  double last_stall_seconds() const { return last_stall_; }

 private:
  struct Bin {
    double t;  // perf time relative to the base
    double o;  // its offset: t less the frame's time at the stated rate
  };
  double offset_of(double t, std::int64_t frame) const;
  double line_offset(double t) const { return o_mean_ + slope_ * (t - t_mean_); }
  // The line's frame (relative to the base) at perf time t (relative to the base).
  double line_frame(double t) const { return nominal_ * (t - line_offset(t)); }
  void close_bin();
  void refit();
  void fit_least_squares();
  void fit_median_line();
  void watch_for_stall(double t, double o);
  void find_level_shift();
  void take_slip(double since, double slip);
  void restart_after_stall(double t, double slip);
  // The stream moved by `slip` seconds: the placement clock moves with it; a slip later (the
  // device ran dry) is counted as a stall.
  void move_with_stream(double slip);
  void follow_line(double t);

  double nominal_;
  double device_buffer_;
  double ready_after_start_;
  bool device_clock_;
  bool started_ = false;
  double t_base_ = 0.0;
  std::int64_t f_base_ = 0;

  // The bin being filled: its index and earliest stamp.
  std::int64_t bin_index_ = 0;
  Bin bin_{};
  bool bin_has_stamp_ = false;
  // Closed bins, oldest overwritten.
  std::array<Bin, kBins> bins_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  // The line: o = o_mean_ + slope_ * (t - t_mean_).
  double t_mean_ = 0.0;
  double o_mean_ = 0.0;
  double slope_ = 0.0;
  // The slope a young fit is pulled towards (the known rate, else 0: the stated rate; after a
  // stall the rate it had), and how hard (s²).
  double known_slope_ = 0.0;
  double known_weight_;
  double prior_slope_ = 0.0;
  double prior_weight_;

  // A callback later than half the device buffer: watched until kConfirmSeconds after it, or
  // after the last of several such.
  bool suspect_ = false;
  double suspect_since_ = 0.0;  // the first late callback of the watch
  double suspect_t_ = 0.0;      // the last
  double suspect_min_ = 0.0;    // earliest offset from the line since (plus a short catch-up)
  std::uint64_t stalls_ = 0;
  double last_stall_ = 0.0;

  // The placement clock: frame p_f_ at time p_t_ (relative to the base), running at p_rate_.
  bool snap_ = true;
  // After a stall, when the new fit has a second of bins: the placement clock takes the line if
  // the slip was taken a little off (the level after a stall takes a moment to settle).
  std::optional<double> settle_at_;
  double p_t_ = 0.0;
  double p_f_ = 0.0;
  double p_rate_;
};

}  // namespace movra::audio
