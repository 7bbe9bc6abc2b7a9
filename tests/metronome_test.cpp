/*
 * Drives a Metronome with a fake view and a hand-run dispatcher, then reads back the pattern, the
 * real-time snapshots, the engine, the sounds and the log. Edits land in the pattern first, and a
 * poll publishes them to the snapshots, so tests that check published values poll after editing.
 * Some tests start the engine through toggle_metronome(), while others call the two halves of the
 * tick path directly. One test checks the level arithmetic in tick_levels() without a metronome.
 */
#include "movra/hub/metronome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_view.hpp"
#include "log_text.hpp"
#include "movra/model/tick_levels.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"
#include "pattern_writes.hpp"

namespace movra {
namespace {

using testing::FakeView;

class MetronomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    metronome.attach_view(&view);
    dispatcher.run_due();  // the first poll publishes the snapshots
  }
  // Members are destroyed in reverse order, so view goes before metronome. Detaching it here keeps
  // the metronome from holding a pointer to a dead view.
  void TearDown() override { metronome.attach_view(nullptr); }

  std::vector<double> Durations() { return metronome.pattern().sliders(); }

  // Must stay above metronome, whose constructor takes it.
  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  FakeView view;
};

TEST_F(MetronomeFixture, StartsWithThreeEqualBeatsAt40Cpm) {
  EXPECT_EQ(metronome.pattern().num_beats(), 3);
  EXPECT_EQ(Durations(), (std::vector<double>{33.3, 33.3, 33.3}));
  // Each share is 100 / 3 rounded to one decimal, and the total adds the rounded shares: 3 * 33.3
  // = 99.9.
  EXPECT_EQ(view.total, "Total: 99.9%");
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{60, 60, 60}));
  EXPECT_EQ(metronome.pattern().midi_velocities(), (std::vector<int>{127, 127, 127}));
  EXPECT_EQ(metronome.pattern().subdivision_vars(), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_DOUBLE_EQ(metronome.rt()._bpm_value, 40.0);
  // The tempo counts whole cycles: 60 s / 40 = 1.5 s for all three beats together.
  EXPECT_NEAR(metronome.transport_engine()._compute_cycle_schedule().cycle_len, 1.5, 1e-12);
  EXPECT_EQ(metronome.instance_id().size(), 36u);
}

TEST_F(MetronomeFixture, AddingBeatsEvensTheDurations) {
  struct Case {
    int beats;
    double duration;
    const char* total;
  };
  // The cases build on each other: every pass adds one beat to the same metronome, so the counts
  // must rise by one from 4. Totals again come from rounded shares: 100 / 6 gives 16.7, and 6 *
  // 16.7 = 100.2.
  for (const Case c : {Case{4, 25.0, "Total: 100.0%"}, Case{5, 20.0, "Total: 100.0%"},
                       Case{6, 16.7, "Total: 100.2%"}, Case{7, 14.3, "Total: 100.1%"}}) {
    // Index beats - 2 is the last beat before the add. For the first case that is beat 2 of three,
    // marked with note 44.
    metronome.pattern().set_note(c.beats - 2, 40 + c.beats);  // kept by the next add
    metronome.add_slag();
    ASSERT_EQ(metronome.pattern().num_beats(), c.beats);
    EXPECT_EQ(Durations(), std::vector<double>(static_cast<std::size_t>(c.beats), c.duration));
    EXPECT_EQ(view.total, c.total);
    EXPECT_EQ(metronome.pattern().midi_notes()[static_cast<std::size_t>(c.beats - 2)],
              40 + c.beats);
    EXPECT_EQ(metronome.pattern().midi_notes().back(), 60);
    EXPECT_EQ(metronome.pattern().midi_velocities().back(), 127);
    EXPECT_EQ(metronome.pattern().subdivision_vars().back(), "1");
  }
}

