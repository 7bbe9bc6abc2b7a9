// Clicks placed on the sample clock, driven by a synthetic device: buffer stamps are computed,
// not measured, so every figure here is exact and nothing depends on real time.

#include "movra/audio/click_scheduler.hpp"

#include <SDL_audio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "movra/audio/sample_clock.hpp"
#include "movra/audio/server_delay_probe.hpp"

namespace movra::audio {
namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 256;    // per mix buffer
constexpr double kT0 = 5000.0;  // perf time of stream frame 0

// --- The sample clock

constexpr double kDeviceBuffer = 0.030;  // what the device holds beyond the mix buffer

// A device whose clock runs `ppm` fast against perf time. Its mixing thread is woken for each
// buffer at the moment the device takes it, plus a pseudo-random delay up to `jitter` seconds
// and whatever lateness the case adds; a thread woken late mixes the overdue buffers at once,
// one after the other.
class SyntheticDevice {
 public:
  using Lateness = std::function<double(double)>;  // extra delay of the buffer due at time t

  SyntheticDevice(double ppm, double jitter, Lateness late = {})
      : rate_(kRate * (1.0 + ppm * 1e-6)), jitter_(jitter), late_(std::move(late)) {}
  // Feeds buffers to the clock until perf time `until`.
  void run(SampleClock& clock, double until) {
    while (ideal_time(static_cast<double>(next_)) < until) run_one(clock);
  }
  // Feeds the next buffer.
  void run_one(SampleClock& clock) {
    const double stamp = next_stamp();
    clock.on_buffer(stamp, next_ - kFrames, kFrames);
  }
  // Has `clicks` mix buffers (of silence) until perf time `until`.
  void run(ClickScheduler& clicks, double until) {
    std::vector<std::uint8_t> buffer(4 * kFrames);
    while (ideal_time(static_cast<double>(next_)) < until) {
      clicks.mix(buffer.data(), static_cast<int>(buffer.size()), next_stamp());
    }
  }
  // The mixing thread is blocked for `seconds` from the next buffer on; what the device holds
  // covers kDeviceBuffer of it, and for the rest it plays silence: every later frame comes
  // that much later.
  void stall(double seconds) { stall(seconds, std::max(0.0, seconds - kDeviceBuffer)); }
  // The same with the silence given: the server itself was late and rendered from an empty
  // buffer, while the mixing thread was held up for less than the buffer.
  void stall(double seconds, double silence) {
    blocked_until_ = ideal_time(static_cast<double>(next_)) + seconds;
    origin_time_ += silence;
  }
  // Perf time at which the device plays frame f.
  double ideal_time(double f) const { return origin_time_ + f / rate_; }
  double rate() const { return rate_; }

 private:
  // The moment the mixing thread is woken for the next buffer.
  double next_stamp() {
    const double due = ideal_time(static_cast<double>(next_));
    double stamp = due + jitter_ * noise() + (late_ ? late_(due - kT0) : 0.0);
    stamp = std::max({stamp, last_stamp_, blocked_until_});
    last_stamp_ = stamp;
    next_ += kFrames;
    return stamp;
  }
  double noise() {
    lcg_ = lcg_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(lcg_ >> 11) / 9007199254740992.0;  // [0, 1)
  }

