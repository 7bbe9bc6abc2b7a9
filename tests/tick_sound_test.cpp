// End to end: ticks of the transport engine become clicks in what SDL really mixed.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio_capture.hpp"
#include "fake_view.hpp"
#include "movra/hub/metronome.hpp"
#include "pattern_writes.hpp"
#include "riff_records.hpp"

namespace movra {
namespace {

TEST(TickSound, EverySoundingTickReachesTheMixInOrderAtItsVolume) {
  capture::DiskCapture capture;
  QueueDispatcher dispatcher;
  Metronome metronome(dispatcher);
  testing::FakeView view;
  metronome.attach_view(&view);
  ASSERT_TRUE(metronome.audio_handler().mixer_open());

  // 60 CPM, four beats: weights 127, 32, 64 (with two subdivisions) and 96, master volume 1.
  metronome.add_slag();
  testing::set_each(metronome.pattern(), &BeatPattern::set_velocity, {127, 32, 64, 96});
  testing::set_each(metronome.pattern(), &BeatPattern::set_subdivisions, {1, 1, 2, 1});
  metronome.pattern().set_cpm(60);
  metronome.pattern().set_master_volume(1.0);
  metronome.settings().reload_click_samples();
  metronome._poll_gui_state();
  const std::vector<double> volumes{1.0, 32 / 127.0, 64 / 127.0, 32 / 127.0, 96 / 127.0};

  std::size_t fired = 0;  // count the ticks through the visual hand-over
  dispatcher.set_wake_handler([&] {
    TickPath::VisualTick tick{};
    while (metronome.tick_path().visual_ticks.pop(tick)) ++fired;
  });
  metronome.toggle_metronome();
  dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(2300));
  metronome.toggle_metronome();
  dispatcher.run_due();
  metronome.audio_handler().cleanup();  // the capture file is complete once the mixer closes

  const auto clicks = capture::detect_clicks(capture.magnitudes(2), 0.01f, 441);
  ASSERT_GE(fired, 10u);
  ASSERT_EQ(clicks.size(), fired);
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const double want = std::round(volumes[i % volumes.size()] * 128) / 128;
    EXPECT_NEAR(clicks[i].peak / clicks[0].peak, want, 0.02) << "click " << i;
    if (i > 0) {
      EXPECT_GT(clicks[i].onset_frame, clicks[i - 1].onset_frame);
    }
  }
  metronome.attach_view(nullptr);
}

// A queued riff with more beats than the one playing, with or without its beats' durations.
class QueuedRiffSound : public ::testing::TestWithParam<bool> {};

TEST_P(QueuedRiffSound, WithMoreBeatsItsFirstBarSoundsEveryBeatWhileTheGuiThreadIsBusy) {
  capture::DiskCapture capture;
  QueueDispatcher dispatcher;
  Metronome metronome(dispatcher);
  testing::FakeView view;
  metronome.attach_view(&view);
  ASSERT_TRUE(metronome.audio_handler().mixer_open());
  metronome.settings().reload_click_samples();

  // Two beats of 0.25 s, then four beats of 0.25 s with weights 127, 64, 96 and 32.
  RiffRecord two = testing::riff({{50, 51}}, 2, 120);
  two.settings.velocities = std::vector<int>{127, 127};
  RiffRecord four = testing::riff({{60, 61, 62, 63}}, 4, 60);
  four.settings.velocities = std::vector<int>{127, 64, 96, 32};
  if (GetParam()) four.settings.percentages = std::vector<double>{25, 25, 25, 25};
  SimpleBassline& riffs = metronome.bassline();
  riffs.set_slot(0, two);
  riffs.set_slot(1, four);
  riffs._queue_set_mode(QueueManager::MODE_LOOP);
  riffs.queue.add_slot(0);
  metronome._queue_add_slot(1);  // starts with the two-beat riff
  dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(250));
  // The GUI thread does nothing through the switch and the four-beat riff's first bar.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  metronome.toggle_metronome();
  dispatcher.run_due();
  metronome.audio_handler().cleanup();

  const auto clicks = capture::detect_clicks(capture.magnitudes(2), 0.01f, 441);
  const std::vector<double> volumes{1.0, 1.0, 1.0, 64 / 127.0, 96 / 127.0, 32 / 127.0};
  ASSERT_GE(clicks.size(), volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_NEAR(clicks[i].peak / clicks[0].peak, std::round(volumes[i] * 128) / 128, 0.02)
        << "click " << i;
  }
  metronome.attach_view(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Durations, QueuedRiffSound, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Given" : "LeftOut"; });

}  // namespace
}  // namespace movra
