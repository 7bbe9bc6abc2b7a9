#pragma once
// Clicks started at the stream frame of their moment. The transport thread hands each click
// over with its target perf time; the mixing thread stamps its buffers into a SampleClock and
// starts every click at the frame of its target plus one constant output latency, at any
// offset inside a buffer, continuing it in the following buffers until its sample ends.
// Neither side allocates, locks or does I/O.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "movra/audio/sample_clock.hpp"
#include "movra/rt/spsc_ring.hpp"
#include "movra/rt/try_slot.hpp"

namespace movra::audio {

// Loudest volume step, as the mixer counts volume (0..128).
constexpr int kMaxVolumeStep = 128;

// The part of a sound the mixing thread reads while one of its clicks is pending or sounding.
// Owned by the sound; it must stay alive while in_flight is above 0.
struct VoiceSource {
  // Clicks handed over and not yet finished; the mixing thread's last touch is the decrement.
  std::atomic<int> in_flight{0};
  // Set by the owner before it goes: the mixing thread drops this source's clicks.
  std::atomic<bool> cancelled{false};
};

// One click as handed over: the sample in the stream's format and the moment it belongs to.
struct ClickRequest {
  VoiceSource* source = nullptr;
  const std::uint8_t* pcm = nullptr;
  std::uint32_t bytes = 0;
  double target = 0.0;          // perf time, seconds
  int volume = kMaxVolumeStep;  // step 0..128, as handed over; the click is mixed at it
};

// Where the mixing thread stands, for a thread that asks the sound server how long the stream's
// frames take to be heard: the end of the buffer mixed last and the perf time the sample clock
// places that frame at.
struct MixPoint {
  std::uint64_t stream = 0;  // counts the streams started; 0 before the first buffer
  std::int64_t end_frame = 0;
  double end_time = 0.0;  // perf time, seconds
  bool settled = false;   // the clock has left the stream's start behind (SampleClock::settled)
  bool held = false;      // a run holds the placement clock (ClickScheduler::begin_run)
};

// The stream the clicks are mixed into.
struct StreamFormat {
  int rate = 44100;          // frames per second
  std::uint16_t format = 0;  // an SDL audio format
  int channels = 2;
  double device_buffer_s = 0.0;     // audio the device holds beyond the mix buffer
  int buffer_frames = 256;          // the mix buffer asked for
  std::optional<double> known_ppm;  // the device's rate off `rate` when last measured
  bool device_clock = true;         // false: a driver's own timer paces it (SampleClock)
};

class ClickScheduler {
 public:
  static constexpr std::size_t kVoices = 64;  // clicks sounding at once
  static constexpr std::size_t kQueue = 256;  // clicks handed over, not yet placed
  // Output latency in mix buffers asked for (the driver may mix in larger ones; the latency
  // stays what the rest of the program was told): a click handed over just after a buffer was
  // mixed can start no sooner than the next one, and one more buffer covers mixing threads that
  // run early.
  static constexpr int kLatencyBuffers = 2;

  // GUI thread, before the mixing hook is installed: start accepting clicks for a stream of
  // this format (nothing changes while already running). After suspend(): go on with a new
  // stream of this format, its clock learnt afresh; the counts go on, and the clicks handed over
  // and not yet sounding are placed on it.
  void start(const StreamFormat& format);
  // GUI thread, after the mixing thread has stopped for good, when the stream is opened again:
  // sounding clicks end; clicks are still accepted and wait for the next start().
  void suspend();
  // GUI thread, after the mixing thread has stopped for good: forget every pending and
  // sounding click (their sources are released).
  void stop();
  bool running() const { return running_.load(std::memory_order_acquire); }
  // GUI thread: the streams started so far; the open stream's number (MixPoint::stream).
  std::uint64_t stream_count() const { return stream_; }

