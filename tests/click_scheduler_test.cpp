// Clicks placed on the sample clock, driven by a synthetic device: buffer stamps are computed,
// not measured, so every figure here is exact and nothing depends on real time.

#include "movra/audio/click_scheduler.hpp"

#include <SDL_audio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "movra/audio/sample_clock.hpp"

namespace movra::audio {
namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 256;    // per mix buffer
constexpr double kT0 = 5000.0;  // perf time of stream frame 0

// --- The sample clock

// A device whose clock runs `ppm` fast against perf time; each buffer's stamp comes late by a
// pseudo-random amount up to `jitter` seconds, as a woken thread does.
class SyntheticDevice {
 public:
  SyntheticDevice(double ppm, double jitter) : rate_(kRate * (1.0 + ppm * 1e-6)), jitter_(jitter) {}
  // Feeds buffers to the clock until perf time `until`.
  void run(SampleClock& clock, double until) {
    while (ideal_time(next_) < until) {
      clock.on_buffer(ideal_time(next_) + jitter_ * noise(), next_, kFrames);
      next_ += kFrames;
    }
  }
  // Changes the device's rate from now on, keeping its position.
  void set_ppm(double ppm) {
    origin_time_ = ideal_time(next_);
    origin_frame_ = next_;
    rate_ = kRate * (1.0 + ppm * 1e-6);
  }
  // From now on every frame comes `seconds` later (the device played silence meanwhile).
  void jump(double seconds) { origin_time_ += seconds; }
  // Perf time at which the device takes frame f (without jitter).
  double ideal_time(std::int64_t f) const {
    return origin_time_ + static_cast<double>(f - origin_frame_) / rate_;
  }
  double rate() const { return rate_; }
  std::int64_t next_frame() const { return next_; }

 private:
  double noise() {
    lcg_ = lcg_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(lcg_ >> 11) / 9007199254740992.0;  // [0, 1)
  }

