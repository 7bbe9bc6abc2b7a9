// Riffs end to end through a real MIDI system: notes played into the input port are recorded
// after a count-in and heard back bar by bar at a receiver; queued riffs switch at bar
// boundaries with their own tempo; the transport thread allocates nothing meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "allocation_counter.hpp"
#include "jack_fixture.hpp"
#include "log_text.hpp"
#include "metronome_jack.hpp"
#include "midi_bytes.hpp"
#include "pattern_writes.hpp"
#include "riff_records.hpp"

namespace movra {
namespace {

using std::chrono::duration;
using namespace std::chrono_literals;
using testing::note_off;
using testing::note_on;
using testing::ReceivedMessage;
using testing::riff;

bool is_note_on(const testing::Bytes& m) {
  return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
}
bool is_note_off(const testing::Bytes& m) {
  return m.size() == 3 && ((m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0));
}

std::vector<ReceivedMessage> ons_of(const std::vector<ReceivedMessage>& got) {
  std::vector<ReceivedMessage> ons;
  for (const auto& m : got) {
    if (is_note_on(m.bytes)) ons.push_back(m);
  }
  return ons;
}

class RiffMidi : public testing::MetronomeJackTest {
 protected:
  // Every note-on ends with its own note-off before the same note starts again on its
  // channel, and no note-off comes for a note that does not sound. JACK drops the MIDI of a
  // cycle it missed: a fault with a missed cycle since that note's previous message is not
  // the sender's.
  void ExpectPaired(const std::vector<ReceivedMessage>& got) {
    struct Note {
      bool sounding = false;
      std::chrono::steady_clock::time_point last{};
    };
    std::array<Note, 16 * 128> notes{};
    for (Note& note : notes) note.last = got.empty() ? note.last : got.front().at;
    const auto fault = [&](const Note& note, std::chrono::steady_clock::time_point at) {
      return !server().missed_cycle_between(note.last, at);
    };
    for (const auto& m : got) {
      if (!is_note_on(m.bytes) && !is_note_off(m.bytes)) continue;
      const int channel = m.bytes[0] & 0x0F;
      Note& note = notes[static_cast<std::size_t>(channel * 128 + m.bytes[1])];
      if (note.sounding == is_note_on(m.bytes) && fault(note, m.at)) {
        ADD_FAILURE() << (note.sounding ? "a note-on of a sounding note "
                                        : "a note-off of a silent note ")
                      << int(m.bytes[1]) << " on channel " << channel;
      }
      note = {is_note_on(m.bytes), m.at};
    }
    const auto end = got.empty() ? std::chrono::steady_clock::now() : got.back().at;
    for (const Note& note : notes) {
      EXPECT_FALSE(note.sounding && fault(note, end)) << "a note never ended";
    }
  }
  void Run(std::chrono::milliseconds how_long) {
    dispatcher.run_until(QueueDispatcher::Clock::now() + how_long);
  }
  // Runs the GUI thread until done() holds; false after timeout.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = QueueDispatcher::Clock::now() + timeout;
    while (!done()) {
      if (QueueDispatcher::Clock::now() > end) return false;
      dispatcher.run_until(QueueDispatcher::Clock::now() + 2ms);
    }
    return true;
  }
  // The input port opened in follow mode, and a first note through it (JACK may lose the
  // first cycles of a connection).
  void OpenInput() {
    ASSERT_TRUE(metronome->midi_handler().open_midi_in_port(sender.port_name()));
    metronome->midi_input_handler().set_keyboard_mode("follow");
    auto& count = metronome->midi_input_handler()._midi_input_count;
    ASSERT_TRUE(RunUntil([&] {
      if (count == 0) sender.send(note_on(0, 30, 90));
      return count > 0;
    }));
    sender.send(note_off(0, 30));
    Run(30ms);
  }
  SimpleBassline& riffs() { return metronome->bassline(); }
  // Slot 1 (a 0.5 s bar) and slot 3 (two 1 s bars) queued; the last one queued while stopped
  // starts the transport, which plays the queue from its first slot.
  void QueueLoop(const std::string& mode, std::vector<int> slots) {
    riffs().set_slot(0, riff({{50, 51}}, 2, 120));
    riffs().set_slot(2, riff({{70, 71}, {72, 73}}, 2, 60));
    riffs()._queue_set_mode(mode);
    for (std::size_t i = 0; i + 1 < slots.size(); ++i) riffs().queue.add_slot(slots[i]);
    metronome->_queue_add_slot(slots.back());
  }

