// The tempo trainer's tempo per cycle, its block in the preset file, and the trainer and a
// setlist playing in the hub: every change of tempo or set-up lands on a downbeat.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_view.hpp"
#include "movra/hub/import_export_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/setlist_player.hpp"
#include "movra/model/presets/tempo_trainer.hpp"
#include "movra/model/presets/preset_file.hpp"
#include "movra/model/presets/setlist_file.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

using Mode = TempoTrainer::Mode;

// Checks tempo training and setlists on three levels. trainer_tempo_at() is called directly with
// settings and a cycle number; presets and setlists are written as text and read back; and
// PracticeHub plays a real Metronome on a queued dispatcher, recording ticks and comparing the
// time between downbeats with the expected cycle lengths. trainer() builds the settings for all of
// these and puts its fourth argument into both step_cpm and ramp_minutes, so one number serves
// either mode. A cycle lasts 60 / CPM seconds, the conversion behind most expected values.
TempoTrainer trainer(double start, double target, Mode mode, double step_or_minutes, int every,
                     bool loop) {
  TempoTrainer t;
  t.enabled = true;
  t.start_cpm = start;
  t.target_cpm = target;
  t.mode = mode;
  t.step_cpm = step_or_minutes;
  t.ramp_minutes = step_or_minutes;
  t.every_cycles = every;
  t.loop = loop;
  return t;
}

TEST(TempoTrainer, TempoOfEachCycle) {
  struct Case {
    const char* what;
    TempoTrainer t;
    std::vector<double> tempi;  // cycles 0, 1, 2, ...
  };
  // Going down from 40 by 3, the step after 34 would give 31 and pass the target, so it stops at
  // 32. In the looping case the target gets its two cycles, 4 and 5, like any other step, and
  // cycle 6 is back at 30. For the ramp down, cycle 0 at 120 CPM lasts 0.5 s, and 60 CPM per
  // minute over 0.5 s takes off 0.5, giving 119.5.
  const Case cases[] = {
      {"up by 1 every 4, hold",
       trainer(30, 32, Mode::step, 1, 4, false),
       {30, 30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 32, 32, 32}},
      {"down by 3 every 2: the last step is shorter",
       trainer(40, 32, Mode::step, 3, 2, false),
       {40, 40, 37, 37, 34, 34, 32, 32, 32, 32}},
      {"loop: the target's cycles, then the start",
       trainer(30, 32, Mode::step, 1, 2, true),
       {30, 30, 31, 31, 32, 32, 30, 30, 31}},
      {"start equals target", trainer(50, 50, Mode::step, 1, 1, true), {50, 50, 50}},
      // Each cycle at the ramp's value when it begins: 1 s, then 1 + 60/61 s into a minute.
      {"ramp up", trainer(60, 120, Mode::ramp, 1.0, 1, false), {60, 61, 61 + 60.0 / 61}},
      {"ramp down", trainer(120, 60, Mode::ramp, 1.0, 1, false), {120, 119.5, 119.5 - 60 / 119.5}},
  };
  for (const Case& c : cases) {
    // The index is the cycle number. The tempo follows from settings and number alone, so cycles
    // can be asked for in any order.
    for (std::size_t k = 0; k < c.tempi.size(); ++k) {
      EXPECT_NEAR(trainer_tempo_at(c.t, static_cast<long>(k)), c.tempi[k], 1e-9)
          << c.what << ", cycle " << k;
    }
  }
}

TEST(TempoTrainer, ARampReachesItsTargetThenHoldsOrStartsAgain) {
  for (const bool loop : {false, true}) {
    const TempoTrainer t = trainer(60, 120, Mode::ramp, 1.0, 1, loop);
    // A minute from 60 to 120 CPM: about 90 cycles, each faster than the one before.
    long first_at_target = -1;
    double elapsed = 0.0;
    // The limit of 200 ends the search if the target is never reached; the assertion after the
    // loop then fails.
    for (long k = 1; k < 200 && first_at_target < 0; ++k) {
      // Adds the length of cycle k - 1, so elapsed is the moment at which cycle k begins.
      elapsed += 60.0 / trainer_tempo_at(t, k - 1);
      EXPECT_GT(trainer_tempo_at(t, k), trainer_tempo_at(t, k - 1)) << "cycle " << k;
      // An exact comparison: the ramp must end on the target itself, not close to it.
      if (trainer_tempo_at(t, k) == 120.0) first_at_target = k;
    }
    ASSERT_GT(first_at_target, 0);
    EXPECT_GE(elapsed, 60.0) << "the target comes once the minute has passed";
    // Without the last cycle added, the sum is where the previous cycle began, and that must lie
    // inside the minute. Together with the check above, the target belongs to the first cycle that
    // begins once the minute is over.
    EXPECT_LT(elapsed - 60.0 / trainer_tempo_at(t, first_at_target - 1), 60.0);
    // When looping, the target lasts one cycle here before the start tempo returns.
    EXPECT_EQ(trainer_tempo_at(t, first_at_target + 1), loop ? 60.0 : 120.0);
    if (!loop) {
      EXPECT_EQ(trainer_tempo_at(t, 100000), 120.0);
    }
  }
}