  double rate_;
  double jitter_;
  double origin_time_ = kT0;
  std::int64_t origin_frame_ = 0;
  std::int64_t next_ = 0;
  std::uint64_t lcg_ = 42;
};

// Clicks 0.6 s apart from perf time `from` on (the device fed up to each click first): the
// frames between each two match the device's own count within `tolerance`.
void expect_steady_spacing(SampleClock& clock, SyntheticDevice& device, double from, int clicks,
                           double tolerance) {
  double t = from;
  double before = clock.frame_at(t);
  for (int click = 0; click < clicks; ++click) {
    t += 0.6;
    device.run(clock, t);
    const double now = clock.frame_at(t);
    EXPECT_NEAR(now - before, 0.6 * device.rate(), tolerance) << "click " << click;
    before = now;
  }
}

struct DriftCase {
  const char* label;
  double ppm_before;  // for the first 20 s
  double ppm_after;   // for the next 30 s (longer than the clock's window)
  double jitter;      // seconds
};

void PrintTo(const DriftCase& c, std::ostream* os) {
  *os << c.label;
}

class SampleClockDrift : public ::testing::TestWithParam<DriftCase> {};

// What clicks need: the frames between two moments a second apart match the device's own
// count within half a frame, also after the device's rate has changed.
TEST_P(SampleClockDrift, SpacingFollowsTheDeviceRate) {
  const DriftCase& c = GetParam();
  SampleClock clock(kRate);
  SyntheticDevice device(c.ppm_before, c.jitter);
  device.run(clock, kT0 + 20.0);
  device.set_ppm(c.ppm_after);
  device.run(clock, kT0 + 50.0);

  const double t = device.ideal_time(device.next_frame());
  EXPECT_NEAR(clock.frame_at(t + 1.0) - clock.frame_at(t), device.rate(), 0.5);
  EXPECT_NEAR(clock.rate(), device.rate(), device.rate() * 10e-6);
  EXPECT_EQ(clock.resyncs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleClockDrift,
                         ::testing::Values(DriftCase{"ExactDevice", 0, 0, 0},
                                           DriftCase{"JitteryDevice", 0, 0, 0.002},
                                           DriftCase{"FastCrystal", 300, 300, 0.001},
                                           DriftCase{"RateChangesMidway", 0, -500, 0.001},
                                           DriftCase{"FarFromStatedRate", 20000, 20000, 0.001}),
                         [](const auto& info) { return std::string(info.param.label); });

// Callbacks that come in bunches scatter the stamps over several milliseconds; the slope of
// the fit sways with them, and the clicks' spacing must not.
TEST(SampleClock, SpacingStaysSteadyUnderBunchedCallbacks) {
  SampleClock clock(kRate);
  SyntheticDevice device(220, 0.007);
  device.run(clock, kT0 + 30.0);
  expect_steady_spacing(clock, device, kT0 + 30.0, 120, 1.5);
}

TEST(SampleClock, LateCallbackLeavesTheLineButAStallIsFollowed) {
  SampleClock clock(kRate);
  SyntheticDevice device(0, 0);
  device.run(clock, kT0 + 10.0);
  const double probe = kT0 + 10.5;
  const double before = clock.frame_at(probe);

  // One callback 60 ms late, then the thread catches up with ten more at once.
  std::int64_t f = device.next_frame();
  const double late = device.ideal_time(f) + 0.060;
  for (int i = 0; i < 11; ++i, f += kFrames) clock.on_buffer(late, f, kFrames);
  for (; f < device.next_frame() + 40 * kFrames; f += kFrames) {
    clock.on_buffer(device.ideal_time(f), f, kFrames);
  }
  EXPECT_NEAR(clock.frame_at(probe), before, 0.5);
  EXPECT_EQ(clock.resyncs(), 0u);

  // A stall the device did not absorb: from here on every frame comes 50 ms later.
  const std::size_t stalled = SampleClock::kStepWindow + 4;
  for (std::size_t i = 0; i < stalled; ++i, f += kFrames) {
    clock.on_buffer(device.ideal_time(f) + 0.050, f, kFrames);
  }
  EXPECT_EQ(clock.resyncs(), 1u);
  EXPECT_NEAR(clock.frame_at(device.ideal_time(f) + 0.050), static_cast<double>(f), 1.0);
}

struct JumpCase {
  const char* label;
  double at;       // seconds after the stream started
  double seconds;  // every frame comes this much later from then on
};

void PrintTo(const JumpCase& c, std::ostream* os) {
  *os << c.label;
}

class SampleClockJump : public ::testing::TestWithParam<JumpCase> {};

// The device's rate does not change with an underrun: the line takes the jump and keeps or
// goes on learning the rate. An underrun of about one buffer hides in the stamps' jitter (some
// stamps fall inside the line's tolerance, some outside); one in the stream's first seconds
// comes before the rate is known.
TEST_P(SampleClockJump, LineTakesTheJumpAndTheRate) {
  const JumpCase& c = GetParam();
  SampleClock clock(kRate);
  SyntheticDevice device(250, 0.004);
  device.run(clock, kT0 + c.at);
  device.jump(c.seconds);
  device.run(clock, kT0 + c.at + 15.0);

  const double t = device.ideal_time(device.next_frame());
  EXPECT_EQ(clock.resyncs(), 1u);
  EXPECT_NEAR(clock.rate(), device.rate(), device.rate() * 20e-6);
  EXPECT_NEAR(clock.frame_at(t + 1.0) - clock.frame_at(t), device.rate(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Underruns, SampleClockJump,
                         ::testing::Values(JumpCase{"WithinTheJitter", 40.0, 270.0 / kRate},
                                           JumpCase{"BeforeTheRateIsKnown", 2.0, 0.020}),
                         [](const auto& info) { return std::string(info.param.label); });

class SampleClockAfterJump : public ::testing::TestWithParam<double> {};

// After an underrun the clicks that follow must keep their spacing at once: the line moves by
// the jump and keeps its smoothing, rather than wandering while a young fit settles; also when
// the underrun comes while the window is still filling.
TEST_P(SampleClockAfterJump, SpacingHoldsRightAfterAJump) {
  SampleClock clock(kRate);
  SyntheticDevice device(200, 0.004);
  device.run(clock, kT0 + GetParam());
  device.jump(0.012);
  const double t = device.ideal_time(device.next_frame()) + 0.5;
  device.run(clock, t);
  expect_steady_spacing(clock, device, t, 20, 1.0);
  EXPECT_EQ(clock.resyncs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, SampleClockAfterJump, ::testing::Values(30.0, 9.0),
                         [](const auto& info) {
                           return info.param > 20.0 ? std::string("FullWindow")
                                                    : std::string("WindowFilling");
                         });

// When a rate held after a jump is fitted again (a window later) the clock turns at the
// present moment: the clicks keep their spacing through it.
TEST(SampleClock, SpacingHoldsWhenAHeldRateIsFittedAgain) {
  SampleClock clock(kRate);
  SyntheticDevice device(220, 0.004);
  device.run(clock, kT0 + 8.0);
  device.jump(0.005);
  device.run(clock, kT0 + 20.0);
  expect_steady_spacing(clock, device, kT0 + 20.0, 60, 1.0);
  EXPECT_EQ(clock.resyncs(), 1u);
}

// --- Placing clicks

constexpr std::int16_t kLevel = 1000;  // every sample of the test click
constexpr int kClickFrames = 100;

// A scheduler on a synthetic stream of kRate frames per second whose buffers are stamped
// exactly on time, so that a click for frame S must start exactly at S.
class ScheduledClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler_->start({kRate, AUDIO_S16SYS, 2});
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

// Lowering the sound's volume (mute, WAV off) quietens a click already sounding.
TEST_F(ScheduledClicks, LoweredSoundVolumeReachesASoundingClick) {
  const std::int64_t frame = mixed() + kFrames - kClickFrames / 2;  // straddles a boundary
  click_at(frame);
  const auto first = mix_through(frame);
  source_.volume = 0;
  const auto second = mix_next();

  EXPECT_EQ(first.back(), kLevel);
  EXPECT_EQ(runs(second, 0), (std::vector<std::pair<std::int64_t, std::int64_t>>{}));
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

}  // namespace
}  // namespace movra::audio