  testing::JackMidiSender sender;
};

TEST_F(RiffMidi, TwoBarsPlayedIntoTheInputAfterACountInAreHeardBackBarByBar) {
  OpenInput();
  testing::set_each(metronome->pattern(), &BeatPattern::set_note, {60, 60, 60});
  metronome->pattern().set_cpm(60);  // three beats of 1/3 s
  metronome->_poll_gui_state();
  metronome->toggle_metronome();
  Run(100ms);
  riffs().target_bars = 2;
  EXPECT_EQ(riffs().toggle_loop_pad(4), "armed");
  EXPECT_EQ(riffs().get_loop_pad_state(4), "armed");
  Run(200ms);
  // The first controller note counts in to the next bar; the recording starts there.
  sender.send(note_on(0, 40, 100));
  ASSERT_TRUE(RunUntil([&] { return riffs().get_loop_pad_state(4) == "count_in"; }));
  EXPECT_GE(riffs().get_count_in_beats_remaining(), 1);
  ASSERT_TRUE(RunUntil([&] { return riffs().get_loop_pad_state(4) == "recording"; }));
  auto& path = metronome->tick_path();
  const int first_bar = path._current_bar_index;
  // Bar 2 gets another note: held from its first beat's moment on.
  ASSERT_TRUE(RunUntil([&] { return path._current_bar_index == first_bar + 1; }));
  sender.send(note_off(0, 40));
  sender.send(note_on(0, 45, 100));
  ASSERT_TRUE(RunUntil([&] { return riffs().get_loop_pad_state(4) == "playing"; }));
  const std::size_t take_from = receiver.messages().size();
  const int playing_from = path._current_bar_index;
  ASSERT_TRUE(RunUntil([&] { return path._current_bar_index == playing_from + 5; }));
  metronome->toggle_metronome();
  sender.send(note_off(0, 45));
  Run(100ms);  // the last note-off arrives

  // The recorder's steps in the log, in order, logged on the GUI thread from what the transport
  // did; the recording starts on the bar after the one the first note came in.
  const std::string log = testing::log_text();
  std::size_t at = log.rfind(
      "[Bassline] [Loop] Armed for 2 bars - waiting for MIDI input (count "
      "at arm: ");
  ASSERT_NE(at, std::string::npos);
  const auto next = [&](const std::string& line) {
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + line.size());
  };
  const int input_bar = next("[Bassline] [Loop] MIDI input detected on bar ");
  next(", beat ");
  next("[Bassline] [Loop] Count-in started - recording will begin on next bar boundary");
  EXPECT_EQ(next("[Bassline] [Loop] Bar boundary reached (bar "), input_bar + 1);
  next(") - starting recording!");
  next("[Bassline] [Loop] === STARTING RECORDING ===");
  next("[Bassline] [Loop] Recording bar 1 of 2");
  next("[Bassline] [Loop] Recording bar 2 of 2");
  next("[Bassline]   2 bars, 3 beats, tempo: 60.0");
  next("[Bassline]   subdivs: [1, 1, 1], tones: [");