  double rate_;
  double jitter_;
  Lateness late_;
  double origin_time_ = kT0;
  std::int64_t next_ = 0;
  double last_stamp_ = 0.0;
  double blocked_until_ = 0.0;
  std::uint64_t lcg_ = 42;
};

// One run of clicks 0.5 s apart from perf time `from`, each placed 30 ms before its moment as
// the transport hands it over: how far each click's heard spacing is off the device's count of
// the same time (frames), and how far each click is heard off its moment against the run's
// first (s). `before(t)` runs before the click at t is placed; clicks in [skip_from, skip_to]
// are left out of the figures.
struct RunFigures {
  double worst_spacing = 0.0;
  double worst_moment = 0.0;
};

RunFigures play_run(SampleClock& clock, SyntheticDevice& device, double from, int clicks,
                    const std::function<void(double)>& before = {}, double skip_from = 0.0,
                    double skip_to = 0.0) {
  RunFigures figures;
  clock.snap();
  device.run_one(clock);  // the next mix takes the snap before the first click is placed
  std::optional<double> first_offset;
  std::optional<double> previous;
  for (int k = 0; k < clicks; ++k) {
    const double t = from + 0.5 * k;
    if (before) before(t);
    device.run(clock, t - 0.030);
    const double frame = clock.frame_at(t);
    const double offset = device.ideal_time(frame) - t;
    if (t >= skip_from && t <= skip_to) {
      previous.reset();
      continue;
    }
    if (!first_offset) first_offset = offset;
    if (previous) {
      figures.worst_spacing =
          std::max(figures.worst_spacing, std::abs(frame - *previous - 0.5 * device.rate()));
    }
    figures.worst_moment = std::max(figures.worst_moment, std::abs(offset - *first_offset));
    previous = frame;
  }
  return figures;
}

// A `before` for play_run: the mixing thread is blocked for 45 ms (15 ms of silence) once at
// each of the given times, in seconds after kT0.
std::function<void(double)> stalls_at(SampleClock& clock, SyntheticDevice& device,
                                      std::vector<double> times) {
  return [&clock, &device, times = std::move(times), next = std::size_t{0}](double t) mutable {
    for (; next < times.size() && t >= kT0 + times[next]; ++next) {
      device.run(clock, kT0 + times[next]);
      device.stall(0.045);
    }
  };
}

struct CallbackCase {
  const char* label;
  double ppm;
  double jitter;
  SyntheticDevice::Lateness late;
  double warm_up;                                  // seconds of stamps before play
  std::optional<double> known_ppm = std::nullopt;  // the device's rate from an earlier run
};

void PrintTo(const CallbackCase& c, std::ostream* os) {
  *os << c.label;
}

class SampleClockCallbacks : public ::testing::TestWithParam<CallbackCase> {};

// Whatever the mixing thread's timing, as long as the device buffer absorbs it, 60 s of clicks
// keep their spacing to a fraction of a frame and their moment to well under a millisecond,
// from the first click on, and the clock never takes lateness for a stall.
TEST_P(SampleClockCallbacks, ClicksKeepSpacingAndMoment) {
  const CallbackCase& c = GetParam();
  SampleClock clock(kRate, kDeviceBuffer, c.known_ppm);
  SyntheticDevice device(c.ppm, c.jitter, c.late);
  device.run(clock, kT0 + c.warm_up);
  const RunFigures figures = play_run(clock, device, kT0 + c.warm_up + 0.1, 120);

  EXPECT_LT(figures.worst_spacing, 0.5);
  EXPECT_LT(figures.worst_moment, 0.0005);
  EXPECT_EQ(clock.stalls(), 0u);
}

// 4 ms late for a whole second, every 5 s (a busy machine).
double steady_lateness(double t) {
  return std::fmod(t, 5.0) < 1.0 ? 0.004 : 0.0;
}
// 12 ms late for 60 ms, twice a second: each time the thread catches up with a burst.
double bursts(double t) {
  return std::fmod(t, 0.5) < 0.06 ? 0.012 : 0.0;
}

// A server that wakes the thread in spells 0..0.4 ms late, 0.3 s each: the earliest stamps of
// a few seconds tell the rate only to some 100 ppm.
double unsteady_server(double t) {
  const std::uint64_t h = (static_cast<std::uint64_t>(t / 0.3) + 1) * 0x9E3779B97F4A7C15ULL;
  return 0.0004 * static_cast<double>(h >> 40) / 16777216.0;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SampleClockCallbacks,
    ::testing::Values(CallbackCase{"QuietDevice", 0, 0.0003, {}, 10.0},
                      CallbackCase{"SteadyLatenessBelowTheBuffer", 250, 0.0005, steady_lateness,
                                   10.0},
                      CallbackCase{"BurstsOfLateness", 250, 0.0005, bursts, 10.0},
                      CallbackCase{"DeviceDriftWithJitter", 300, 0.002, {}, 10.0},
                      CallbackCase{"StartUpWithFewStamps", 250, 0.0005, {}, 2.0},
                      CallbackCase{"StartUpOnAnUnsteadyServerAtTheKnownRate", 233, 0.0003,
                                   unsteady_server, 3.0, 225.0}),
    [](const auto& info) { return std::string(info.param.label); });

// A device that ran dry moves the stream: the clock takes the slip, counts it, and the clicks
// after it are heard at their moments again with their spacing; a thread blocked for less
// than the device buffer moves nothing.
TEST(SampleClock, OnlyARealStallMovesTheClicks) {
  SampleClock clock(kRate, kDeviceBuffer);
  SyntheticDevice device(250, 0.0005);
  device.run(clock, kT0 + 10.0);
  device.stall(0.025);  // covered by the device buffer
  device.run(clock, kT0 + 12.0);
  EXPECT_EQ(clock.stalls(), 0u);

  device.stall(0.050);  // 20 ms of silence
  device.run(clock, kT0 + 14.0);
  EXPECT_EQ(clock.stalls(), 1u);
  EXPECT_NEAR(clock.last_stall_seconds(), 0.020, 0.0005);
  const RunFigures after = play_run(clock, device, kT0 + 14.0, 40);
  EXPECT_LT(after.worst_spacing, 0.5);
  EXPECT_LT(after.worst_moment, 0.0005);

  device.stall(0.008, 0.005);  // the server's slip, behind a lateness the buffer covers
  device.run(clock, kT0 + 37.0);
  EXPECT_EQ(clock.stalls(), 2u);
  EXPECT_NEAR(clock.last_stall_seconds(), 0.005, 0.0005);
}

// The stream's first seconds often slip while the server settles, before play is pressed: the
// clock takes the slip, and the rate it starts the run with is not bent by it.
TEST(SampleClock, ASlipBeforePlayDoesNotBendTheRate) {
  SampleClock clock(kRate, kDeviceBuffer);
  SyntheticDevice device(250, 0.0005);
  device.run(clock, kT0 + 1.0);
  device.stall(0.006, 0.004);
  device.run(clock, kT0 + 3.2);
  EXPECT_EQ(clock.stalls(), 1u);
  const RunFigures figures = play_run(clock, device, kT0 + 3.3, 120);
  EXPECT_LT(figures.worst_spacing, 0.5);
  EXPECT_LT(figures.worst_moment, 0.0005);
}

// During a run a stall costs the clicks around it only: the others keep their moment, so the
// slip was taken up at once rather than spread over later clicks.
TEST(SampleClock, AStallDuringARunIsTakenUpAtOnce) {
  SampleClock clock(kRate, kDeviceBuffer);
  SyntheticDevice device(250, 0.0005);
  device.run(clock, kT0 + 10.0);
  const RunFigures figures = play_run(clock, device, kT0 + 10.1, 80,
                                      stalls_at(clock, device, {20.0}), kT0 + 20.0, kT0 + 21.0);
  EXPECT_EQ(clock.stalls(), 1u);
  EXPECT_LT(figures.worst_spacing, 0.5);
  EXPECT_LT(figures.worst_moment, 0.0005);
}

// The level right after a stall is not yet the new one (here the server wakes the thread
// 1.5 ms late for 0.4 s): the slip is taken a little too large, and mended a second later,
// so the clicks after that keep their moment.
TEST(SampleClock, ASlipTakenBeforeTheLevelSettledIsMended) {
  SampleClock clock(kRate, kDeviceBuffer);
  const auto settling = [](double t) { return t >= 20.0 && t < 20.4 ? 0.0015 : 0.0; };
  SyntheticDevice device(250, 0.0005, settling);
  device.run(clock, kT0 + 10.0);
  const RunFigures figures = play_run(clock, device, kT0 + 10.1, 80,
                                      stalls_at(clock, device, {20.0}), kT0 + 20.0, kT0 + 22.0);
  EXPECT_EQ(clock.stalls(), 1u);
  EXPECT_LT(figures.worst_spacing, 0.5);
  EXPECT_LT(figures.worst_moment, 0.0002);
}

// A second stall while the fit after the first is a second old: the rate from before the
// first still holds, and the clicks after both keep their spacing.
TEST(SampleClock, TwoStallsInARowKeepTheRate) {
  SampleClock clock(kRate, kDeviceBuffer);
  SyntheticDevice device(250, 0.0005, unsteady_server);
  device.run(clock, kT0 + 10.0);
  const RunFigures figures =
      play_run(clock, device, kT0 + 10.1, 40, stalls_at(clock, device, {15.0, 16.2}), kT0 + 15.0,
               kT0 + 18.0);
  EXPECT_EQ(clock.stalls(), 2u);
  EXPECT_LT(figures.worst_spacing, 0.5);
}

// A stall in the stream's first seconds, before any rate is known, and the server late in
// spells for a while after it: the rate the young fit had carries over, and the clicks after
// the stall keep their spacing.
TEST(SampleClock, AStallInTheFirstSecondsKeepsTheYoungRate) {
  const auto stall_lateness = [](double t) { return t > 4.5 && t < 9.0 ? bursts(t) : 0.0; };
  SampleClock clock(kRate, kDeviceBuffer);
  SyntheticDevice device(250, 0.0003, stall_lateness);
  device.run(clock, kT0 + 4.0);
  const RunFigures figures =
      play_run(clock, device, kT0 + 4.1, 60, stalls_at(clock, device, {4.5}), kT0 + 4.5, kT0 + 6.0);
  EXPECT_EQ(clock.stalls(), 1u);
  EXPECT_LT(figures.worst_spacing, 0.5);
}

// A fresh stream tells its device's position within a bin of stamps once its start has
// settled, but its rate only over seconds: clicks wait for the clock by what it knows. A
// driver that paces the stream by a timer (nothing heard) lets them come at once.
TEST(SampleClock, ClicksWaitUntilTheClockCanKeepThem) {
  struct Case {
    std::optional<double> known_ppm;
    bool device_clock;
    double ready_after;
  };
  for (const Case c : {Case{225.0, true, 0.55}, Case{std::nullopt, true, 5.3},
                       Case{5000.0, true, 5.3}, Case{std::nullopt, false, 0.0}}) {
    SCOPED_TRACE(c.known_ppm.value_or(0.0));
    SampleClock clock(kRate, kDeviceBuffer, c.known_ppm, c.device_clock);
    EXPECT_EQ(clock.ready_at(), std::nullopt);
    EXPECT_NEAR(SampleClock::ready_after_start(c.known_ppm, c.device_clock), c.ready_after, 1e-9);
    SyntheticDevice device(250, 0.0005);
    device.run_one(clock);
    EXPECT_NEAR(*clock.ready_at(), device.ideal_time(0.0) + c.ready_after, 0.001);
  }
}

// A driver paced by its own timer (SDL's dummy driver) falls behind whenever its thread wakes
// late, and never catches up: the clicks follow the stream, but no device ran dry.
TEST(SampleClock, ATimerPacedStreamMovesWithoutRunningDry) {
  for (const bool device_clock : {true, false}) {
    SampleClock clock(kRate, kDeviceBuffer, std::nullopt, device_clock);
    SyntheticDevice device(0, 0.0005);
    device.run(clock, kT0 + 10.0);
    device.stall(0.050, 0.050);
    device.run(clock, kT0 + 12.0);
    EXPECT_EQ(clock.stalls(), device_clock ? 1u : 0u);
    const RunFigures after = play_run(clock, device, kT0 + 12.0, 40);
    EXPECT_LT(after.worst_moment, 0.0005);
  }
}

// --- Placing clicks

constexpr std::int16_t kLevel = 1000;  // every sample of the test click
constexpr int kClickFrames = 100;

// A scheduler on a synthetic stream of kRate frames per second whose buffers are stamped
// exactly on time, so that a click for frame S must start exactly at S.
class ScheduledClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler_->start({kRate, AUDIO_S16SYS, 2, 0.0, 256, std::nullopt});
    for (int i = 0; i < 8; ++i) mix_next();
  }
  void TearDown() override { scheduler_->stop(); }

  // Hands over a click whose first sample belongs at stream frame `frame`.
  void click_at(std::int64_t frame, int volume = kMaxVolumeStep) {
    const auto latency = scheduler_->latency_frames();
    const double target = kT0 + static_cast<double>(frame - latency) / kRate;
    ASSERT_TRUE(
        scheduler_->schedule({&source_, reinterpret_cast<const std::uint8_t*>(pcm_.data()),
                              static_cast<std::uint32_t>(pcm_.size() * 2), target, volume}));
  }
  // Mixes the next buffer at its moment; returns its left channel.
  std::vector<std::int16_t> mix_next() {
    std::vector<std::int16_t> buffer(2 * kFrames, 0);
    scheduler_->mix(reinterpret_cast<std::uint8_t*>(buffer.data()), 4 * kFrames,
                    kT0 + static_cast<double>(mixed_) / kRate);
    mixed_ += kFrames;
    std::vector<std::int16_t> left(kFrames);
    for (int i = 0; i < kFrames; ++i) left[i] = buffer[2 * i];
    return left;
  }
  // Mixes buffers up to and including the one holding `frame`; returns the left channel of
  // everything mixed by this call.
  std::vector<std::int16_t> mix_through(std::int64_t frame) {
    std::vector<std::int16_t> out;
    while (mixed_ <= frame) {
      const auto buffer = mix_next();
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
  }
  std::int64_t mixed() const { return mixed_; }

  std::unique_ptr<ClickScheduler> scheduler_ = std::make_unique<ClickScheduler>();
  VoiceSource source_;
  std::vector<std::int16_t> pcm_ = std::vector<std::int16_t>(2 * kClickFrames, kLevel);

 private:
  std::int64_t mixed_ = 0;
};

