// The built-in rhythm presets applied to the hub's pattern, and the bar counter's result sent to
// it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_view.hpp"
#include "log_text.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/presets/rhythm_presets.hpp"

namespace movra {
namespace {

using testing::FakeView;
using Durations = std::vector<double>;
using Subdivisions = std::vector<std::string>;

class PresetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    metronome.attach_view(&view);
    dispatcher.run_due();
  }
  // The view is declared after the hub and so destroyed first; the hub must not keep pointing to
  // it.
  void TearDown() override { metronome.attach_view(nullptr); }

  // Lets the preset's delayed write run.
  void Settle() {
    // 80 ms covers the preset's delay of 50 ms with some to spare.
    dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(80));
  }

  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  FakeView view;
  // Bound once, so it must be declared after the hub. The tests use it across rebuilds, which
  // change the beats inside the pattern.
  BeatPattern& pattern = metronome.pattern();
};

TEST_F(PresetFixture, EveryWorldRhythmFromItsTable) {
  struct Row {
    const char* title;
    Durations durations;
    Subdivisions subdivisions;
    const char* total;
  };
  // The shares are written as rounded in the table and are not scaled to 100: 33.3 + 3 x 22.2
  // gives 99.9, and 3 x 27.3 + 18.2 gives 100.1.
  const std::vector<Row> table{
      {"5/8 (Balkan, Bulgaria)", {40.0, 60.0}, {"2", "3"}, "Total: 100.0%"},
      {"5/8 (omvendt)", {60.0, 40.0}, {"3", "2"}, "Total: 100.0%"},
      {"7/8 (Makedonia)", {28.6, 28.6, 42.8}, {"2", "2", "3"}, "Total: 100.0%"},
      {"7/8 (Hellas – Kalamatianos)", {42.8, 28.6, 28.6}, {"3", "2", "2"}, "Total: 100.0%"},
      {"9/8 (Balkan – Daichevo horo)",
       {22.2, 22.2, 22.2, 33.4},
       {"2", "2", "2", "3"},
       "Total: 100.0%"},
      {"9/8 (Tyrkia – Karsilamas)", {33.3, 22.2, 22.2, 22.2}, {"3", "2", "2", "2"}, "Total: 99.9%"},
      {"9/4 (Tyrkia – Zeybekiko)", {22.2, 22.2, 22.2, 33.4}, {"2", "2", "2", "3"}, "Total: 100.0%"},
      {"10/8 (India – Jhaptal)", {20.0, 30.0, 20.0, 30.0}, {"2", "3", "2", "3"}, "Total: 100.0%"},
      {"11/8 (Bulgaria – Trakia)", {27.3, 18.2, 27.3, 27.3}, {"3", "2", "3", "3"}, "Total: 100.1%"},
      {"13/8 (Balkan)", {23.1, 15.4, 15.4, 23.1, 23.1}, {"3", "2", "2", "3", "3"}, "Total: 100.1%"},
      {"10/8 (Armenia – Usûl)", {30.0, 20.0, 20.0, 30.0}, {"3", "2", "2", "3"}, "Total: 100.0%"},
      {"7/4 (India – Rupak tala)", {42.8, 28.6, 28.6}, {"3", "2", "2"}, "Total: 100.0%"},
      {"5/4 (Arabisk – Samai thaqil)", {60.0, 40.0}, {"3", "2"}, "Total: 100.0%"},
  };
  // The loop indexes both lists by the table's size, so a difference in length has to stop the
  // test here.
  ASSERT_EQ(world_rhythms().size(), table.size());
  pattern.set_cpm(57.4);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const WorldRhythm& rhythm = world_rhythms()[i];
    const Row& row = table[i];
    EXPECT_EQ(rhythm.title, row.title);
    metronome.preset_manager().apply_world_rhythm_preset(rhythm);
    // Without this wait the next preset would replace the pending write, and the row would be
    // compared with the rebuild's equal shares.
    Settle();
    EXPECT_EQ(pattern.sliders(), row.durations) << row.title;
    EXPECT_EQ(pattern.subdivision_vars(), row.subdivisions) << row.title;
    EXPECT_EQ(view.total, row.total) << row.title;
  }
  EXPECT_DOUBLE_EQ(pattern.cpm(), 57.4);  // tempo untouched
}

// A preset works in two steps: the beats are rebuilt at once with equal shares, and its durations
// follow by timer. Notes and subdivisions set earlier stay with their beat index, so beat 1 keeps
// note 64 and 4 subdivisions when five beats become three.
TEST_F(PresetFixture, SpringarWritesDurationsAfter50MsAndKeepsEachBeatsNoteAndSubdivisions) {
  metronome.set_num_beats(5);
  pattern.set_note(1, 64);
  pattern.set_subdivisions(1, 4);
  metronome.preset_manager().set_valdresspringar();
  EXPECT_EQ(pattern.sliders(), (Durations{33.3, 33.3, 33.3}));  // the rebuild's equal shares
  const int refreshes = view.value_refreshes;
  Settle();
  EXPECT_EQ(pattern.sliders(), (Durations{23.0, 43.0, 34.0}));
  EXPECT_EQ(pattern.midi_notes(), (std::vector<int>{60, 64, 60}));
  EXPECT_EQ(pattern.subdivision_vars(), (Subdivisions{"1", "4", "1"}));
  // The delayed write refreshes the view once for the whole pattern, not once per beat.
  EXPECT_EQ(view.value_refreshes, refreshes + 1);

  metronome.preset_manager().set_telespringar();  // three beats already: still rebuilt
  EXPECT_EQ(pattern.sliders(), (Durations{33.3, 33.3, 33.3}));
  Settle();
  EXPECT_EQ(pattern.sliders(), (Durations{42.0, 35.0, 23.0}));
  EXPECT_EQ(view.total, "Total: 100.0%");
}