  const Riff expected{{40, 40, 40}, {45, 45, 45}};
  EXPECT_EQ(riffs().recorded_bars, expected);
  ASSERT_TRUE(riffs().has_riff(4));
  EXPECT_EQ(riffs().riff_slots[4]->bars, expected);
  EXPECT_EQ(riffs().riff_slots[4]->settings.tempo, 60.0);
  const std::optional<RiffRecord> file = load_riff_file(riffs().current_file());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bars, expected);
  EXPECT_EQ(file->target_bars, 2);
  // The take plays bar by bar: 40 40 40 45 45 45 40 ... (from the first whole bar heard).
  const auto all = receiver.messages();
  const auto ons = ons_of({all.begin() + static_cast<std::ptrdiff_t>(take_from), all.end()});
  std::size_t start = 0;
  while (start < ons.size() && ons[start].bytes[1] == ons[0].bytes[1]) ++start;
  ASSERT_GE(ons.size(), start + 9);
  const unsigned char first = ons[start].bytes[1];
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(ons[start + i].bytes[1], (i / 3) % 2 == 0 ? first : 85 - first) << "note " << i;
  }
  ExpectPaired(all);
}

TEST_F(RiffMidi, ALoopQueueSwitchesAtEachRiffsEndWithItsOwnSpacingFromItsFirstTick) {
  QueueLoop(QueueManager::MODE_LOOP, {0, 2});
  // Queued while stopped: the transport starts with slot 1 in its own settings.
  EXPECT_TRUE(metronome->flags().running);
  EXPECT_EQ(metronome->rt()._bpm_value.load(), 120.0);
  // The status line marks the riff that plays, while the next one is already staged.
  const auto status = [&] { return riffs().queue.get_status().first; };
  Run(100ms);
  EXPECT_EQ(status(), "LOOP: [<active>1</active>→3] ↺");
  ASSERT_TRUE(RunUntil([&] { return riffs().active_riff_slot == 2; }));
  Run(100ms);
  EXPECT_EQ(status(), "LOOP: [1→<active>3</active>] ↺");
  Run(4200ms - 700ms);  // 0.5 + 2 + 0.5 + 1 s: a turn and a half
  metronome->toggle_metronome();
  Run(100ms);
  const auto got = receiver.messages();
  const auto ons = ons_of(got);
  ASSERT_GE(ons.size(), 10u);
  const int notes[] = {50, 51, 70, 71, 72, 73, 50, 51, 70, 71};
  // Seconds from each note to the next: 120 CPM beats of 0.25 s, 60 CPM beats of 0.5 s.
  const double gaps[] = {0.25, 0.25, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25, 0.5};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(ons[i].bytes[1], notes[i]) << "note " << i;
    if (i == 9) break;
    const double gap = duration<double>(ons[i + 1].at - ons[i].at).count();
    // JACK hands MIDI over once per 5.3 ms period: judge placement, not precision.
    EXPECT_NEAR(gap, gaps[i], 0.015) << "gap after note " << i;
  }
  ExpectPaired(got);
}