// The frames (from `from`) at which `signal` sounds, as [first, end) runs.
std::vector<std::pair<std::int64_t, std::int64_t>> runs(const std::vector<std::int16_t>& signal,
                                                        std::int64_t from) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    if (signal[i] == 0) continue;
    const auto f = from + static_cast<std::int64_t>(i);
    if (!out.empty() && out.back().second == f) {
      ++out.back().second;
    } else {
      out.emplace_back(f, f + 1);
    }
  }
  return out;
}

struct PlacementCase {
  const char* label;
  int buffer_offset;  // where the click belongs inside its buffer
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.label;
}

class ClickPlacement : public ScheduledClicks,
                       public ::testing::WithParamInterface<PlacementCase> {};

// Inside a buffer the click starts at its offset; one that straddles two buffers goes on in
// the next one, whole.
TEST_P(ClickPlacement, StartsAtItsFrameAndPlaysWhole) {
  const std::int64_t from = mixed();
  const std::int64_t frame = from + 2 * kFrames + GetParam().buffer_offset;
  click_at(frame);
  const auto out = mix_through(frame + kClickFrames + kFrames);

  using Run = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(runs(out, from), (std::vector<Run>{{frame, frame + kClickFrames}}));
  EXPECT_EQ(out[static_cast<std::size_t>(frame - from)], kLevel);
  EXPECT_EQ(scheduler_->late_count(), 0u);
  EXPECT_EQ(source_.in_flight.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ClickPlacement,
                         ::testing::Values(PlacementCase{"AtBufferStart", 0},
                                           PlacementCase{"InsideBuffer", 100},
                                           PlacementCase{"StraddlesTwoBuffers", 200},
                                           PlacementCase{"LastFrameOfBuffer", kFrames - 1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScheduledClicks, LateClickPlaysAtOnceOnceAndIsCounted) {
  const std::int64_t from = mixed();
  click_at(from - 3 * kFrames);  // its moment was mixed three buffers ago
  const auto out = mix_through(from + 3 * kFrames);

  using Run = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(runs(out, from), (std::vector<Run>{{from, from + kClickFrames}}));
  EXPECT_EQ(scheduler_->late_count(), 1u);
}

TEST_F(ScheduledClicks, OverlappingClicksAddUpAndKeepTheirOwnVolume) {
  const std::int64_t from = mixed();
  const std::int64_t frame = from + kFrames;
  click_at(frame, kMaxVolumeStep / 2);
  click_at(frame + kClickFrames / 2);
  const auto out = mix_through(frame + 2 * kClickFrames);
  const auto at = [&](std::int64_t f) { return out[static_cast<std::size_t>(f - from)]; };

  EXPECT_EQ(at(frame), kLevel / 2);
  EXPECT_EQ(at(frame + kClickFrames / 2), kLevel / 2 + kLevel);
  EXPECT_EQ(at(frame + kClickFrames), kLevel);
}

// An accent handed over just before its beat's quieter subdivision click is still mixed at the
// accent's level, however the sound's volume moved meanwhile.
TEST_F(ScheduledClicks, EachClickKeepsItsHandOverVolume) {
  const std::int64_t from = mixed();
  const std::int64_t accent = from + kFrames;
  const std::int64_t subdivision = accent + 2 * kClickFrames;
  click_at(accent, kMaxVolumeStep);
  click_at(subdivision, kMaxVolumeStep / 4);
  const auto out = mix_through(subdivision + kClickFrames);
  const auto at = [&](std::int64_t f) { return out[static_cast<std::size_t>(f - from)]; };

  EXPECT_EQ(at(accent), kLevel);
  EXPECT_EQ(at(subdivision), kLevel / 4);
}

// Mute and WAV off silence a sounding click at once; a stop drops only what has not started.
TEST_F(ScheduledClicks, StopDropsPendingClicksAndHaltSilencesSoundingOnes) {
  const std::int64_t sounding = mixed() + kFrames - kClickFrames / 2;  // straddles a boundary
  click_at(sounding);
  click_at(mixed() + 3 * kFrames);
  const auto first = mix_through(sounding);
  scheduler_->drop_pending();
  const auto rest = mix_through(mixed() + 4 * kFrames);
  EXPECT_EQ(first.back(), kLevel);
  EXPECT_EQ(runs(rest, 0).size(), 1u);  // the sounding click's second half, nothing more
  EXPECT_EQ(source_.in_flight.load(), 0);

  click_at(mixed() + kFrames - kClickFrames / 2);
  mix_through(mixed() + kFrames - 1);
  scheduler_->halt();
  EXPECT_EQ(runs(mix_next(), 0).size(), 0u);
  EXPECT_EQ(source_.in_flight.load(), 0);
}

TEST_F(ScheduledClicks, ReleaseAndHaltDropPendingClicks) {
  click_at(mixed() + 4 * kFrames);
  EXPECT_FALSE(scheduler_->release(source_, 0.0));  // still pending, and nobody mixed since
  mix_next();
  EXPECT_TRUE(scheduler_->release(source_, 0.0));

  VoiceSource other;
  ASSERT_TRUE(
      scheduler_->schedule({&other, reinterpret_cast<const std::uint8_t*>(pcm_.data()),
                            static_cast<std::uint32_t>(pcm_.size() * 2), kT0, kMaxVolumeStep}));
  scheduler_->halt();
  EXPECT_EQ(runs(mix_next(), 0).size(), 0u);
  EXPECT_EQ(other.in_flight.load(), 0);
}

// The device buffer stepped up: the stream is opened again. A click handed over before and not
// yet sounding is heard on the new stream at its moment; one sounding ends with the old stream.
TEST_F(ScheduledClicks, ClicksHandedOverBeforeTheStreamReopensKeepTheirMoment) {
  const std::int64_t from = mixed();
  click_at(from + kFrames - 40);  // straddles the first buffer and the next
  const std::int64_t frame = from + 8 * kFrames + 30;
  click_at(frame);
  mix_next();  // the first click sounds
  EXPECT_EQ(source_.in_flight.load(), 2);

  scheduler_->suspend();
  EXPECT_EQ(source_.in_flight.load(), 1);
  scheduler_->start({kRate, AUDIO_S16SYS, 2, 0.0, 256, std::nullopt});
  const std::int64_t reopened = mixed();
  const auto out = mix_through(frame + kClickFrames + kFrames);

  using Run = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(runs(out, reopened), (std::vector<Run>{{frame, frame + kClickFrames}}));
  EXPECT_EQ(scheduler_->late_count(), 0u);
  EXPECT_EQ(source_.in_flight.load(), 0);
}

// The stream was opened again with a deeper buffer during a run: the new stream is heard
// kDeeper later after each frame's place on the clock. With the shift the run's clicks are
// heard where they would have been on the old stream, those handed over before the reopening
// and those after it alike.
TEST_F(ScheduledClicks, AShiftKeepsTheHeardMomentAcrossAStreamHeardLater) {
  constexpr std::int64_t deeper_frames = 1544;  // 35 ms
  constexpr double kDeeper = static_cast<double>(deeper_frames) / kRate;
  const std::int64_t from = mixed();
  const std::int64_t before_step = from + 60 * kFrames + 10;  // heard at this frame's moment
  const std::int64_t after_step = from + 90 * kFrames + 70;
  click_at(before_step);

  scheduler_->suspend();
  scheduler_->start({kRate, AUDIO_S16SYS, 2, 0.0, 256, std::nullopt});
  scheduler_->set_shift(-kDeeper);
  click_at(after_step);
  const std::int64_t reopened = mixed();
  const auto out = mix_through(after_step + kClickFrames + kFrames);

  // Mixed that much sooner, each is heard at its old moment on the deeper stream.
  using Run = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(
      runs(out, reopened),
      (std::vector<Run>{{before_step - deeper_frames, before_step - deeper_frames + kClickFrames},
                        {after_step - deeper_frames, after_step - deeper_frames + kClickFrames}}));
  EXPECT_EQ(scheduler_->late_count(), 0u);
}

// A run begins on the clock that the stream's delay was measured against: outside a run the
// clock that places clicks sits on the fitted line, so taking the line at a run's start moves
// no frame's moment. Held from the stream's start, as a run holds it, the young clock has
// wandered off the line by then, and taking the line moves every frame's moment (the heard
// delay measured before would be that much off).
TEST(ClickSchedulerClock, ARunBeginsOnTheClockTheDelayWasMeasuredAgainst) {
  for (const bool held_from_start : {false, true}) {
    SCOPED_TRACE(held_from_start ? "held from the start" : "stopped until play");
    ClickScheduler clicks;
    clicks.start({kRate, AUDIO_S16SYS, 2, kDeviceBuffer, kFrames, std::nullopt});
    if (held_from_start) clicks.begin_run();
    SyntheticDevice device(250, 0.0005);
    device.run(clicks, kT0 + 8.0);
    const MixPoint before = clicks.mix_point();
    EXPECT_EQ(before.held, held_from_start);
    clicks.begin_run();
    device.run(clicks, kT0 + 8.0 + 0.01);
    const MixPoint after = clicks.mix_point();
    EXPECT_TRUE(after.held);
    const double moved = (after.end_time - before.end_time) -
                         static_cast<double>(after.end_frame - before.end_frame) / device.rate();
    if (held_from_start) {
      EXPECT_GT(std::abs(moved), 50e-6);
    } else {
      EXPECT_LT(std::abs(moved), 10e-6);  // the line's own wobble: under half a frame
    }
    clicks.stop();
  }
}

// --- The server's delay

// Answers whose delay is 23.8 ms, each taken at the middle of its round trip; the cases add
// what a busy machine does to some of them.
struct DelayCase {
  const char* label;
  std::vector<DelaySample> samples;
  std::optional<double> expected;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.label;
}

// An answer computed by the server `skew` after the middle of a round trip of `trip` seconds
// asked at `at`, for a stream heard `delay` after each frame's clock time.
DelaySample answer(double at, double trip, double skew = 0.0, double delay = 0.0238) {
  const double frame_time = at - 0.005;  // the buffer mixed last
  const double computed = at + trip / 2.0 + skew;
  return {frame_time + delay - computed, frame_time, at, at + trip};
}

std::vector<DelaySample> quick_answers(std::size_t n, double trip = 0.0003) {
  std::vector<DelaySample> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(answer(0.005 * static_cast<double>(i), trip));
  return out;
}

class SteadyDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(SteadyDelay, IsTheUpperLevelOfTheQuickAnswers) {
  const auto delay = steady_delay(GetParam().samples);
  ASSERT_EQ(delay.has_value(), GetParam().expected.has_value());
  if (delay) {
    EXPECT_NEAR(*delay, *GetParam().expected, 1e-6);
  }
}

// Quick answers on two levels 2.9 ms either side of 23.8 ms: one in three on the low level, or
// two in three.
std::vector<DelaySample> two_levels(bool mostly_low) {
  std::vector<DelaySample> out;
  for (int i = 0; i < 24; ++i) {
    const bool low = (i % 3 != 0) == mostly_low;
    out.push_back(answer(0.005 * i, 0.0003 + 1e-6 * i, 0.0, 0.0238 + (low ? -0.00145 : 0.00145)));
  }
  return out;
}

std::vector<DelaySample> with(std::vector<DelaySample> base, std::vector<DelaySample> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SteadyDelay,
    ::testing::Values(
        DelayCase{"too few to tell", quick_answers(ServerDelayProbe::kMinSamples - 1),
                  std::nullopt},
        DelayCase{"quick answers", quick_answers(ServerDelayProbe::kWindow), 0.0238},
        // A thread held up between question and answer: the server answered anywhere in a long
        // trip, so its delay wanders by milliseconds; slow answers are left out.
        DelayCase{
            "slow answers wander",
            with(quick_answers(12),
                 {answer(0.1, 0.008, 0.003), answer(0.2, 0.006, -0.0028), answer(0.3, 0.009, 0.004),
                  answer(0.4, 0.005, 0.002), answer(0.5, 0.007, -0.003), answer(0.6, 0.010, 0.0045),
                  answer(0.7, 0.008, 0.0035), answer(0.8, 0.006, 0.002), answer(0.9, 0.012, 0.005),
                  answer(1.0, 0.009, 0.004), answer(1.1, 0.011, -0.004)}),
            0.0238},
        // A buffer written between the clock's reading and the server's: one answer a buffer
        // off now and then does not move the median.
        DelayCase{"a buffer off now and then",
                  with(quick_answers(20), {answer(0.2, 0.0002, 0.0, 0.0238 + 256.0 / kRate),
                                           answer(0.4, 0.0002, 0.0, 0.0238 - 256.0 / kRate),
                                           answer(0.6, 0.0002, 0.0, 0.0238 + 256.0 / kRate)}),
                  0.0238},
        // The server's count lags in steps: answers on two levels 2.9 ms apart, in whatever
        // mixture, give the upper level (a median took one or the other, and two instances in
        // one sink measured delays 2-3 ms apart).
        DelayCase{"two levels, mostly low", two_levels(true), 0.0238 + 0.00145},
        DelayCase{"two levels, mostly high", two_levels(false), 0.0238 + 0.00145}),
    [](const auto& info) {
      std::string name;
      for (const char* c = info.param.label; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

}  // namespace
}  // namespace movra::audio
