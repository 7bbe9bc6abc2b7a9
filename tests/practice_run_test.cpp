// A run with a count-in and silent cycles, end to end: the transport's ticks through the tick
// path into what SDL really mixed, and their visual halves.

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "audio_capture.hpp"
#include "fake_view.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/rt/clock.hpp"
#include "pattern_writes.hpp"

namespace movra {
namespace {

using Kind = CyclePhase::Kind;

// Two beats of equal length, weights 127 and 32, at cpm.
void two_beats(Metronome& metronome, double cpm) {
  metronome.set_num_beats(2);
  testing::set_each(metronome.pattern(), &BeatPattern::set_velocity, {127, 32});
  metronome.pattern().set_cpm(cpm);
  metronome.pattern().set_master_volume(1.0);
  metronome.settings().reload_click_samples();
  metronome._poll_gui_state();
}

// One count-in cycle, then two played and one silent, again and again: the clock runs on
// through the silence, so every tick, the first after a silence among them, keeps its moment
// on the run's beat grid; the silent cycles hold no click, and the count-in sounds at the
// accent's level.
TEST(PracticeRun, SilentCyclesKeepEveryLaterClickOnItsSample) {
  capture::DiskCapture capture;
  QueueDispatcher dispatcher;
  Metronome metronome(dispatcher);
  testing::FakeView view;
  metronome.attach_view(&view);
  ASSERT_TRUE(metronome.audio_handler().mixer_open());
  int rate = 0;
  Uint16 format = 0;
  int channels = 0;
  ASSERT_NE(Mix_QuerySpec(&rate, &format, &channels), 0);
  two_beats(metronome, 120);  // beats of 0.25 s
  PracticeSettings practice;
  practice.rules = {1, true, 2, 1, 0};
  metronome.practice().set(practice);

  std::vector<TickPath::VisualTick> ticks;
  dispatcher.set_wake_handler([&] {
    TickPath::VisualTick tick{};
    while (metronome.tick_path().visual_ticks.pop(tick)) ticks.push_back(tick);
  });
  metronome.toggle_metronome();
  // Stopped halfway between the heard moments of the 14th and the 15th tick: every tick heard
  // by then is in the mix.
  const auto deadline = QueueDispatcher::Clock::now() + std::chrono::seconds(5);
  while (ticks.empty() && QueueDispatcher::Clock::now() < deadline) {
    dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(ticks.empty());
  const double stop_at = ticks[0].moment + 13.5 * 0.25;
  dispatcher.run_until(QueueDispatcher::Clock::now() +
                       std::chrono::microseconds(static_cast<long>((stop_at - perf_now()) * 1e6)));
  metronome.toggle_metronome();
  dispatcher.run_due();
  metronome.audio_handler().cleanup();

  // The picture ran through every cycle, c p p s p p s ..., every tick on the run's beat grid.
  ASSERT_GE(ticks.size(), 14u);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_NEAR(ticks[i].moment - ticks[0].moment, 0.25 * static_cast<double>(i), 1e-9);
    const std::size_t cycle = i / 2;
    const Kind want = cycle == 0 ? Kind::count_in : cycle % 3 == 0 ? Kind::silent : Kind::play;
    EXPECT_EQ(ticks[i].phase.kind, want) << "tick " << i;
    EXPECT_EQ(ticks[i].muted, want == Kind::silent) << "tick " << i;
  }
  EXPECT_EQ(ticks[0].phase.count_in, (CountInPlace{1, 1}));

  const auto clicks = capture::detect_clicks(capture.magnitudes(channels), 0.01f,
                                             static_cast<std::size_t>(rate / 100));
  std::vector<std::size_t> sounding;  // the ticks that sound
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (!ticks[i].muted && ticks[i].moment < stop_at) sounding.push_back(i);
  }
  // Every sounding tick, and no other, reached the mix. The disk driver does not run in real
  // time: its capture tells order and level, not spacing (the moments above tell that).
  ASSERT_EQ(clicks.size(), sounding.size());
  for (std::size_t c = 0; c < clicks.size(); ++c) {
    const std::size_t tick = sounding[c];
    // The count-in's second click sounds at the accent's level, the piece's at its weight.
    const double level = clicks[c].peak / clicks[0].peak;
    if (tick % 2 == 1) {
      EXPECT_NEAR(level, tick == 1 ? 1.0 : 32.0 / 127.0, 0.05) << "click " << c;
    }
  }
  metronome.attach_view(nullptr);
}

// A synchronised start counts in as one run with the others: a start whose announced downbeat
// has passed by whole cycles begins later in that run, with as many count-in cycles fewer, so
// the piece begins on the same downbeat for every instance.
TEST(PracticeRun, ASynchronisedStartCountsInWithTheRunItJoins) {
  QueueDispatcher dispatcher;
  Metronome metronome(dispatcher);
  testing::FakeView view;
  metronome.attach_view(&view);
  two_beats(metronome, 200);  // cycles of 0.3 s
  std::vector<TickPath::VisualTick> ticks;
  dispatcher.set_wake_handler([&] {
    TickPath::VisualTick tick{};
    while (metronome.tick_path().visual_ticks.pop(tick)) ticks.push_back(tick);
  });
  struct Case {
    int count_in;
    int passed;  // announced downbeats already past at the start
  };
  for (const Case c : {Case{0, 0}, Case{2, 0}, Case{4, 0}, Case{4, 2}, Case{1, 3}}) {
    PracticeSettings practice;
    practice.rules.count_in_cycles = c.count_in;
    metronome.practice().set(practice);
    ticks.clear();
    const double cycle = 0.3;
    // The run's first downbeat lay c.passed cycles and a bit ago, or lies just ahead.
    const double t0 = perf_now() + 0.2 - c.passed * cycle;
    metronome._restart_transport_at(t0, cycle);
    const int left = std::max(0, c.count_in - c.passed);
    dispatcher.run_until(QueueDispatcher::Clock::now() +
                         std::chrono::milliseconds(200 + static_cast<int>((left + 1) * 300) + 150));
    metronome._stop_transport();
    dispatcher.run_due();
    ASSERT_GE(ticks.size(), static_cast<std::size_t>(2 * left + 2))
        << c.count_in << "/" << c.passed;
    for (int i = 0; i < 2 * left + 2; ++i) {
      const CyclePhase& phase = ticks[static_cast<std::size_t>(i)].phase;
      if (i < 2 * left) {
        EXPECT_EQ(phase.kind, Kind::count_in) << c.count_in << "/" << c.passed << " tick " << i;
        EXPECT_EQ(phase.count_in, (CountInPlace{c.passed + i / 2 + 1, c.count_in}));
      } else {
        EXPECT_EQ(phase.kind, Kind::play) << c.count_in << "/" << c.passed << " tick " << i;
      }
    }
  }
  metronome.attach_view(nullptr);
}

}  // namespace
}  // namespace movra