TEST_F(RiffMidi, AQueueSwitchToAnotherBeatCountIsTimedByTheNewRiffFromItsFirstNote) {
  // Three even beats at 120 CPM, then five uneven ones at 60 CPM: 0.3, 0.1, 0.2, 0.2, 0.2 s.
  riffs().set_slot(0, riff({{50, 51, 52}}, 3, 120));
  RiffRecord five = riff({{60, 61, 62, 63, 64}}, 5, 60);
  five.settings.percentages = std::vector<double>{30, 10, 20, 20, 20};
  riffs().set_slot(1, five);
  riffs()._queue_set_mode(QueueManager::MODE_LOOP);
  riffs().queue.add_slot(0);
  metronome->_queue_add_slot(1);
  Run(3200ms);  // a turn and a half
  metronome->toggle_metronome();
  Run(100ms);  // the last note's note-off arrives
  const auto got = receiver.messages();
  const auto ons = ons_of(got);
  // From the last note of the three-beat riff through the five-beat one into the next turn.
  const int notes[] = {52, 60, 61, 62, 63, 64, 50, 51};
  const double third = 0.5 / 3;
  const double gaps[] = {third, 0.3, 0.1, 0.2, 0.2, 0.2, third};
  const auto first_new =
      std::find_if(ons.begin(), ons.end(), [](const auto& m) { return m.bytes[1] == 60; });
  ASSERT_NE(first_new, ons.end());
  ASSERT_NE(first_new, ons.begin());
  const auto from = std::prev(first_new);
  ASSERT_GE(std::distance(from, ons.end()), std::ssize(notes));
  if (server().missed_cycle_between(from->at, std::next(from, std::ssize(notes) - 1)->at))
    GTEST_SKIP() << "JACK missed a cycle while the notes played: their moments cannot be judged";
  // Each note against its moment on one time line (placed by the median, so that one note
  // JACK delivered late cannot shift the others), so no error hides in a neighbour's gap.
  std::vector<double> early;  // due moment less arrival, counted from the first of them
  double due = 0.0;
  for (std::size_t i = 0; i < std::size(notes); ++i) {
    const auto& on = *std::next(from, static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(on.bytes[1], notes[i]) << "note " << i;
    early.push_back(due - duration<double>(on.at - from->at).count());
    if (i < std::size(gaps)) due += gaps[i];
  }
  std::vector<double> sorted = early;
  std::nth_element(sorted.begin(), sorted.begin() + std::ssize(sorted) / 2, sorted.end());
  const double line = sorted[sorted.size() / 2];
  for (std::size_t i = 0; i < early.size(); ++i) {
    EXPECT_NEAR(early[i], line, 0.012) << "note " << i;
  }
  ExpectPaired(got);
}

TEST_F(RiffMidi, AOneShotQueuePlaysEachSlotOnceThenLoopsTheLastAndAStopReplaysItFromTheTop) {
  QueueLoop(QueueManager::MODE_ONE_SHOT, {0, 2});
  Run(4300ms);  // slot 1 once, slot 3 once, slot 3 again
  metronome->toggle_metronome();
  EXPECT_EQ(riffs().queue.get_status().first, "ONE-SHOT: [1→3]") << "reset by the stop";
  Run(100ms);
  const auto first_run = receiver.messages();
  metronome->toggle_metronome();  // from the top again
  Run(400ms);
  metronome->toggle_metronome();
  Run(100ms);
  ASSERT_GT(receiver.messages().size(), first_run.size());

  const auto ons = ons_of(first_run);
  ASSERT_GE(ons.size(), 10u);
  const int notes[] = {50, 51, 70, 71, 72, 73, 70, 71, 72, 73};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(ons[i].bytes[1], notes[i]) << "note " << i;
  const auto all = receiver.messages();
  const auto again =
      ons_of({all.begin() + static_cast<std::ptrdiff_t>(first_run.size()), all.end()});
  ASSERT_GE(again.size(), 1u);
  EXPECT_EQ(again[0].bytes[1], 50);
  ExpectPaired(all);
}

TEST_F(RiffMidi, InAOneBeatCycleTheLoopQueueStillPlaysEachRiffOncePerTurn) {
  riffs().set_slot(0, riff({{50}}, 1, 120));
  riffs().set_slot(2, riff({{70}}, 1, 120));
  riffs()._queue_set_mode(QueueManager::MODE_LOOP);
  riffs().queue.add_slot(0);
  metronome->_queue_add_slot(2);
  Run(2300ms);  // four 0.5 s cycles
  metronome->toggle_metronome();
  Run(100ms);
  const auto got = receiver.messages();
  const auto ons = ons_of(got);
  ASSERT_GE(ons.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ons[i].bytes[1], i % 2 == 0 ? 50 : 70) << i;
  ExpectPaired(got);
}

TEST_F(RiffMidi, PadsSwitchAtTheNextBarAndNotesPairUpAcrossSwitchesDeletesAndStops) {
  riffs().set_slot(0, riff({{50, 51}}, 2, 120));
  riffs().set_slot(1, riff({{60, 61}}, 2, 120));
  EXPECT_EQ(riffs().toggle_loop_pad(0), "playing");
  metronome->toggle_metronome();
  auto& path = metronome->tick_path();
  for (int round = 0; round < 3; ++round) {
    const int bar = path._current_bar_index;
    ASSERT_TRUE(RunUntil([&] { return path._current_bar_index == bar + 1; }));
    Run(100ms);  // into beat 1 of the bar: the switch comes at the next downbeat
    const std::size_t from = receiver.messages().size();
    EXPECT_EQ(riffs().toggle_loop_pad(round % 2 == 0 ? 1 : 0), "staging");
    ASSERT_TRUE(RunUntil([&] { return path._current_bar_index == bar + 2; }));
    Run(400ms);
    const auto got = receiver.messages();
    const auto ons = ons_of({got.begin() + static_cast<std::ptrdiff_t>(from), got.end()});
    const int old_riff = round % 2 == 0 ? 50 : 60;
    const int new_riff = round % 2 == 0 ? 60 : 50;
    const auto first_new =
        std::find_if(ons.begin(), ons.end(), [&](const auto& m) { return m.bytes[1] == new_riff; });
    ASSERT_NE(first_new, ons.end());
    ASSERT_NE(first_new, ons.begin());
    // The bar under way ends with the old riff; the next begins with the new, with no gap.
    EXPECT_EQ(std::prev(first_new)->bytes[1], old_riff + 1);
    EXPECT_EQ(std::next(first_new)->bytes[1], new_riff + 1);
    EXPECT_NEAR(duration<double>(first_new->at - std::prev(first_new)->at).count(), 0.25, 0.015);
  }
  riffs().delete_slot(*riffs().active_riff_slot);  // deleted while it plays
  EXPECT_FALSE(riffs().is_playing);
  Run(300ms);
  riffs().toggle_loop_pad(1);
  Run(600ms);
  metronome->pattern().set_cpm(150);  // a tempo change mid-note
  Run(500ms);
  metronome->toggle_metronome();  // a stop mid-note
  Run(100ms);
  metronome->toggle_metronome();
  Run(400ms);
  metronome->midi_handler().close_midi_out_port(receiver.port_name());  // closed mid-note
  Run(100ms);
  ASSERT_TRUE(metronome->midi_handler().open_midi_out_port(receiver.port_name()));
  Run(400ms);
  metronome->toggle_metronome();
  Run(100ms);
  ExpectPaired(receiver.messages());
}

TEST_F(RiffMidi, TheTransportThreadAllocatesNothingWhileRecordingSwitchingAndQueueing) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  metronome->transport_engine().set_tick_callback([&](int beat, int sub, const TimingInfo& timing) {
    if (!first) first = testing::allocations_on_this_thread();
    metronome->tick_path()._on_transport_tick(beat, sub, timing);
    last = testing::allocations_on_this_thread();
  });
  OpenInput();
  metronome->settings().reload_click_samples();
  // Queue steps and switches with their own tempo every riff (0.5 s and 2 s).
  QueueLoop(QueueManager::MODE_LOOP, {0, 2, 0});
  Run(3000ms);
  // A recording after a count-in, and its take played.
  riffs()._queue_set_mode(QueueManager::MODE_OFF);
  riffs().target_bars = 1;
  riffs().toggle_loop_pad(5);
  Run(100ms);
  sender.send(note_on(0, 44, 100));
  ASSERT_TRUE(RunUntil([&] { return riffs().get_loop_pad_state(5) == "playing"; }));
  sender.send(note_off(0, 44));
  Run(600ms);
  metronome->toggle_metronome();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(last, *first);
}

}  // namespace
}  // namespace movra