TEST_F(MetronomeFixture, RemovingABeatMovesTheLaterBeatsDown) {
  metronome.add_slag();
  testing::set_each(metronome.pattern(), &BeatPattern::set_note, {61, 62, 63, 64});
  testing::set_each(metronome.pattern(), &BeatPattern::set_velocity, {101, 102, 103, 104});
  testing::set_each(metronome.pattern(), &BeatPattern::set_subdivisions, {1, 2, 3, 4});
  // Index 1 holds 62, 102 and "2", which must vanish from all three lists together. The durations
  // are evened out again, from 25.0 to 33.3.
  metronome.remove_slag(1);
  EXPECT_EQ(metronome.pattern().num_beats(), 3);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{61, 63, 64}));
  EXPECT_EQ(metronome.pattern().midi_velocities(), (std::vector<int>{101, 103, 104}));
  EXPECT_EQ(metronome.pattern().subdivision_vars(), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(Durations(), (std::vector<double>{33.3, 33.3, 33.3}));
  metronome.remove_slag(3);  // out of range: nothing happens
  metronome.remove_slag(-1);
  EXPECT_EQ(metronome.pattern().num_beats(), 3);
}

TEST_F(MetronomeFixture, RemovingTheOnlyBeatLeavesOneDefaultEntryAndNoTransport) {
  // Removing from the highest index down keeps each next index valid.
  metronome.remove_slag(2);
  metronome.remove_slag(1);
  // A note other than the default shows that the entry left behind is reset to 60 and not carried
  // over from the last beat.
  metronome.pattern().set_note(0, 70);
  metronome.remove_slag(0);
  EXPECT_EQ(metronome.pattern().num_beats(), 0);
  EXPECT_TRUE(Durations().empty());
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{60}));
  EXPECT_EQ(metronome.pattern().midi_velocities(), (std::vector<int>{127}));
  EXPECT_EQ(metronome.pattern().subdivision_vars(), (std::vector<std::string>{"1"}));
  // Unlike the note, velocity and subdivision lists, the durations and the click sounds become
  // really empty.
  EXPECT_TRUE(metronome.click_sounds().read()->empty());
  metronome.toggle_metronome();  // the flags go on, the engine cannot start
  EXPECT_TRUE(metronome.flags().running);
  EXPECT_FALSE(metronome.transport_engine().is_running());
  metronome.toggle_metronome();
  EXPECT_FALSE(metronome.flags().running);
  // The view follows the running flag, so it is told true even though the engine never started.
  EXPECT_EQ(view.transport_states, (std::vector<bool>{false, true, false}));
}

TEST_F(MetronomeFixture, BeatCountStopsAtItsCapAndAHugePatternStillPlays) {
  metronome.set_num_beats(1e12);
  ASSERT_EQ(metronome.pattern().num_beats(), BeatPattern::kMaxBeats);
  for (int beat = 0; beat < BeatPattern::kMaxBeats; ++beat) {
    metronome.pattern().set_subdivisions_text(beat, "1000000000");
  }
  // 42.0 serves as a marker: evening out the durations would overwrite it, so finding it later
  // proves that the refused add left the pattern alone.
  metronome.pattern().set_duration(0, 42.0);
  metronome.add_slag();  // at the cap: nothing happens, not even a rebuild
  EXPECT_EQ(metronome.pattern().num_beats(), BeatPattern::kMaxBeats);
  EXPECT_DOUBLE_EQ(metronome.pattern().sliders()[0], 42.0);
  const std::string log = testing::log_text();
  EXPECT_NE(log.find("[Metronome] Slagtalet 1e+12 er avgrensa til 64"), std::string::npos);
  EXPECT_NE(log.find("[Metronome] add_slag: allereie 64 slag, ingen fleire"), std::string::npos);

  // The poll hands the edited subdivisions to the real-time side before the engine starts.
  metronome._poll_gui_state();
  metronome.toggle_metronome();
  EXPECT_TRUE(metronome.transport_engine().is_running());
  // The text "1000000000" was cut to kMaxSubdivisions on every beat, so this is the largest
  // schedule the pattern can ask for.
  EXPECT_EQ(metronome.transport_engine()._compute_cycle_schedule().size(),
            std::size_t{BeatPattern::kMaxBeats} * BeatPattern::kMaxSubdivisions);
  metronome.toggle_metronome();
  EXPECT_FALSE(metronome.transport_engine().is_running());

  // NaN compares false with every number, so an ordinary range check does not catch it and it
  // needs its own refusal.
  metronome.set_num_beats(std::nan(""));  // refused: the pattern stays
  EXPECT_EQ(metronome.pattern().num_beats(), BeatPattern::kMaxBeats);
  EXPECT_NE(testing::log_text().find("[Metronome] Ugyldig tal på slag: nan"), std::string::npos);
}

