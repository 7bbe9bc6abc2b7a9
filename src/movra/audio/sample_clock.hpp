#pragma once
// Maps perf time onto an output stream's sample clock. The mixing thread stamps every buffer
// it mixes with the perf time at entry and the stream frame it starts with; a least-squares
// line through the recent stamps, pulled towards the stream's stated rate while it has few
// stamps, gives the rate and the position of the stream. The long window averages away the
// jitter of the callbacks (several milliseconds on a loaded machine). The clock in use runs
// at the fitted rate from where it stood at the last buffer and moves towards the line's
// position by a share of the gap at each buffer (one in as many stamps as the fit holds): a
// new rate turns the clock at the present moment, not about the middle of the window, and the
// line's position, which shifts as stamps enter and leave the window or after a misjudged
// jump, reaches the clicks as a slow drift. So the clock is steady to a fraction of a frame
// from one click to the next. Single-threaded: owned by the mixing thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace movra::audio {

class SampleClock {
 public:
  // Stamps in the fit: about 24 s of 256-frame buffers at 44.1 kHz.
  static constexpr std::size_t kWindow = 4096;
  // Recent stamps whose median must be off the line by half a buffer before the line follows
  // a jump of the stream (about 0.19 s of 256-frame buffers).
  static constexpr std::size_t kStepWindow = 32;

  // nominal_rate: the frames per second the stream was opened with (the fit's starting rate).
  explicit SampleClock(double nominal_rate);

  // Mixing thread: the buffer of `frames` frames starting at stream frame `first_frame` is
  // being mixed at perf time `now` (seconds). A stamp off the line by more than one buffer is
  // left out of the fit: a late callback, and the ones that catch up after it, do not move the
  // line. When the median of the last kStepWindow stamps is off by more than half a buffer,
  // the stream has jumped (a device underrun): the stamps from before the jump are moved by
  // its size, so the line takes the jump at once and keeps its smoothing; a rate fitted over a
  // quarter window or more is kept for the next window (the stream's clock did not change).
  // Once the window is full, the fitted rate is smoothed over some 6 s while it stays within
  // 30 ppm of the rate in use.
  void on_buffer(double now, std::int64_t first_frame, int frames);
  // Mixing thread, after the first on_buffer: the stream frame (fractional) of perf time t.
  double frame_at(double t) const;
  // Frames per perf second, as fitted.
  double rate() const { return rate_; }
  // Times the line followed a confirmed jump of the stream against perf time.
  std::uint64_t resyncs() const { return resyncs_; }

 private:
  struct Stamp {
    double now;
    std::int64_t frame;
    double off;  // frames off the line when it came
  };
  // Starts the fit at the newest stamp (the stream's first).
  void start_fit();
  // The stream jumped by about `off` frames: moves the stamps from before the jump by the
  // jump's mean size.
  void follow_jump(double off);
  // Moves the clock in use at perf time t (relative to the base) towards the fitted line.
  void follow_fit(double t);
  void add(double t, double f);
  void refit();

  double prior_rate_;      // the stated rate, weighed in while the fit is young
  double max_step_ = 0.0;  // frames: one buffer
  // Stamps relative to the base (the first stamp of the current fit), oldest overwritten.
  std::array<double, kWindow> t_{};
  std::array<double, kWindow> f_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  double t_base_ = 0.0;
  std::int64_t f_base_ = 0;
  // The fitted line: f = f_mean_ + rate_ * (t - t_mean_), relative to the base.
  double t_mean_ = 0.0;
  double f_mean_ = 0.0;
  double rate_;
  std::size_t rate_held_ = 0;  // stamps still to come before the rate is fitted again
  // The last kStepWindow stamps, oldest overwritten; counted since the fit started.
  std::array<Stamp, kStepWindow> recent_{};
  std::size_t recent_count_ = 0;
  std::uint64_t resyncs_ = 0;
  // The clock in use passes through this point (relative to the base) at rate_.
  double anchor_t_ = 0.0;
  double anchor_f_ = 0.0;
};

}  // namespace movra::audio