TEST(TempoTrainer, ThePresetBlockRoundTripsAndABadOneIsLeftOutAlone) {
  PresetData d;
  d.cpm = 30.0;
  d.tempo_trainer = trainer(30, 40, Mode::ramp, 2.5, 3, true);
  const PresetRead back = parse_preset_text(preset_text(d));
  ASSERT_TRUE(back.data);
  // Compares the whole settings object, so a field lost in writing or reading shows up here.
  EXPECT_EQ(back.data->tempo_trainer, d.tempo_trainer);
  EXPECT_TRUE(back.skipped.empty());

  const PresetRead old = parse_preset_text(R"({"CPM": 90, "beats": 3})");
  ASSERT_TRUE(old.data);
  EXPECT_FALSE(old.data->tempo_trainer) << "a file from before the trainer loads without it";

  // Each block has a single fault: zero cycles, a tempo out of range, an unknown mode, a number
  // for a boolean, a string for a number, and an array where an object belongs.
  for (const char* block :
       {R"({"every_cycles": 0})", R"({"start_cpm": 500})", R"({"mode": "fast"})",
        R"({"enabled": 1})", R"({"ramp_minutes": "5"})", R"([])"}) {
    const PresetRead bad =
        parse_preset_text(std::string(R"({"CPM": 90, "tempo_trainer": )") + block + "}");
    ASSERT_TRUE(bad.data) << block;
    EXPECT_FALSE(bad.data->tempo_trainer) << block;
    // The damage stays inside the block: the rest of the preset loads, and the one skipped entry
    // names what was left out.
    EXPECT_EQ(bad.data->cpm, 90.0) << block;
    ASSERT_EQ(bad.skipped.size(), 1u) << block;
    EXPECT_NE(bad.skipped[0].find("tempo_trainer"), std::string::npos);
  }
}

TEST(Setlist, TheFileRoundTripsAndACorruptOneIsRefusedAndKept) {
  TempFolder folder("movra-setlist");
  // One preset lies in the setlist's own folder and one elsewhere, so both ways of storing a path
  // go through the round trip.
  Setlist list{"Friday", {folder.path() / "a.json", "/elsewhere/b.json"}, 20, std::nullopt};
  const auto file = folder.path() / "friday.setlist.json";
  write_setlist_file(list, file);
  const SetlistRead back = read_setlist_file(file);
  ASSERT_TRUE(back.list) << back.error;
  EXPECT_EQ(*back.list, list);
  std::stringstream written;
  written << std::ifstream(file).rdbuf();
  // The search includes the quotes, so a full path ending in a.json would not match.
  EXPECT_NE(written.str().find("\"a.json\""), std::string::npos) << "entries beside it, by name";

  // In order: cut-off JSON, a wrong top level, no name, an empty name, an entry that is no string,
  // and a next_cc one past the largest 7-bit value, 127.
  for (const char* text : {"{\"name\": \"x\", \"presets\": [", "[]", R"({"presets": []})",
                           R"({"name": "", "presets": []})", R"({"name": "x", "presets": [3]})",
                           R"({"name": "x", "presets": ["a.json"], "next_cc": 128})"}) {
    const auto bad = folder.path() / "bad.setlist.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(bad) << text;
    const SetlistRead read = read_setlist_file(bad);
    EXPECT_FALSE(read.list) << text;
    EXPECT_NE(read.error.find(bad.string()), std::string::npos) << read.error;
    std::stringstream kept;
    kept << std::ifstream(bad).rdbuf();
    EXPECT_EQ(kept.str(), text) << "reading leaves the file as it was";
  }
}

// The hub playing, each downbeat's moment taken from the picture's half of the tick.
class PracticeHub : public ::testing::Test {
 protected:
  void SetUp() override {
    metronome.attach_view(&view);
    dispatcher.run_due();
    metronome.tick_path().add_tick_observer([this](const TickPath::VisualTick& tick) {
      ticks.push_back({tick.beat, tick.sub, tick.moment});
    });
  }
  void TearDown() override {
    // A failed assertion can leave a test with the transport running; it is stopped here before
    // the view is detached.
    if (metronome.flags().running) metronome.toggle_metronome();
    metronome.attach_view(nullptr);
  }
  void Run(int ms) {
    // Work queued for the dispatcher runs on the test's thread during this call, in real time, so
    // a test decides when the GUI side gets its turn.
    dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(ms));
  }
  // Seconds between successive downbeats.
  std::vector<double> DownbeatGaps() const {
    std::vector<double> gaps;
    std::optional<double> last;
    for (const Seen& s : ticks) {
      if (s.beat != 0 || s.sub != 0) continue;
      // The first downbeat only sets the starting point, so n downbeats give n - 1 gaps.
      if (last) gaps.push_back(s.moment - *last);
      last = s.moment;
    }
    return gaps;
  }
  void ExpectGaps(const std::vector<double>& expected) const {
    const std::vector<double> gaps = DownbeatGaps();
    // Extra gaps are allowed, since a run may include more cycles than a test names. Too few end
    // the comparison before it reads past the end.
    ASSERT_GE(gaps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The gaps come from the moments the ticks carry, not from when the observer ran, so a
      // tolerance of a microsecond holds on a busy machine.
      EXPECT_NEAR(gaps[i], expected[i], 1e-6) << "cycle " << i + 1;
    }
  }

  struct Seen {
    int beat;
    int sub;
    double moment;
  };
  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  testing::FakeView view;
  std::vector<Seen> ticks;
};

