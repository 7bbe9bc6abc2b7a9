// MIDI input modes: incoming messages against the beats' notes and the speed factor, the hand-
// over from the MIDI system's thread, and the keyboard mode in the settings file.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "allocation_counter.hpp"
#include "fake_view.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/midi/midi_input_handler.hpp"
#include "movra/rt/clock.hpp"

namespace movra {
namespace {

using Bytes = std::vector<unsigned char>;

// Feeds raw MIDI bytes to the input handler of a complete Metronome and checks the beats' notes,
// the speed factor and the saved mode. Most tests go through play(), which processes messages
// directly with invented times, so that the controller's time window can be controlled without
// waiting. The last test uses the queued entry instead, where a message takes effect only once the
// dispatcher runs. Notes persist in the handler between messages, so the order of the messages in
// a test matters.
Bytes on(int note, int velocity = 100) {
  return {0x90, static_cast<unsigned char>(note), static_cast<unsigned char>(velocity)};
}
Bytes off(int note) {
  return {0x80, static_cast<unsigned char>(note), 0};
}
Bytes cc(int controller, int value) {
  return {0xB0, static_cast<unsigned char>(controller), static_cast<unsigned char>(value)};
}

// Most cases give only the message; time and port then take their defaults, so all such messages
// arrive at the same moment from the same port.
struct Arrival {
  Bytes message;
  double at = 0.0;  // seconds after the first message
  std::string port = "Keys:out";
};

struct InputCase {
  std::string name;
  std::string mode;
  int beats;
  int target;
  std::vector<Arrival> messages;
  std::vector<int> notes;  // the beats' notes afterwards
  double speed;            // playback_speed_factor afterwards
};

class MidiInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attaching the view and running what is due gets start-up work out of the way before a test
    // sends its first message.
    metronome.attach_view(&view);
    dispatcher.run_due();
  }
  // The view is declared after the metronome and so destroyed before it; detaching here keeps the
  // metronome from holding a pointer to a dead view.
  void TearDown() override { metronome.attach_view(nullptr); }

  MidiInputHandler& input() { return metronome.midi_input_handler(); }
  void play(const std::vector<Arrival>& messages, double start) {
    for (const Arrival& a : messages) {
      input().process_midi_input_message(a.port, a.message, start + a.at);
    }
  }

  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  testing::FakeView view;
};

TEST_F(MidiInputTest, MessagesChangeTheBeatsAndTheSpeedByMode) {
  // Followed notes repeat over the beats: three held notes on five beats give 60, 64, 67, 60, 64.
  // A note-on with velocity 0 counts as a release, and releasing the last key leaves its note in
  // place. Controller value v gives 0.8 + v / 127 * 0.2, so 64 gives about 0.9008. Those values
  // are spaced 0.1 s apart so that each is applied at once.
  const std::vector<InputCase> cases{
      {"write into the target beat, which stays",
       "write",
       3,
       1,
       {{on(62)}, {on(64)}, {off(64)}},
       {60, 64, 60},
       1.0},
      {"write target beyond the beats", "write", 3, 5, {{on(62)}}, {60, 60, 60}, 1.0},
      {"passive: notes change nothing, the controller still steers",
       "passive",
       3,
       0,
       {{on(62)}, {cc(4, 0)}},
       {60, 60, 60},
       0.8},
      {"follow spreads the held notes in press order",
       "follow",
       5,
       0,
       {{on(60)}, {on(64)}, {on(67)}},
       {60, 64, 67, 60, 64},
       1.0},
      {"a note pressed again moves to the end",
       "follow",
       5,
       0,
       {{on(60)}, {on(64)}, {on(67)}, {off(60)}, {on(60)}},
       {64, 67, 60, 64, 67},
       1.0},
      {"releasing one of three leaves the other two",
       "follow",
       5,
       0,
       {{on(60)}, {on(64)}, {on(67)}, {off(64)}},
       {60, 67, 60, 67, 60},
       1.0},
      {"releasing key by key leaves the last released",
       "follow",
       4,
       0,
       {{on(60)}, {on(64)}, {on(67)}, {off(60)}, {off(67)}, {on(64, 0)}},
       {64, 64, 64, 64},
       1.0},
      {"controller values span 0.8 to 1.0",
       "write",
       3,
       0,
       {{cc(4, 127)}, {cc(4, 0), 0.1}, {cc(4, 64), 0.2}},
       {60, 60, 60},
       0.8 + 64 / 127.0 * 0.2},
      {"another controller number changes nothing", "write", 3, 0, {{cc(7, 0)}}, {60, 60, 60}, 1.0},
      {"messages too short or with bad data bytes are ignored",
       "write",
       3,
       0,
       {{{0x90, 61}}, {{0x90, 0x85, 100}}, {{0xB0, 4}}, {{0xF8}}},
       {60, 60, 60},
       1.0},
      {"notes on any channel count", "write", 3, 2, {{{0x95, 70, 1}}}, {60, 60, 70}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    metronome.set_num_beats(c.beats);
    for (int beat = 0; beat < c.beats; ++beat) metronome.pattern().set_note(beat, 60);
    metronome._notes_changed();
    metronome.rt().playback_speed_factor = 1.0;
    // Passing through passive first gives a follow case that comes after another follow case a
    // real change into its mode.
    input().set_keyboard_mode("passive");
    input().set_keyboard_mode(c.mode);
    input().kbd_target_index = c.target;
    // The address difference is the case's index, which works only because c is a reference into
    // the vector. Each case starts 10 s after the one before, so an earlier case's controller
    // window cannot hold back its values.
    play(c.messages, 1000.0 + 10.0 * (&c - cases.data()));
    EXPECT_EQ(metronome.pattern().midi_notes(), c.notes);
    // The next tick plays them: the snapshot is published at once, not at the next poll.
    EXPECT_EQ(*metronome.rt()._note_snapshot.read(), c.notes);
    EXPECT_NEAR(metronome.rt().playback_speed_factor, c.speed, 1e-12);
  }
}

TEST_F(MidiInputTest, ControllerInsideItsWindowIsAppliedWhenTheWindowEnds) {
  // Real time is needed here, because the value held back is applied by a dispatcher timer and not
  // by the next message.
  const double start = perf_now();
  input().process_midi_input_message("Knob:out", cc(4, 127), start);
  input().process_midi_input_message("Knob:out", cc(4, 64), start + 0.010);
  input().process_midi_input_message("Knob:out", cc(4, 0), start + 0.020);  // the sweep's last
  // The first value, 127, gives 1.0. Had 64 or 0 been applied early, the factor would be about
  // 0.9008 or 0.8.
  EXPECT_DOUBLE_EQ(metronome.rt().playback_speed_factor, 1.0);
  dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(100));
  EXPECT_DOUBLE_EQ(metronome.rt().playback_speed_factor, 0.8);
  // Past the window a value applies at once.
  input().process_midi_input_message("Knob:out", cc(4, 127), perf_now());
  EXPECT_DOUBLE_EQ(metronome.rt().playback_speed_factor, 1.0);
}