TEST_F(MetronomeFixture, AddingABeatWhileOnButIdleStartsPlayingAndEachIsLogged) {
  // The log also holds lines from before this point. Remembering its length lets the searches
  // below look at new lines alone.
  const std::size_t log_start = testing::log_text().size();
  for (int beat = 2; beat >= 0; --beat) metronome.remove_slag(beat);
  metronome.toggle_metronome();
  metronome._poll_gui_state();
  ASSERT_TRUE(metronome.flags().running);
  EXPECT_FALSE(metronome.transport_engine().is_running()) << "nothing to play yet";
  // The running flag is still on from the toggle above, so a beat and a poll are enough to start
  // the engine without a second toggle.
  metronome.add_slag();
  metronome._poll_gui_state();
  EXPECT_TRUE(metronome.transport_engine().is_running());
  EXPECT_EQ(view.transport_states.back(), true);
  metronome.toggle_metronome();
  EXPECT_FALSE(metronome.transport_engine().is_running());

  const std::string log = testing::log_text().substr(log_start);
  const auto idle = log.find("[Metronome] Transport on, idle until there is a beat to play");
  const auto started = log.find("[Metronome] Transport started cpm=40 beats=1");
  const auto stopped = log.find("[Metronome] Transport stopped");
  ASSERT_NE(idle, std::string::npos) << log;
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(idle, started);
  EXPECT_LT(started, stopped);
}

TEST_F(MetronomeFixture, PollPublishesTheEditedValues) {
  metronome.pattern().set_cpm(57.4);
  testing::set_each(metronome.pattern(), &BeatPattern::set_subdivisions, {5, 32, 0});
  testing::set_each(metronome.pattern(), &BeatPattern::set_note, {40, 41, 42});
  // Durations are rounded to one decimal, 57.46 to 57.5, and setting one leaves the others at
  // 33.3.
  metronome.pattern().set_duration(0, 57.46);
  metronome._poll_gui_state();
  EXPECT_DOUBLE_EQ(metronome.rt()._bpm_value, 57.4) << "the tempo is used as it is";
  // A subdivision count of 0 is a legal value and is published as it stands; it makes the beat
  // silent.
  EXPECT_EQ(*metronome.rt()._subdiv_values.read(), (std::vector<int>{5, 32, 0}));
  EXPECT_EQ(*metronome.rt()._note_snapshot.read(), (std::vector<int>{40, 41, 42}));
  EXPECT_EQ(*metronome.rt()._slider_values.read(), (std::vector<double>{57.5, 33.3, 33.3}));
  EXPECT_DOUBLE_EQ(metronome.rt()._master_gain, 0.5);
  EXPECT_DOUBLE_EQ(metronome.rt()._subdiv_gain, 0.5);
}

TEST(TickLevels, WeightMasterAndSubdivisionVolume) {
  struct Case {
    int weight;
    int sub;
    double subdiv_gain;
    double master;
    double volume;
    int velocity;
  };
  // The subdivision gain applies when sub is above 0, and fractions are dropped at each step. For
  // weight 127, sub 1 and both gains 0.5: 127 * 0.5 = 63.5 becomes 63, the volume is 63 / 127 *
  // 0.5, and the velocity is 63 * 0.5 = 31.5, cut to 31.
  for (const Case c :
       {Case{127, 0, 0.5, 0.5, 0.5, 63}, Case{127, 1, 0.5, 0.5, 63 / 127.0 * 0.5, 31},
        Case{100, 1, 0.5, 0.8, 50 / 127.0 * 0.8, 40}, Case{127, 0, 0.5, 0.0, 0.0, 0},
        Case{127, 0, 0.5, 1.0, 1.0, 127}}) {
    const TickLevels levels = tick_levels(c.weight, c.sub, c.subdiv_gain, c.master);
    EXPECT_NEAR(levels.click_volume, c.volume, 1e-12) << c.weight << "/" << c.sub;
    EXPECT_EQ(levels.midi_velocity, c.velocity) << c.weight << "/" << c.sub;
  }
}

