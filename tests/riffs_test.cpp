// Riff records as files and presets hand them in, the riff queue, and the recorder's and
// player's faults that need no MIDI system.

#include <gtest/gtest.h>

#include "fake_view.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/riffs/riff_queue.hpp"
#include "movra/model/riffs/riff_record.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

// The good record must pass first. Each bad row then replaces exactly one key of it, so a refusal
// can only come from that key.
TEST(RiffRecord, ValuesOutOfRangeAreRefusedWithTheKeyNamed) {
  const nlohmann::json good = nlohmann::json::parse(
      R"({"bars": [[40, 45], [47, 45]], "target_bars": 2, "num_beats": 2, "tempo": 90.0,
          "master_volume": 0.8, "subdiv_volume": 0.5, "subdivisions": [1, 2],
          "percentages": [50.0, 50.0], "velocities": [100, 90], "tones": [40, 45]})");
  std::string error;
  const auto record = riff_record_from_json(good, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->bars, (Riff{{40, 45}, {47, 45}}));
  // The record goes to JSON and back through the same checks, so what the writer produces must be
  // something the reader accepts. Only the tones are compared after the round trip.
  EXPECT_EQ(riff_record_from_json(riff_record_to_json(*record), error)->settings.tones,
            record->settings.tones);

  // One row per limit. The limits on notes, bars, subdivisions and target_bars are probed just
  // past their edge: note 128, 33 bars, subdivision 33, target_bars 33. Others use a value of the
  // wrong type or far out of range.
  const struct {
    const char* key;
    nlohmann::json value;
  } bad[] = {
      {"bars", {{40, 128}}},                                     // a note above 127
      {"bars", {{-1}}},                                          // below 0
      {"bars", {{40.5}}},                                        // not whole
      {"bars", nlohmann::json::array()},                         // no bar: nothing to play
      {"bars", nlohmann::json(std::vector<RiffBar>(33, {40}))},  // more bars than a recording
      {"bars", {std::vector<int>(65, 40)}},                      // more notes than beats
      {"subdivisions", {1, 33}},
      {"tempo", 500.0},
      {"tempo", "fast"},
      {"num_beats", 0},
      {"num_beats", 1e9},
      {"velocities", {0}},
      {"percentages", {0.0}},
      {"target_bars", 33},
  };
  for (const auto& row : bad) {
    // A fresh copy for each row, so that one row's bad value cannot cause the refusal of the next.
    nlohmann::json j = good;
    j[row.key] = row.value;
    EXPECT_FALSE(riff_record_from_json(j, error)) << row.key << " = " << row.value.dump();
    // The message must name the key, as "tempo" for 500.0. An empty bar list must say "no bars",
    // which is stricter than finding "bars". One side is a std::string so that the texts are
    // compared and not two pointers.
    EXPECT_NE(error.find(row.key == std::string("bars") && row.value.empty() ? "no bars" : row.key),
              std::string::npos)
        << error;
  }
}

TEST(RiffRecord, TheRiffFileIsWrittenWholeAndReadBack) {
  TempFolder folder("riffs");
  const auto path = folder.path() / "basslines" / "current_bassline.json";
  EXPECT_FALSE(load_riff_file(path)) << "no file yet";
  // The "basslines" folder is not made here, so the save has to create it.
  ASSERT_TRUE(save_riff_file(path, 2, {{40, 41}, {42, 43}}));
  const auto read = load_riff_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bars, (Riff{{40, 41}, {42, 43}}));
  EXPECT_EQ(read->target_bars, 2);
  ASSERT_TRUE(save_riff_file(path, 3, {}));  // a recording with no bars rewrites it too
  // A file with no bars still loads, although riff_record_from_json refuses an empty bar list.
  // Callers of load_riff_file must therefore expect a record with nothing to play.
  EXPECT_TRUE(load_riff_file(path)->bars.empty());
}