TEST_F(MidiInputTest, HeldNotesOfAClosedPortAreReleasedAndTheirOwnWindowsNotesCountApart) {
  input().set_keyboard_mode("follow");
  // This note enters the held notes first and belongs to neither port closed below, so it remains
  // when both are gone.
  input().handle_midi_note_message(62, 100, "Mouse Click");
  EXPECT_EQ(input()._midi_input_count, 0);  // the program's own keyboard is no controller
  EXPECT_FALSE(input()._has_fresh_midi_input);
  play({{on(60), 0.0, "A:out"}, {on(64), 0.0, "B:out"}}, 0.0);
  EXPECT_EQ(input()._midi_input_count, 2);
  EXPECT_TRUE(input()._has_fresh_midi_input);
  EXPECT_TRUE(input()._has_real_midi_follow_notes);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{62, 60, 64}));

  // Closing a port removes just the notes pressed through it: 62, 60, 64 becomes 62, 60 spread
  // over three beats, and then 62 alone.
  input().port_closed("B:out");  // its release will never come
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{62, 60, 62}));
  input().port_closed("A:out");
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{62, 62, 62}));
}

TEST_F(MidiInputTest, ModeChangesReapplyTheLatchedNotesAndAreSaved) {
  input().set_keyboard_mode("follow");
  play({{on(50)}, {on(52)}, {off(50)}, {off(52)}}, 0.0);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{52, 52, 52}));
  // Switching to write keeps the beats as they are, so the next key changes only the target beat,
  // 0 here. Returning to follow puts the latched 52 back over that 40, and clicking follow while
  // it is active switches to passive.
  input().on_skriv_clicked();
  EXPECT_EQ(input().keyboard_mode(), "write");
  EXPECT_EQ(metronome.settings().file().load_midi_config().keyboard_mode, "write");
  play({{on(40)}}, 1.0);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{40, 52, 52}));
  input().on_folg_clicked();
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{52, 52, 52}));
  input().on_folg_clicked();
  EXPECT_EQ(input().keyboard_mode(), "passive");
  EXPECT_EQ(metronome.settings().file().load_midi_config().keyboard_mode, "passive");
}

TEST_F(MidiInputTest, FollowedNotesSpreadOverANewNumberOfBeats) {
  input().set_keyboard_mode("follow");
  play({{on(50)}, {on(52)}}, 0.0);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{50, 52, 50}));
  // The new fourth beat continues the pattern of the held notes, 50, 52, 50, 52, without another
  // key press.
  metronome.add_slag();
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{50, 52, 50, 52}));
}

TEST_F(MidiInputTest, MessagesFromOtherThreadsArriveInOrderWithoutAllocating) {
  input().set_keyboard_mode("write");
  std::size_t allocations = 0;
  std::thread midi_thread([&] {
    // The byte vectors allocate, so they are built before the count is taken. The counter belongs
    // to the calling thread, so the difference must be taken on this thread too; the join makes it
    // readable afterwards.
    const Bytes first = on(70);
    const Bytes second = on(71);
    const Bytes sysex = {0xF0, 1, 2, 3, 0xF7};
    const std::size_t before = testing::allocations_on_this_thread();
    input().handle_midi_input_message(0, first, perf_now());
    input().handle_midi_input_message(0, sysex, perf_now());
    input().handle_midi_input_message(0, second, perf_now());
    allocations = testing::allocations_on_this_thread() - before;
  });
  midi_thread.join();
  EXPECT_EQ(allocations, 0u);
  dispatcher.run_due();  // the wake-up drains the queue
  EXPECT_EQ(metronome.pattern().midi_notes().front(), 71);

  // The queue was just emptied and nothing drains it during the loop, so exactly the five messages
  // beyond its capacity are refused. The ones that fitted are still processed afterwards.
  for (std::size_t i = 0; i < MidiInputHandler::kQueueCapacity + 5; ++i) {
    input().handle_midi_input_message(0, on(72), perf_now());
  }
  EXPECT_EQ(input().overflow_count(), 5u);
  dispatcher.run_due();
  EXPECT_EQ(metronome.pattern().midi_notes().front(), 72);
}

}  // namespace
}  // namespace movra
