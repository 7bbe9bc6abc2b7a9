/*
 * Checks the arithmetic that turns a tempo, beat shares and subdivisions into timed ticks, then
 * the engine that plays them on its own thread against the real clock. The schedule tests call
 * compute_cycle_schedule directly and compare numbers. The engine tests share a fixture: a pattern
 * goes into the snapshots, a callback installed before the start records ticks, and the test
 * thread waits, stops the engine and examines the record. While the engine runs, a mutex guards
 * the fixture's record.
 */
#include "movra/engine/transport_engine.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "allocation_counter.hpp"
#include "movra/rt/clock.hpp"

namespace movra {
namespace {

// One row of the table: inputs, then the expected ticks and cycle length. The lists need not match
// num_beats, which is how some rows reach the defaults and the cutting.
struct ScheduleCase {
  const char* name;
  double cpm;
  std::vector<double> durations;
  std::vector<int> subdivisions;
  int num_beats;
  double speed;
  Schedule ticks;
  double cycle_len;
};

class ScheduleTable : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTable, ComputesTicksAndCycle) {
  const ScheduleCase& c = GetParam();
  ScheduleInputs in{c.cpm, &c.durations, &c.subdivisions, c.num_beats, c.speed};
  const CycleSchedule s = compute_cycle_schedule(in);
  ASSERT_EQ(s.size(), c.ticks.size());
  for (std::size_t i = 0; i < c.ticks.size(); ++i) {
    EXPECT_EQ((*s.ticks)[i].beat_idx, c.ticks[i].beat_idx) << i;
    EXPECT_EQ((*s.ticks)[i].sub_idx, c.ticks[i].sub_idx) << i;
    EXPECT_NEAR((*s.ticks)[i].t_rel, c.ticks[i].t_rel, 1e-9) << i;
  }
  EXPECT_NEAR(s.cycle_len, c.cycle_len, 1e-9);
}

// A beat gets its share of the sum of the durations, not of 100. In StartPattern the cycle is 60 /
// 40 = 1.5 s and the sum 99.9, so a beat lasts 33.3 / 99.9 * 1.5 = 0.5 s. A beat with 0
// subdivisions still yields one tick at its start. In DurationsRaisedToOneAndCut 0.2 counts as 1
// and the third value is dropped, which leaves two equal halves.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleTable,
    ::testing::Values(
        ScheduleCase{"StartPattern",
                     40,
                     {33.3, 33.3, 33.3},
                     {1, 1, 1},
                     3,
                     1.0,
                     {{0, 0, 0.0}, {1, 0, 0.5}, {2, 0, 1.0}},
                     1.5},
        ScheduleCase{"Subdivisions",
                     60,
                     {40, 60},
                     {2, 3},
                     2,
                     1.0,
                     {{0, 0, 0.0}, {0, 1, 0.2}, {1, 0, 0.4}, {1, 1, 0.6}, {1, 2, 0.8}},
                     1.0},
        ScheduleCase{"SilentBeatKeepsItsShare",
                     60,
                     {50, 50},
                     {0, 2},
                     2,
                     1.0,
                     {{0, 0, 0.0}, {1, 0, 0.5}, {1, 1, 0.75}},
                     1.0},
        ScheduleCase{"CpmBelowOnePlaysAsOne", 0.5, {100}, {1}, 1, 1.0, {{0, 0, 0.0}}, 60.0},
        ScheduleCase{"SpeedFactor", 60, {100}, {1}, 1, 0.8, {{0, 0, 0.0}}, 1.25},
        ScheduleCase{"DurationsRaisedToOneAndCut",
                     60,
                     {0.2, 1, 5},
                     {1},
                     2,
                     1.0,
                     {{0, 0, 0.0}, {1, 0, 0.5}},
                     1.0},
        ScheduleCase{"MissingValuesDefault", 60, {}, {}, 2, 1.0, {{0, 0, 0.0}, {1, 0, 0.5}}, 1.0},
        ScheduleCase{"NoBeats", 60, {50}, {1}, 0, 1.0, {}, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// With a cycle of 1 s, a share of 50.05 puts tick 1 at 0.5005 s instead of 0.5, and 50.2 puts it
// at 0.502. An added tick counts as a change even though the shared ticks keep their times.
TEST(ScheduleChange, AdoptsOnlyMovesBeyondOneMillisecond) {
  const std::vector<double> even{50, 50};
  const std::vector<double> half_ms{50.05, 49.95};
  const std::vector<double> two_ms{50.2, 49.8};
  const std::vector<int> subs{1, 1};
  auto make = [&](const std::vector<double>& d) {
    return compute_cycle_schedule({60, &d, &subs, 2, 1.0});
  };
  EXPECT_FALSE(schedule_changed(make(even), make(half_ms)));
  EXPECT_TRUE(schedule_changed(make(even), make(two_ms)));
  const std::vector<int> more_subs{1, 2};
  EXPECT_TRUE(schedule_changed(make(even), compute_cycle_schedule({60, &even, &more_subs, 2, 1})));
}

TEST(ScheduleLimits, InputsBeyondThePatternsLimitsBuildABoundedSchedule) {
  // As a riff's override or a snapshot written past the pattern might carry them.
  const std::vector<double> durations{std::numeric_limits<double>::infinity(), std::nan(""), 50};
  const std::vector<int> subdivisions{1'000'000'000, -5, 2};
  const CycleSchedule s =
      compute_cycle_schedule({1e12, &durations, &subdivisions, 1'000'000'000, 1.0});
  // The subdivisions are held to 32, raised to one tick and left at 2. A billion beats are asked
  // for, but three durations give only three; with no lists, as at the end, the count stops at 64.
  EXPECT_EQ(s.size(), 32u + 1u + 2u);
  EXPECT_NEAR(s.cycle_len, 0.3, 1e-9) << "the tempo is held to 200 CPM";
  for (const Tick& tick : *s.ticks) {
    // NaN fails both comparisons, so this also shows that the infinite and NaN durations left no
    // trace in the tick times.
    EXPECT_TRUE(tick.t_rel >= 0.0 && tick.t_rel < s.cycle_len) << tick.t_rel;
  }
  EXPECT_EQ(compute_cycle_schedule({60, nullptr, nullptr, 1'000'000, 1.0}).size(), 64u);
}

// An engine over its own snapshots that records every tick it fires.
class EngineFixture : public ::testing::Test {
 protected:
  struct Fired {
    int beat;
    int sub;
    std::size_t n;
    double t0;
    double cycle_len;
    int num_beats;
    double at;  // perf time of the call
    long prebuffer_at;
  };

  // The beat count must be read before the durations are moved out. The parts are published one
  // after another, so the tests call this only while the engine is stopped.
  void SetPattern(double cpm, std::vector<double> durations, std::vector<int> subdivisions) {
    rt._bpm_value = cpm;
    rt.num_beats = static_cast<int>(durations.size());
    rt._slider_values.publish(std::move(durations));
    rt._subdiv_values.publish(std::move(subdivisions));
  }

  void SetUp() override {
    // Runs on the engine's thread and holds the mutex through on_tick. A hook may therefore read
    // fired directly, but calling WaitForTicks from it would lock the same mutex twice.
    engine.set_tick_callback([this](int beat, int sub, const TimingInfo& t) {
      std::lock_guard lock(mutex);
      fired.push_back({beat, sub, t.n, t.t0, t.cycle_len, t.num_beats, perf_now(),
                       engine.prebuffer_taken_at()});
      if (on_tick) on_tick(fired.back());
    });
  }

  // Returns a copy, so the caller can read it while more ticks arrive. On a timeout the copy may
  // hold fewer than count, so check its size before indexing. A count of 0 returns at once and
  // serves as a locked read.
  std::vector<Fired> WaitForTicks(std::size_t count, double timeout_s = 5.0) {
    const double until = perf_now() + timeout_s;
    while (perf_now() < until) {
      {
        std::lock_guard lock(mutex);
        if (fired.size() >= count) return fired;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(mutex);
    return fired;
  }

  RtSnapshots rt;
  TransportEngine engine{rt};
  std::mutex mutex;
  std::vector<Fired> fired;
  std::function<void(const Fired&)> on_tick;
};

TEST_F(EngineFixture, PrebufferIsTakenAtThreeQuartersOfTheCycle) {
  struct Case {
    int ticks;
    long expected_after;
  };
  // Three quarters of the tick count, rounded down but at least 1: 4 gives 3, 3 gives 2 (from
  // 2.25), and 1 gives 1 (from 0.75).
  for (const Case c : {Case{4, 3}, Case{3, 2}, Case{1, 1}}) {
    SCOPED_TRACE(c.ticks);
    fired.clear();
    SetPattern(200, std::vector<double>(static_cast<std::size_t>(c.ticks), 10.0),
               std::vector<int>(static_cast<std::size_t>(c.ticks), 1));
    engine.start();
    const auto got = WaitForTicks(static_cast<std::size_t>(c.ticks));
    engine.stop();
    ASSERT_GE(got.size(), static_cast<std::size_t>(c.ticks));
    // Each tick sees the state left by the ticks before it.
    for (int i = 0; i < c.ticks; ++i) {
      EXPECT_EQ(got[static_cast<std::size_t>(i)].prebuffer_at,
                i >= c.expected_after ? c.expected_after : -1)
          << "tick " << i;
    }
  }
}

TEST_F(EngineFixture, StartInThePastFiresOverdueTicksAtOnceThenRunsOnTime) {
  SetPattern(60, std::vector<double>(10, 10.0), std::vector<int>(10, 1));
  // Ten equal beats in 1 s are 0.1 s apart, so beginning 0.3 s ago makes ticks 0 to 3 due and
  // leaves tick 4 about 0.1 s ahead.
  const double t0 = perf_now() - 0.3;
  engine.start(t0);
  const auto got = WaitForTicks(6);
  engine.stop();
  ASSERT_GE(got.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i].beat, static_cast<int>(i));
  // Ticks 0..3 were due already: they all fire before tick 4's moment; later ones wait.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(got[i].at, t0 + 0.4);
  EXPECT_GE(got[4].at, t0 + 0.4);
  EXPECT_GE(got[5].at, t0 + 0.5);
}

TEST_F(EngineFixture, PollAdoptsChangesBeyondOneMillisecondWhileRunning) {
  SetPattern(60, {50, 50}, {1, 1});
  EXPECT_FALSE(engine.update_schedule_if_changed()) << "not running";
  engine.start();
  rt._slider_values.publish({50.05, 49.95});  // tick 1 moves by half a millisecond
  EXPECT_FALSE(engine.update_schedule_if_changed());
  rt._slider_values.publish({50.2, 49.8});  // by two milliseconds
  EXPECT_TRUE(engine.update_schedule_if_changed());
  rt._bpm_value = 120;  // doubling the tempo halves the cycle
  EXPECT_TRUE(engine.update_schedule_if_changed());
  // The transport plays it from its next tick on (a beat of 0.5 s at the most).
  for (int wait = 0; wait < 200 && engine.cycle_len() != 0.5; ++wait) {
    // A true result above means only that the schedule was accepted; cycle_len() follows when the
    // transport takes it up. The 200 waits of 5 ms allow a second, about twice the longest beat.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NEAR(engine.cycle_len(), 0.5, 1e-9);
  engine.stop();
}

TEST_F(EngineFixture, AForcedSwitchAtADownbeatBringsItsOwnBeatCountAndTempoFromTheNextTick) {
  SetPattern(60, {25, 25, 25, 25}, {1, 1, 1, 1});  // four beats of 0.25 s
  ScheduleOverride riff;  // five beats of 0.1 s, though the snapshots still hold four
  riff.num_beats = 5;
  riff.slider_values = std::vector<double>(5, 20.0);
  riff.bpm = 120;
  const CycleSchedule forced = engine.prepare_forced_schedule(riff);
  ASSERT_EQ(forced.num_beats, 5);
  on_tick = [&](const Fired& f) {
    // The size check limits the switch to the very first tick fired. Reading fired needs no lock
    // here, as the recording callback already holds it.
    if (f.n == 0 && fired.size() == 1) engine.force_rebuild_schedule_now(forced);
  };
  engine.start();
  const auto got = WaitForTicks(7);
  engine.stop();
  ASSERT_GE(got.size(), 7u);
  const double t0 = got[0].t0;
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(got[i].beat, static_cast<int>(i));
    EXPECT_EQ(got[i].num_beats, 5);
    EXPECT_NEAR(got[i].cycle_len, 0.5, 1e-9);
    EXPECT_GE(got[i].at, t0 + 0.1 * static_cast<double>(i));
  }
  EXPECT_LT(got[4].at, t0 + 0.5) << "beat 4 followed the old spacing";
  EXPECT_EQ(got[5].beat, 0);
  EXPECT_NEAR(got[5].t0, t0 + 0.5, 1e-9) << "the next cycle starts after the new length";
  // The snapshots still describe four beats, so a second cycle built from them would report 4.
  EXPECT_EQ(got[6].num_beats, 5) << "the stale pre-buffer replaced the forced schedule";
}

TEST_F(EngineFixture, ForcedSwitchOnlySwapsAPointerOnTheTransportThread) {
  SetPattern(200, {25, 25, 25, 25}, {2, 2, 2, 2});  // 8 ticks in 0.3 s
  ScheduleOverride riff;
  riff.subdiv_values = std::vector<int>{3, 3, 3, 3};  // 12 ticks
  const CycleSchedule forced = engine.prepare_forced_schedule(riff);
  ASSERT_FALSE(forced.empty());

  // Counts of this thread's allocations and frees after each tick, kept without allocating.
  struct Counts {
    std::size_t allocations;
    std::size_t frees;
    std::size_t ticks_in_schedule;
  };
  // The 24 slots cover two cycles: ticks 0 and 1 from the 8-tick schedule, the ten left of that
  // cycle at 12 ticks, then the twelve of the next.
  std::array<Counts, 24> after{};
  std::atomic<std::size_t> recorded{0};
  bool switched = false;
  std::weak_ptr<const Schedule> replaced;
  // Replaces the fixture's callback, whose push_back could allocate and spoil the counts.
  engine.set_tick_callback([&](int, int, const TimingInfo& timing) {
    const std::size_t i = recorded.load();
    if (i >= after.size()) return;
    if (i == 1) {
      replaced = timing.schedule;
      switched = engine.force_rebuild_schedule_now(forced);
    }
    after[i] = {testing::allocations_on_this_thread(), testing::frees_on_this_thread(),
                timing.schedule->size()};
    recorded.store(i + 1);
  });
  engine.start();
  // The switch at tick 1, the rest of that cycle, and the whole next cycle (from the pre-buffer).
  for (int wait = 0; wait < 1500 && recorded.load() < after.size(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  engine.stop();
  ASSERT_EQ(recorded.load(), after.size());
  EXPECT_TRUE(switched);
  // Tick 0 is the baseline, which leaves out whatever the thread allocated while starting. The
  // counts of tick 1 are taken after the switch and so include its cost.
  for (std::size_t i = 1; i < after.size(); ++i) {
    EXPECT_EQ(after[i].allocations, after[0].allocations) << "tick " << i;
    EXPECT_EQ(after[i].frees, after[0].frees) << "tick " << i;
  }
  EXPECT_EQ(after[1].ticks_in_schedule, 8u);
  EXPECT_EQ(after[2].ticks_in_schedule, 12u) << "the forced schedule governs from the next tick";
  EXPECT_EQ(after[23].ticks_in_schedule, 12u);
  EXPECT_TRUE(replaced.expired()) << "the stop frees the replaced schedule on its own thread";
}

TEST_F(EngineFixture, NextOneWall) {
  // Never started, the engine has no phase to follow: a lead of 0.25 s is raised to 0.3 s, while
  // 0.6 s is used as it is.
  EXPECT_NEAR(engine.get_next_one_wall(40, 0.25) - TransportEngine::wall_now(), 0.3, 0.01);
  EXPECT_NEAR(engine.get_next_one_wall(40, 0.6) - TransportEngine::wall_now(), 0.6, 0.01);

  SetPattern(40, {33.3, 33.3, 33.3}, {1, 1, 1});  // a 1.5 s cycle
  // The cycle began 1.45 s ago, so the next downbeat is 0.05 s away. That satisfies a lead of 0.01
  // s but not 0.08 s, which gets the one after, at 0.05 + 1.5 = 1.55 s.
  engine.start(perf_now() - 1.45);
  engine.stop();  // a stopped engine answers from the phase of its last run
  EXPECT_NEAR(engine.get_next_one_wall(40, 0.08) - TransportEngine::wall_now(), 1.55, 0.01);
  EXPECT_NEAR(engine.get_next_one_wall(40, 0.01) - TransportEngine::wall_now(), 0.05, 0.01);

  engine.start(perf_now() + 0.5);  // a start still ahead
  EXPECT_NEAR(engine.get_next_one_wall(40, 0.25) - TransportEngine::wall_now(), 0.5, 0.01);
  engine.stop();
  EXPECT_NEAR(TransportEngine::wall_to_perf(TransportEngine::wall_now() + 2.0) - perf_now(), 2.0,
              0.01);
}

TEST_F(EngineFixture, StartWithNoBeatsStaysStopped) {
  SetPattern(60, {}, {});
  engine.start();
  EXPECT_FALSE(engine.is_running());
  EXPECT_FALSE(engine.thread_alive());
}

TEST_F(EngineFixture, StopWakesTheSleepingThreadAndNoTickFollows) {
  SetPattern(1, {100}, {1});  // one tick a minute
  engine.start();
  ASSERT_EQ(WaitForTicks(1).size(), 1u);
  const double before = perf_now();
  engine.stop();
  EXPECT_LT(perf_now() - before, 0.5) << "stop waited for the sleeping thread";
  EXPECT_FALSE(engine.thread_alive());

  SetPattern(200, std::vector<double>(8, 10.0), std::vector<int>(8, 8));  // a tick every 4.7 ms
  engine.start();
  WaitForTicks(20);
  engine.stop();
  std::size_t at_stop = 0;
  {
    std::lock_guard lock(mutex);
    at_stop = fired.size();
  }
  // This is more than six tick intervals, so a tick fired after the stop would show up in the
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired.size(), at_stop);
}

TEST_F(EngineFixture, PatternReturningAfterNoBeatsStartsAFreshCycleWithoutABurst) {
  SetPattern(200, {100}, {1});  // a 0.3 s cycle
  engine.start();
  WaitForTicks(1);
  rt.num_beats = 0;
  ASSERT_TRUE(engine.update_schedule_if_changed());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // over two cycles without beats
  const std::size_t before = WaitForTicks(0).size();
  rt.num_beats = 1;
  ASSERT_TRUE(engine.update_schedule_if_changed());
  // Well short of the 0.3 s cycle, so a second downbeat is not due. Catching up on those missed
  // during the 0.7 s would add at least two more.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  engine.stop();
  EXPECT_EQ(WaitForTicks(0).size(), before + 1);
}

}  // namespace
}  // namespace movra
