// End to end through a real MIDI system: the transport plays the pattern as notes into a JACK
// port; a stop and a quit silence it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "allocation_counter.hpp"
#include "jack_fixture.hpp"
#include "metronome_jack.hpp"
#include "midi_bytes.hpp"
#include "pattern_writes.hpp"

namespace movra {
namespace {

using std::chrono::duration;

using testing::Bytes;
using testing::control;
using testing::note_off;
using testing::ReceivedMessage;

bool is_note_on(const Bytes& m) {
  return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
}

class MetronomeMidi : public testing::MetronomeJackTest {
 protected:
  void Play(double seconds) {
    metronome->toggle_metronome();
    dispatcher.run_until(QueueDispatcher::Clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
};

TEST_F(MetronomeMidi, PlaysEveryTickAsANoteOnTimeAndStopSilencesAllChannels) {
  // 120 CPM (a 0.5 s cycle): beat 1 note 60 weight 127, beat 2 note 64 weight 100 with two
  // subdivisions, beat 3 note 67 weight 80; master volume 1.
  testing::set_each(metronome->pattern(), &BeatPattern::set_note, {60, 64, 67});
  testing::set_each(metronome->pattern(), &BeatPattern::set_velocity, {127, 100, 80});
  testing::set_each(metronome->pattern(), &BeatPattern::set_subdivisions, {1, 2, 1});
  metronome->pattern().set_cpm(120);
  metronome->pattern().set_master_volume(1.0);
  metronome->_poll_gui_state();
  const auto pressed = std::chrono::steady_clock::now();
  Play(1.4);  // ticks at 0, 1/6, 1/4, 1/3 of each 0.5 s cycle: 3 cycles
  metronome->toggle_metronome();
  ASSERT_TRUE(receiver.wait_for(12 * 2 + 16));

  const auto got = receiver.messages();
  std::vector<ReceivedMessage> ons;
  for (const auto& m : got) {
    if (is_note_on(m.bytes)) ons.push_back(m);
  }
  ASSERT_GE(ons.size(), 12u);
  // The first note leaves when its click is heard: the output latency after play.
  EXPECT_GT(metronome->tick_path().heard_delay(), 0.0);
  EXPECT_NEAR(duration<double>(ons[0].at - pressed).count(), metronome->tick_path().heard_delay(),
              0.008);
  const std::vector<std::vector<unsigned char>> expected_cycle{
      {0x90, 60, 127}, {0x90, 64, 100}, {0x90, 64, 50}, {0x90, 67, 80}};
  const double expected_at[] = {0.0, 1.0 / 6, 1.0 / 6 + 1.0 / 12, 1.0 / 3};
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(ons[i].bytes, expected_cycle[i % 4]) << "note " << i;
    const double at = duration<double>(ons[i].at - ons[0].at).count();
    // JACK hands MIDI over once per 5.3 ms period: judge placement, not precision.
    EXPECT_NEAR(at, 0.5 * static_cast<double>(i / 4) + expected_at[i % 4], 0.015) << "note " << i;
  }
  // Every note ends (velocity 0 note-off) before the next one starts on the channel.
  std::optional<unsigned char> sounding;
  for (const auto& m : got) {
    if (is_note_on(m.bytes)) {
      EXPECT_FALSE(sounding) << "a note was still sounding";
      sounding = m.bytes[1];
    } else if ((m.bytes[0] & 0xF0) == 0x80) {
      EXPECT_EQ(sounding, m.bytes[1]);
      sounding.reset();
    }
  }
  // The stop: All Notes Off on all 16 channels, last.
  ASSERT_GE(got.size(), 16u);
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(got[got.size() - 16 + c].bytes, control(c, 123));
  }
}

// A count-in with its MIDI switched off, then one cycle played and one silent: notes come
// only from the played cycles, each at its moment of the run begun at play.
TEST_F(MetronomeMidi, ACountInWithoutMidiAndSilentCyclesSendNoNotes) {
  testing::set_each(metronome->pattern(), &BeatPattern::set_note, {60, 64, 67});
  testing::set_each(metronome->pattern(), &BeatPattern::set_velocity, {127, 127, 127});
  metronome->pattern().set_cpm(120);  // cycles of 0.5 s: count-in, played, silent
  metronome->pattern().set_master_volume(1.0);
  metronome->_poll_gui_state();
  PracticeSettings practice;
  practice.rules = {1, false, 1, 1, 0};
  metronome->practice().set(practice);
  const auto pressed = std::chrono::steady_clock::now();
  Play(1.4);
  metronome->toggle_metronome();
  ASSERT_TRUE(receiver.wait_for(3 * 2 + 16));

  std::vector<ReceivedMessage> ons;
  for (const auto& m : receiver.messages()) {
    if (is_note_on(m.bytes)) ons.push_back(m);
  }
  ASSERT_EQ(ons.size(), 3u);
  EXPECT_NEAR(duration<double>(ons[0].at - pressed).count(),
              0.5 + metronome->tick_path().heard_delay(), 0.015);
  const unsigned char notes[] = {60, 64, 67};
  for (std::size_t i = 0; i < ons.size(); ++i) {
    EXPECT_EQ(ons[i].bytes, (Bytes{0x90, notes[i], 127})) << "note " << i;
  }
}

TEST_F(MetronomeMidi, QuitWhilePlayingSendsNoteOffsEverywhereBeforeThePortCloses) {
  Play(0.3);
  // A long note sounds at quit: its note-off goes first.
  const std::size_t before = receiver.messages().size();
  metronome->midi_handler().send_midi_note(50, 100, 2, 5000.0);
  ASSERT_TRUE(receiver.wait_for(before + 1));
  const std::uint64_t xruns = server().xruns();
  metronome->cleanup();
  EXPECT_TRUE(view.closed);
  EXPECT_TRUE(metronome->midi_handler().open_out_port_names().empty());
  // Shutdown sweep: 16 x (128 note-offs + CC 123 + CC 120); closing all: 16 x CC 123, then the
  // port's own close: 16 x (CC 123, CC 120).
  if (!receiver.wait_for(2080 + 16 + 32) && server().xruns() != xruns) {
    GTEST_SKIP() << "JACK missed a cycle during the sweep (xrun); delivery cannot be judged";
  }
  ASSERT_GE(receiver.messages().size(), 2080u + 16 + 32);
  auto got = receiver.bytes();
  std::erase_if(got, [](const auto& m) { return is_note_on(m); });
  std::size_t i = 0;
  // Timer note-offs, then those of the notes known to sound.
  while (i < got.size() && (got[i][0] & 0xF0) == 0x80 && got[i][1] != 0) ++i;
  EXPECT_NE(std::find(got.begin(), got.begin() + i, note_off(2, 50)), got.begin() + i);
  for (int c = 0; c < 16; ++c) {
    for (int note = 0; note < 128; ++note, ++i) {
      ASSERT_LT(i, got.size());
      EXPECT_EQ(got[i], note_off(c, note));
    }
    EXPECT_EQ(got[i++], control(c, 123));
    EXPECT_EQ(got[i++], control(c, 120));
  }
  EXPECT_EQ(got.size() - i, 16u + 32u) << "the port closes after the sweep";
}

TEST_F(MetronomeMidi, TheTransportThreadAllocatesNothingWhilePlayingAndAdoptingEdits) {
  // Count what the transport thread allocates from its first tick to its last: the loop, the
  // schedule swaps, the clicks, the MIDI notes and the hand-over of the visual half.
  std::optional<std::size_t> first;
  std::size_t last = 0;
  std::size_t ticks = 0;
  metronome->transport_engine().set_tick_callback([&](int beat, int sub, const TimingInfo& timing) {
    if (!first) first = testing::allocations_on_this_thread();
    metronome->tick_path()._on_transport_tick(beat, sub, timing);
    last = testing::allocations_on_this_thread();
    ++ticks;
  });
  metronome->settings().reload_click_samples();
  testing::set_each(metronome->pattern(), &BeatPattern::set_subdivisions, {8, 8, 8});
  metronome->pattern().set_cpm(200);
  metronome->_poll_gui_state();
  metronome->toggle_metronome();
  for (int edit = 0; edit < 20; ++edit) {  // the poll adopts a moved beat every 50 ms
    metronome->pattern().set_duration(0, 20.0 + edit * 2);
    dispatcher.run_until(QueueDispatcher::Clock::now() + std::chrono::milliseconds(50));
  }
  metronome->toggle_metronome();
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(ticks, 50u);
  EXPECT_EQ(last, *first);
}

}  // namespace
}  // namespace movra