// The real-time half driven tick by tick, with the flags of a running transport.
class TickPathFixture : public MetronomeFixture {
 protected:
  void SetUp() override {
    MetronomeFixture::SetUp();
    // The ticks set the volume of loaded click sounds, so there must be one for each beat before
    // the first tick.
    metronome.settings().reload_click_samples();
    // Setting the flags by hand opens the tick path without starting the engine, so the ticks that
    // run are those a test fires.
    metronome.flags().running = true;
    metronome.flags().transport_running = true;
  }
  void TearDown() override {
    metronome.flags().running = false;
    metronome.flags().transport_running = false;
    MetronomeFixture::TearDown();
  }
  double Volume(int beat) { return (*metronome.click_sounds().read())[beat]->volume(); }
  // Gives every sound a known level, so a tick that must have no effect can be recognised by the
  // level staying put.
  void SetVolumes(double v) {
    for (const auto& s : *metronome.click_sounds().read()) s->set_volume(v);
  }
};

TEST_F(TickPathFixture, ClickVolumeFollowsWeightAndSilentBeats) {
  ASSERT_EQ(metronome.click_sounds().read()->size(), 3u);
  testing::set_each(metronome.pattern(), &BeatPattern::set_velocity, {127, 100, 127});
  testing::set_each(metronome.pattern(), &BeatPattern::set_subdivisions, {1, 2, 0});
  metronome.pattern().set_master_volume(0.8);
  metronome._poll_gui_state();
  SetVolumes(0.123);
  metronome.tick_path()._fire_tick_rt(1, 1);
  // Beat 1 has weight 100, halved to 50 for a subdivision tick: 50 / 127 * 0.8 is about 0.315.
  EXPECT_NEAR(Volume(1), 50 / 127.0 * 0.8, 1.0 / 128);
  metronome.tick_path()._fire_tick_rt(2, 0);  // a beat with no subdivisions makes no sound
  EXPECT_NEAR(Volume(2), 0.123, 1.0 / 128);

  metronome.flags().wav_enabled = false;  // WAV off: no click
  metronome.tick_path()._fire_tick_rt(0, 0);
  EXPECT_NEAR(Volume(0), 0.123, 1.0 / 128);
  metronome.flags().wav_enabled = true;

  metronome.toggle_audio_mute();  // muting silences every sound at once
  // Checked before any tick fires, because muting must silence sounds that are already playing;
  // the next tick must not raise the level again.
  EXPECT_EQ(Volume(0), 0.0);
  metronome.tick_path()._fire_tick_rt(0, 0);
  EXPECT_EQ(Volume(0), 0.0);
  EXPECT_EQ(view.mute_states.back(), true);
  metronome.toggle_audio_mute();
  metronome.tick_path()._fire_tick_rt(0, 0);
  EXPECT_NEAR(Volume(0), 0.8, 1.0 / 128);
  EXPECT_FALSE(metronome.flags().audio_muted);

  metronome.flags().transport_running = false;  // a stopped transport: no effect at all
  SetVolumes(0.123);
  metronome.tick_path()._fire_tick_rt(0, 0);
  EXPECT_NEAR(Volume(0), 0.123, 1.0 / 128);
}

TEST_F(TickPathFixture, SnapshotShorterThanThePatternPlaysDefaults) {
  metronome.add_slag();  // no poll yet: the snapshots know three beats
  metronome.pattern().set_master_volume(1.0);
  metronome._poll_gui_state();
  // Published after the poll, which would otherwise replace it with four entries. Beat 3 has no
  // entry here and falls back to weight 127, hence volume 1.0; a weight of 10 would give about
  // 0.08.
  metronome.rt()._vel_snapshot.publish({10, 10, 10});
  SetVolumes(0.123);
  metronome.tick_path()._fire_tick_rt(3, 0);
  EXPECT_NEAR(Volume(3), 1.0, 1.0 / 128);
}