// Slots count from 0 in the calls and from 1 in the status text: slots 0 and 2 read as "1→3".
TEST(RiffQueue, LoopRepeatsOneShotEndsAndAResetStartsAgain) {
  QueueManager loop;
  loop.add_slot(0);
  EXPECT_TRUE(loop.get_active_queue().empty()) << "ignored while off";
  loop.set_mode(QueueManager::MODE_LOOP);
  loop.add_slot(0);
  loop.add_slot(2);
  // Slot 9 is dropped without an error: the status below lists two slots, and the pops go 0, 2, 0,
  // 2.
  loop.add_slot(9);
  EXPECT_EQ(loop.pop_next(), 0);
  EXPECT_EQ(loop.get_status().first, "LOOP: [1→3] ↺") << "popped ahead, not playing yet";
  // Popping and playing are separate steps, because a riff is taken from the queue before it
  // sounds. The <active> mark moves only when set_playing_position is told.
  loop.set_playing_position(loop.popped_position());
  EXPECT_EQ(loop.get_status().first, "LOOP: [<active>1</active>→3] ↺");
  // A peek leaves the position alone, so the pop after it gives the same slot 2.
  EXPECT_EQ(loop.peek_next(), 2);
  EXPECT_EQ(loop.pop_next(), 2);
  EXPECT_EQ(loop.pop_next(), 0);
  EXPECT_EQ(loop.pop_next(), 2);

  QueueManager once;
  once.set_mode(QueueManager::MODE_ONE_SHOT);
  once.add_slot(0);
  once.add_slot(1);
  EXPECT_EQ(once.get_status().first, "ONE-SHOT: [1→2]");
  EXPECT_EQ(once.pop_next(), 0);
  EXPECT_EQ(once.pop_next(), 1);
  // Past the last slot a one-shot queue gives nothing and its status turns to finished, until
  // reset_to_start makes the same slots playable again.
  EXPECT_EQ(once.pop_next(), std::nullopt);
  EXPECT_EQ(once.get_status().first, "ONE-SHOT: FERDIG");
  once.reset_to_start();
  EXPECT_EQ(once.get_status().first, "ONE-SHOT: [1→2]");
  once.set_mode(QueueManager::MODE_OFF);
  EXPECT_EQ(once.get_status().first, "KØ: AV");
  EXPECT_EQ(once.peek_next(), std::nullopt);
}

// Runs the hub with a fake view and without a transport start, so states are read straight after
// each call. The dispatcher is declared before the metronome that refers to it. The view is
// declared last and so destroyed first, which is why TearDown detaches it.
class RiffFaults : public ::testing::Test {
 protected:
  void SetUp() override { metronome.attach_view(&view); }
  void TearDown() override { metronome.attach_view(nullptr); }
  SimpleBassline& riffs() { return metronome.bassline(); }

  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  testing::FakeView view;
};

TEST_F(RiffFaults, ARiffWithoutBarsNeverPlaysAndBadSlotsAreRefused) {
  EXPECT_FALSE(riffs().set_slot(0, RiffRecord{}));
  EXPECT_FALSE(riffs().start_playback());
  EXPECT_FALSE(riffs().is_playing);
  // The two calls answer a bad slot number differently: toggling gives "invalid", while asking for
  // the state gives "empty".
  EXPECT_EQ(riffs().toggle_loop_pad(9), "invalid");
  EXPECT_EQ(riffs().toggle_loop_pad(-1), "invalid");
  EXPECT_EQ(riffs().get_loop_pad_state(9), "empty");
  EXPECT_FALSE(riffs().load_riff(3));
  EXPECT_EQ(riffs().bar_display().bars, 0);
}

TEST_F(RiffFaults, DeletingTheArmedOrPlayingSlotLeavesItEmptyAndSilent) {
  EXPECT_EQ(riffs().toggle_loop_pad(2), "armed");
  riffs().delete_slot(2);
  EXPECT_EQ(riffs().get_loop_pad_state(2), "empty");
  EXPECT_FALSE(riffs().armed());

  RiffRecord r;
  r.bars = {{40, 41, 42}};
  // Only the bars are filled in; the record's default settings are enough for a slot to take it.
  ASSERT_TRUE(riffs().set_slot(2, r));
  EXPECT_EQ(riffs().toggle_loop_pad(2), "playing");
  EXPECT_EQ(riffs().get_loop_pad_state(2), "playing");
  // The bar display is never below 1 even before the riff's first downbeat.
  EXPECT_EQ(riffs().bar_display().bar, 1);
  // Deleting has to stop playback as well as empty the slot.
  riffs().delete_slot(2);
  EXPECT_FALSE(riffs().is_playing);
  EXPECT_EQ(riffs().get_loop_pad_state(2), "empty");
}

TEST_F(RiffFaults, ArmingAgainWhileArmedCancelsAndAnEmptyPadArmsWithTheLoadedLength) {
  RiffRecord r;
  r.bars = {{40}, {41}};
  riffs().set_slot(0, r);
  riffs().load_riff(0);
  riffs().stop_playback();
  // A loaded riff that is not playing shows as "muted", which tells it apart from an empty pad.
  EXPECT_EQ(riffs().get_loop_pad_state(0), "muted");
  EXPECT_EQ(riffs().toggle_loop_pad(1), "armed");
  EXPECT_EQ(riffs().target_bars, 2) << "the loaded riff's length";
  // Pad 3 is empty too, but while pad 1 is armed this press only cancels: the arming does not move
  // to pad 3, and pad 1 is empty again.
  EXPECT_EQ(riffs().toggle_loop_pad(3), "stopped");
  EXPECT_EQ(riffs().get_loop_pad_state(1), "empty");
}

}  // namespace
}  // namespace movra