  // One thread at a time (the transport thread), allocation-free: hand a click over. False
  // when not running or when the hand-over queue is full (counted as dropped).
  bool schedule(const ClickRequest& request);
  // Any thread: every pending and sounding click is dropped at the next mix (mute, WAV off).
  void halt() { halt_.store(true, std::memory_order_release); }
  // Any thread: clicks placed from now on sound `seconds` later than the sample clock and the
  // constant latency alone put them (negative: earlier). The stream's own delay to the ear
  // differs from the one a run was started with after the stream was opened again with another
  // buffer; the shift keeps the run's clicks heard where the rest of the program hears them.
  void set_shift(double seconds) { shift_.store(seconds, std::memory_order_relaxed); }
  double shift() const { return shift_.load(std::memory_order_relaxed); }
  // Any thread: the clicks handed over that have not started sounding are dropped at the next
  // mix; sounding ones play out (a stop).
  void drop_pending() { drop_pending_.store(true, std::memory_order_release); }
  // Any thread, before the first click of a run is handed over: the clock that places clicks
  // takes the stream's fitted position and rate afresh at the next mix, and from then on runs
  // smoothly (a run's clicks never move against each other) until end_run(). Outside a run it
  // sits on the fitted line at every buffer, so the stream's delay measured against it still
  // holds when the next run begins.
  void begin_run() {
    held_.store(true, std::memory_order_relaxed);
    snap_.store(true, std::memory_order_release);
  }
  void end_run() { held_.store(false, std::memory_order_release); }
  // GUI thread: mark the source cancelled and wait (up to timeout_s seconds of perf time,
  // polling every millisecond) until none of its clicks is pending or sounding. False when
  // some still are: the caller must then keep the source and its sample alive.
  bool release(VoiceSource& source, double timeout_s = 0.5) const;

  // Mixing thread: add the clicks due in this buffer (len bytes of the stream format) to
  // stream; now = perf time at the callback's entry.
  void mix(std::uint8_t* stream, int len, double now);

  // Any thread: clicks that reached the mixing thread after their frame had been mixed and
  // so started at once, since start().
  std::uint64_t late_count() const { return late_.load(std::memory_order_relaxed); }
  // Any thread: clicks lost because the hand-over queue was full, since start().
  std::uint64_t dropped_count() const { return dropped_.load(std::memory_order_relaxed); }
  // Any thread: the constant output latency in frames, after the click's moment's frame.
  std::int64_t latency_frames() const { return latency_.load(std::memory_order_relaxed); }
  // Any thread: the rate at which clicks are placed, frames per perf second.
  double placement_rate() const { return rate_.load(std::memory_order_relaxed); }
  // Any thread: times the device ran dry and the stream slipped against perf time, and the
  // size of the last slip in seconds.
  std::uint64_t stall_count() const { return stalls_.load(std::memory_order_relaxed); }
  double last_stall_seconds() const { return last_stall_.load(std::memory_order_relaxed); }
  // Any thread: the device's rate off its stated rate in ppm, as last measured over a long
  // enough fit of this stream (a later stall does not take it back); none before.
  std::optional<double> measured_ppm() const;
  // Any thread other than the mixing thread: where the mixing thread stood after its last
  // buffer (a few buffers old when the mixing thread held the slot as it was read).
  MixPoint mix_point() const { return mix_point_.read(); }
  // Any thread: how long after perf time `now` the first click of a run must come for the
  // clock to keep it (SampleClock::ready_at); 0 when it can come at once or nothing runs.
  double first_click_wait(double now) const;

 private:
  struct Voice {
    ClickRequest click;
    std::int64_t start = 0;    // stream frame of the first sample
    std::uint32_t played = 0;  // bytes already mixed
    bool active = false;
  };

  // The frame at which a click starts (at once when its frame is past, counted as late).
  std::int64_t start_frame(const ClickRequest& click, std::int64_t first_frame);
  void place(const ClickRequest& click, std::int64_t first_frame);
  void finish(Voice& voice);
  void drop_all();
  void drop_unstarted();

  std::atomic<bool> running_{false};
  std::atomic<bool> halt_{false};
  std::atomic<bool> drop_pending_{false};
  std::atomic<bool> snap_{false};
  std::atomic<bool> held_{false};
  bool suspended_ = false;  // GUI thread, while the mixing thread is stopped
  StreamFormat format_;
  int frame_bytes_ = 4;
  SpscRing<ClickRequest, kQueue> queue_;
  // Mixing thread only:
  SampleClock clock_{44100.0, 0.0};
  std::array<Voice, kVoices> voices_{};
  std::int64_t frames_mixed_ = 0;
  std::int64_t last_start_ = 0;
  bool replace_ = false;             // the stream is new: unstarted voices are placed again
  std::uint64_t stalls_before_ = 0;  // counted on earlier streams
  // Written by the mixing thread, read anywhere:
  std::atomic<std::uint64_t> late_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::int64_t> latency_{0};
  std::atomic<double> rate_{0.0};
  std::atomic<std::uint64_t> stalls_{0};
  std::atomic<double> last_stall_{0.0};
  std::atomic<double> measured_ppm_{std::numeric_limits<double>::quiet_NaN()};  // or measured
  std::atomic<double> ready_at_{std::numeric_limits<double>::quiet_NaN()};  // or the first buffer
  std::atomic<double> shift_{0.0};
  std::uint64_t stream_ = 0;  // streams started; written while the mixing thread is stopped
  TrySlot<MixPoint> mix_point_;
};

}  // namespace movra::audio