// Only the latest preset's write may take effect. If the first one's still ran afterwards, it
// would put 22.2 and 22.2 over 60 and 40.
TEST_F(PresetFixture, ASecondPresetWithinTheDelayAloneIsWritten) {
  metronome.preset_manager().apply_world_rhythm_preset(
      world_rhythms()[4]);  // 9/8 Daichevo: 2, 2, 2, 3
  metronome.preset_manager().apply_world_rhythm_preset(world_rhythms()[1]);  // 5/8 reversed: 3, 2
  Settle();
  EXPECT_EQ(pattern.num_beats(), 2);
  EXPECT_EQ(pattern.sliders(), (Durations{60.0, 40.0}));
  EXPECT_EQ(pattern.subdivision_vars(), (Subdivisions{"3", "2"}));

  // A beat removed before the write: the write skips what is gone.
  metronome.preset_manager().apply_world_rhythm_preset(world_rhythms()[9]);  // 13/8: five beats
  // The higher index goes first, so that removing it does not shift the other. The pending write
  // then has five values for three beats.
  metronome.remove_slag(4);
  metronome.remove_slag(3);
  Settle();
  EXPECT_EQ(pattern.sliders(), (Durations{23.1, 15.4, 15.4}));
  EXPECT_EQ(pattern.subdivision_vars(), (Subdivisions{"3", "2", "2"}));
}

TEST_F(PresetFixture, IncompleteRequests) {
  WorldRhythm two_durations{"", 4, {40.0, 30.0}, {3}};
  metronome.preset_manager().apply_world_rhythm_preset(two_durations);
  Settle();
  // Beats without a duration keep the rebuild's share of 100 / 4 = 25, and those without a count
  // keep 1 subdivision. The sum of 120 is left as it is.
  EXPECT_EQ(pattern.sliders(), (Durations{40.0, 30.0, 25.0, 25.0}));
  EXPECT_EQ(pattern.subdivision_vars(), (Subdivisions{"3", "1", "1", "1"}));

  metronome.preset_manager().apply_world_rhythm_preset(WorldRhythm{});  // no beat count: two beats
  Settle();
  EXPECT_EQ(pattern.num_beats(), 2);
  EXPECT_EQ(pattern.sliders(), (Durations{50.0, 50.0}));

  // Values beyond a limit are moved to it here, not left out: 0.2 becomes 1, 400 becomes 100, -3
  // becomes 0 and 99 becomes 32.
  WorldRhythm out_of_range{"", 2, {0.2, 400.0}, {-3, 99}};  // the sliders' and counts' limits
  metronome.preset_manager().apply_world_rhythm_preset(out_of_range);
  Settle();
  EXPECT_EQ(pattern.sliders(), (Durations{1.0, 100.0}));
  EXPECT_EQ(pattern.subdivision_vars(), (Subdivisions{"0", "32"}));
}

// Taps one bar of `intervals` per row into the hub's counter (3 beats per bar).
void TapBars(TaktTeller& teller, const std::vector<Durations>& bars) {
  // The first row sets the beats per bar, so there must be at least one row, and the others should
  // be of the same length. One tap opens the count and each interval adds another: two bars of
  // three intervals make seven taps.
  teller.taktart = static_cast<int>(bars.front().size());
  double now = 100.0;
  teller.registrer_slag(now);
  for (const Durations& bar : bars) {
    for (double interval : bar) teller.registrer_slag(now += interval);
  }
}

TEST_F(PresetFixture, BarCounterResultBecomesThePatternAndTempo) {
  metronome.set_num_beats(4);
  pattern.set_note(2, 67);
  // Two bars of 1.7 s averaging 42.1 / 33.8 / 24.1 percent: 35.29 bars per minute.
  TapBars(metronome.takt_teller(), {{0.7157, 0.5746, 0.4097}, {0.7157, 0.5746, 0.4097}});
  metronome.eksporter_til_metronom();
  EXPECT_EQ(pattern.sliders(), (Durations{42.1, 33.8, 24.1}));
  EXPECT_DOUBLE_EQ(pattern.cpm(), 35.29);
  EXPECT_EQ(pattern.midi_notes(), (std::vector<int>{60, 60, 67}));
  EXPECT_GT(view.value_refreshes, 0);

  // After a reset nothing is sent, although the last results are still there.
  metronome.takt_teller().start_telling();
  // Five beats differ from the three of the last count, so results sent by mistake would show.
  metronome.set_num_beats(5);
  metronome.eksporter_til_metronom();
  EXPECT_EQ(pattern.num_beats(), 5);
  EXPECT_NE(testing::log_text().find("Feil under overføring frå TaktTeller"), std::string::npos);

  // A very fast count is held at the tempo slider's end.
  TapBars(metronome.takt_teller(), {{0.05, 0.05}});
  // The bar lasts 0.1 s, which would be 600 bars per minute; the tempo stops at 200 while the
  // shares are still exact.
  metronome.eksporter_til_metronom();
  EXPECT_EQ(pattern.sliders(), (Durations{50.0, 50.0}));
  EXPECT_DOUBLE_EQ(pattern.cpm(), 200.0);
}

}  // namespace
}  // namespace movra
