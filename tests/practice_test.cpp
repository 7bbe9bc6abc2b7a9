// The practice rules: which cycle of a run counts in, which is silent, which beats the dice
// mute, and the choices as saved.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movra/model/config_handler.hpp"
#include "movra/model/practice/silent_cycles.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

using Kind = CyclePhase::Kind;

// What cycles 0..n-1 of a run are: 'c' count-in, 'p' played, 's' silent.
std::string phases(const PracticeRules& rules, int n) {
  std::string out;
  for (long cycle = 0; cycle < n; ++cycle) {
    const CyclePhase phase = cycle_phase(rules, cycle);
    out += phase.kind == Kind::count_in ? 'c' : phase.kind == Kind::silent ? 's' : 'p';
  }
  return out;
}

TEST(PracticeRules, EachCycleOfARunIsCountInPlayedOrSilent) {
  struct Case {
    int count_in, play, mute;
    const char* want;
  };
  const Case cases[] = {
      {0, 1, 0, "pppppppp"},  // nothing chosen
      {1, 1, 0, "cppppppp"},   {4, 1, 0, "ccccpppp"},
      {0, 2, 1, "ppsppspp"},  // every third cycle silent
      {1, 2, 1, "cppsppsp"},  // the rounds start with the piece, after the count-in
      {2, 1, 3, "ccpssspsss"}, {0, 3, 0, "pppppp"},
  };
  for (const Case& c : cases) {
    const PracticeRules rules{c.count_in, true, c.play, c.mute, 0};
    EXPECT_EQ(phases(rules, static_cast<int>(std::string(c.want).size())), c.want)
        << c.count_in << " " << c.play << " " << c.mute;
  }
}

TEST(PracticeRules, CountInPlaceNamesTheCycleAndTheRunMayBeginLate) {
  EXPECT_EQ(count_in_place(0, 3), (CountInPlace{1, 3}));
  EXPECT_EQ(count_in_place(2, 3), (CountInPlace{3, 3}));
  EXPECT_EQ(count_in_place(3, 3), CountInPlace{});
  EXPECT_EQ(count_in_place(0, 0), CountInPlace{});
  // A start two announced downbeats late begins on the run's third cycle: one count-in left,
  // and the piece starts where it does for the others.
  EXPECT_EQ(count_in_place(2, 3), (CountInPlace{3, 3}));
  EXPECT_EQ(piece_cycle(3, 3), 0);
  EXPECT_EQ(piece_cycle(1, 3), -2);
}

TEST(PracticeRules, TheDiceMuteAboutTheChosenShareAndRepeatForASeed) {
  BeatDice a(42);
  BeatDice b(42);
  int muted = 0;
  for (int i = 0; i < 10000; ++i) {
    const bool m = a.muted(30);
    EXPECT_EQ(m, b.muted(30));
    muted += m ? 1 : 0;
  }
  EXPECT_NEAR(muted, 3000, 300);
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(a.muted(0));
    EXPECT_TRUE(a.muted(100));
  }
}

TEST(PracticeSettingsFile, ChoicesAreSavedWholeAndHostileValuesKeepTheirDefaults) {
  const TempFolder folder{"movra-practice"};
  const auto path = folder.path() / "config.json";
  {
    ConfigHandler file(path);
    PracticeSettings chosen;
    chosen.rules = {3, false, 2, 1, 25};
    chosen.count_in_sample = "/samples/wood.wav";
    ASSERT_TRUE(file.save_practice_config(chosen));
    EXPECT_EQ(ConfigHandler(path).load_practice_config(), chosen);
  }
  const nlohmann::json hostile = {{"count_in_cycles", 9},   {"play_cycles", 0},
                                  {"mute_cycles", 2.5},     {"mute_chance_pct", -1},
                                  {"count_in_midi", "yes"}, {"count_in_sample", 7}};
  EXPECT_EQ(practice_from_json(hostile), PracticeSettings{});
  EXPECT_EQ(practice_from_json("not an object"), PracticeSettings{});
  PracticeSettings wild;
  wild.rules = {-1, true, 0, 1000, 400};
  EXPECT_EQ(checked(wild).rules,
            (PracticeRules{0, true, 1, PracticeSettings::kMaxRoundCycles, 100}));
}

}  // namespace
}  // namespace movra
