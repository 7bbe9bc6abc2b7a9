// End to end: ticks of the transport engine become clicks in what SDL really mixed.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "audio_capture.hpp"
#include "fake_view.hpp"
#include "movra/hub/metronome.hpp"
#include "pattern_writes.hpp"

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

}  // namespace
}  // namespace movra