TEST_F(TickPathFixture, DownbeatsCountBarsFromZero) {
  // The first downbeat gives bar 0, not 1. Only tick (0, 0) advances the count, so (0, 1) and (1,
  // 0) leave it, and three more downbeats reach 3.
  metronome.tick_path()._fire_tick_rt(0, 0);
  EXPECT_EQ(metronome.tick_path()._current_bar_index, 0);
  metronome.tick_path()._fire_tick_rt(0, 1);
  metronome.tick_path()._fire_tick_rt(1, 0);
  EXPECT_EQ(metronome.tick_path()._current_bar_index, 0);
  for (int i = 0; i < 3; ++i) metronome.tick_path()._fire_tick_rt(0, 0);
  EXPECT_EQ(metronome.tick_path()._current_bar_index, 3);
  EXPECT_EQ(metronome.tick_path()._current_beat_index, 0);
}

// The card lights when the tick is heard, not when the transport handed it over.
TEST_F(MetronomeFixture, VisualHalfLightsTheBeatCardAtTheHeardMoment) {
  // With one beat the next tick is a whole 1.5 s cycle away, so the 300 ms run below sees exactly
  // one tick.
  metronome.set_num_beats(1);
  metronome._poll_gui_state();
  std::vector<std::pair<double, double>> seen;  // (tick's moment, perf time it was shown)
  metronome.tick_path().add_tick_observer(
      [&](const TickPath::VisualTick& tick) { seen.emplace_back(tick.moment, perf_now()); });
  const double started = perf_now();
  metronome.toggle_metronome();  // tick (0, 0) is due at once
  // The visual half runs through the dispatcher, so nothing would be shown unless it is run here
  // while the transport plays.
  dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(300));
  metronome.toggle_metronome();
  ASSERT_EQ(seen.size(), 1u);
  // The tick carries the moment it is heard: its due time plus the delay of the sound output. The
  // 5 ms allow for starting up.
  EXPECT_NEAR(seen[0].first, started + metronome.tick_path().heard_delay(), 0.005);
  EXPECT_GE(seen[0].second, seen[0].first - 0.001);
  EXPECT_GT(metronome.tick_path().heard_delay(), 0.0) << "the dummy sound device has a latency too";
  EXPECT_EQ(view.highlights, (std::vector<std::pair<int, bool>>{{0, true}}));
  EXPECT_NEAR(metronome.tick_path().current_beat_duration, 1.5, 1e-9)
      << "one beat lasts the whole cycle";
  EXPECT_EQ(view.transport_states, (std::vector<bool>{false, true, false}));

  view.viewable = false;  // minimised: nothing is drawn
  metronome.tick_path()._fire_tick_gui({0, 0, 0.0, 60});
  EXPECT_EQ(view.highlights.size(), 1u);
}

TEST_F(MetronomeFixture, VisualHalfMovesTheHighlightBetweenBeats) {
  metronome.tick_path()._fire_tick_gui({0, 0, 0.0, 60});
  metronome.tick_path()._fire_tick_gui({0, 1, 0.0, 60});
  metronome.tick_path()._fire_tick_gui({1, 0, 0.0, 60});
  // Tick (0, 1) stays on the lit beat and adds no entry. Moving on switches the old card off
  // before the new one goes on.
  EXPECT_EQ(view.highlights, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}, {1, true}}));
  EXPECT_EQ(metronome.tick_path().active_sub_index, 0);
}

TEST_F(MetronomeFixture, CleanupLogsItsStepsAndClosesTheWindow) {
  metronome.cleanup();
  EXPECT_TRUE(view.closed);
  std::ifstream log(global_logger().file_path());
  std::stringstream text;
  text << log.rdbuf();
  const std::string s = text.str();
  // The log may hold earlier cleanups, so the last start is taken and the later steps are searched
  // from there, which also checks their order.
  const auto start = s.rfind("Starter cleanup...");
  ASSERT_NE(start, std::string::npos);
  const auto freed = s.find("Ressurser frigitt. Lukker programmet...", start);
  ASSERT_NE(freed, std::string::npos);
  EXPECT_NE(s.find("=== Movra exited ===", freed), std::string::npos);
  EXPECT_LT(s.find("Venter på at VST-ar", start), s.find("MIDI handler cleanup", start));
}

}  // namespace
}  // namespace movra