TEST_F(PracticeHub, TheTrainersStepsLandOnDownbeatsAndTheTempoShownFollows) {
  // With one beat, each beat is a downbeat and the cycle is the beat's length.
  metronome.set_num_beats(1);
  // Two cycles at 150 CPM (0.4 s), then 200 CPM (0.3 s), held.
  metronome.trainer().set_settings(trainer(150, 200, Mode::step, 50, 2, false));
  EXPECT_EQ(metronome.pattern().cpm(), 150.0) << "switched on while stopped: the start tempo";
  // Moves the tempo away from the trainer's start while stopped. Playing must still begin at 150:
  // a first gap of 0.4 s, not the 0.667 s of 90 CPM.
  metronome.pattern().set_cpm(90);
  metronome.toggle_metronome();
  // Downbeats fall at 0, 0.4, 0.8, 1.1, 1.4 and 1.7 s: six of them for the five gaps, with 0.2 s
  // to spare.
  Run(1900);
  metronome.toggle_metronome();
  ExpectGaps({0.4, 0.4, 0.3, 0.3, 0.3});
  EXPECT_EQ(metronome.downbeats().late_count(), 0u);
  EXPECT_EQ(metronome.pattern().cpm(), 150.0) << "stopped: back to the start";
}

TEST_F(PracticeHub, ASetlistStepTakesEffectAtTheNextDownbeatWhilePlayingAndAtOnceWhenStopped) {
  TempFolder folder("movra-setlist");
  const auto write = [&](const char* name, const char* text) {
    std::ofstream(folder.path() / name) << text;
    return folder.path() / name;
  };
  int theme = 0;
  ImportExportManager presets(metronome, dispatcher, theme);
  SetlistPlayer player(metronome, presets);
  player.list = {"Set",
                 {write("one.json", R"({"CPM": 150.0, "beats": 1, "percentages": [100.0]})"),
                  write("two.json", R"({"CPM": 120.0, "beats": 2, "percentages": [25.0, 75.0]})"),
                  folder.path() / "missing.json"},
                 std::nullopt,
                 std::nullopt};
  // Before any step no entry is current, so stepping forward takes the first one.
  ASSERT_TRUE(player.step(1));
  EXPECT_EQ(metronome.pattern().cpm(), 150.0) << "stopped: at once";
  EXPECT_EQ(metronome.pattern().num_beats(), 1);

  metronome.toggle_metronome();
  Run(600);  // halfway through the second cycle
  // Returns true once the step is accepted, although the pattern changes later, at the downbeat
  // 0.8 s after the start.
  ASSERT_TRUE(player.step(1));
  EXPECT_EQ(metronome.pattern().num_beats(), 1) << "playing: not before the downbeat";
  Run(900);
  EXPECT_EQ(metronome.pattern().num_beats(), 2);
  EXPECT_EQ(metronome.pattern().cpm(), 120.0);
  EXPECT_EQ(player.current(), 1);
  // The third entry was never written to disk. The failed step leaves the position where it was,
  // as well as the pattern that is playing.
  EXPECT_FALSE(player.step(1)) << "a preset that cannot be read";
  EXPECT_EQ(player.current(), 1);
  metronome.toggle_metronome();

  // One-beat cycles of 0.4 s, then from the third downbeat 0.5 s cycles of 0.125 + 0.375 s.
  ExpectGaps({0.4, 0.4, 0.5});
  std::vector<std::pair<int, double>> after;  // (beat, seconds from the first downbeat)
  for (const Seen& s : ticks) after.emplace_back(s.beat, s.moment - ticks.front().moment);
  ASSERT_GE(after.size(), 5u);
  // The switch comes at 0.8 s. At 120 CPM the cycle lasts 0.5 s, and its first beat takes 25 % of
  // that: 0.8 + 0.125 = 0.925, then 0.8 + 0.5 = 1.3.
  const std::pair<int, double> expected[] = {{0, 0.0}, {0, 0.4}, {0, 0.8}, {1, 0.925}, {0, 1.3}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(after[i].first, expected[i].first) << "tick " << i;
    EXPECT_NEAR(after[i].second, expected[i].second, 1e-6) << "tick " << i;
  }
  // A step whose downbeat never comes (the transport stops first) takes effect at the stop.
  metronome.toggle_metronome();
  // 100 ms is well inside the first 0.5 s cycle, so the step back is still waiting for its
  // downbeat when the transport stops.
  Run(100);
  ASSERT_TRUE(player.step(-1));
  EXPECT_EQ(metronome.pattern().num_beats(), 2);
  metronome.toggle_metronome();
  EXPECT_EQ(metronome.pattern().num_beats(), 1);
  EXPECT_EQ(metronome.pattern().cpm(), 150.0);
}

}  // namespace
}  // namespace movra
