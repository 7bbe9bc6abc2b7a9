// MidiHandler on RtMidi through a private JACK server: what really arrives at the ports.
#include "movra/midi/midi_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "allocation_counter.hpp"
#include "jack_fixture.hpp"
#include "log_text.hpp"
#include "midi_bytes.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::control;
using testing::JackMidiReceiver;
using testing::JackMidiSender;
using testing::log_text;
using testing::note_off;
using testing::note_on;

bool logged(const std::string& line) {
  return log_text().find(line) != std::string::npos;
}

class MidiHandlerJackTest : public testing::JackTest {
 protected:
  std::atomic<double> bpm{200.0};
  std::atomic<bool> running{true};
  std::set<std::string> chosen_out;
  std::set<std::string> chosen_in;
  MidiHandler handler{MidiHandlerHost{&bpm, &running, &chosen_out, &chosen_in}};

  // Opens an output port to each receiver and waits until notes get through to all of them.
  void open_outputs(std::initializer_list<JackMidiReceiver*> receivers) {
    for (JackMidiReceiver* receiver : receivers) {
      ASSERT_TRUE(handler.open_midi_out_port(receiver->port_name()));
    }
    const auto poke = [this] { handler.send_midi_note(0, 1, 15, 1.0); };
    for (JackMidiReceiver* receiver : receivers) {
      ASSERT_TRUE(receiver->prime(poke)) << receiver->port_name();
    }
    for (JackMidiReceiver* receiver : receivers) receiver->clear();
  }

  // Opens a port to receiver and leaves two notes sounding there (40 on channel 1, 45 on 4).
  void open_with_two_sounding_notes(JackMidiReceiver& receiver) {
    ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
    handler.send_midi_note(40, 100, 0, 5000.0);
    handler.send_midi_note(45, 90, 3, 5000.0);
    ASSERT_TRUE(receiver.wait_for(2));
  }
};

// The same on a server with short periods (32 frames, 0.67 ms at 48 kHz) and real-time
// threads, so that a busy machine does not hold up JACK's cycles.
class MidiHandlerShortPeriodJackTest : public MidiHandlerJackTest {
 protected:
  static void SetUpTestSuite() { start_server(32, true); }
};

// The perf time (seconds of the monotonic clock) of a moment.
double perf_of(std::chrono::steady_clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

TEST_F(MidiHandlerJackTest, EachNoteIsFollowedByItsNoteOff) {
  JackMidiReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
  EXPECT_TRUE(logged("[MidiHandler] Opened MIDI out: " + receiver.port_name()));

  // 40 CPM (off after 140 ms), 200 CPM (20 ms), a 12 ms note (5 ms).
  bpm = 40;
  handler.send_midi_note(60, 100);
  ASSERT_TRUE(receiver.wait_for(2));
  bpm = 200;
  handler.send_midi_note(62, 90);
  ASSERT_TRUE(receiver.wait_for(4));
  handler.send_midi_note(64, 80, 0, 12.0);
  ASSERT_TRUE(receiver.wait_for(6));

  EXPECT_EQ(receiver.bytes(),
            (std::vector<Bytes>{note_on(0, 60, 100), note_off(0, 60), note_on(0, 62, 90),
                                note_off(0, 62), note_on(0, 64, 80), note_off(0, 64)}));
}

TEST_F(MidiHandlerJackTest, SendingNotesAllocatesNothing) {
  JackMidiReceiver first;
  JackMidiReceiver second;
  ASSERT_NO_FATAL_FAILURE(open_outputs({&first, &second}));

  const std::size_t before = testing::allocations_on_this_thread();
  for (int note = 40; note < 60; ++note) handler.send_midi_note(note, 100);
  EXPECT_EQ(testing::allocations_on_this_thread(), before);
  EXPECT_TRUE(first.wait_for(40));  // 20 notes, each ended by the next or by its timer
}

TEST_F(MidiHandlerJackTest, OneNoteSoundsPerPortAndChannel) {
  bpm = 40;  // 140 ms notes: the second strike comes well inside the first
  struct Case {
    int first;
    int second;
  };
  for (const Case c : {Case{40, 43}, Case{40, 40}}) {
    JackMidiReceiver receiver;
    ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
    handler.send_midi_note(c.first, 100);
    handler.send_midi_note(c.second, 100);
    ASSERT_TRUE(receiver.wait_for(4));
    std::this_thread::sleep_for(250ms);  // the first note's timer would have fired by now

    EXPECT_EQ(receiver.bytes(),
              (std::vector<Bytes>{note_on(0, c.first, 100), note_off(0, c.first),
                                  note_on(0, c.second, 100), note_off(0, c.second)}))
        << c.first << " then " << c.second;
    handler.disable_all_midi_out();
  }
}

TEST_F(MidiHandlerShortPeriodJackTest, NotesHandedOverAheadArriveAtTheirMoment) {
  // Like the transport thread: each note handed over 50 ms before its moment, 20 ms apart.
  JackMidiReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
  constexpr int kNotes = 20;
  const std::uint64_t xruns = server().xruns();
  const auto first = std::chrono::steady_clock::now() + 60ms;
  std::vector<std::chrono::steady_clock::time_point> due;
  for (int i = 0; i < kNotes; ++i) {
    due.push_back(first + i * 20ms);
    std::this_thread::sleep_until(due.back() - 50ms);
    handler.send_midi_note(60 + i % 2, 100, 0, 10.0, perf_of(due.back()));
  }
  const bool all_came = receiver.wait_for(2 * kNotes);
  if (server().xruns() != xruns) {
    GTEST_SKIP() << "JACK missed a cycle (xrun): arrivals cannot be judged";
  }
  ASSERT_TRUE(all_came);
  ASSERT_EQ(receiver.messages().size(), 2u * kNotes);

  std::vector<double> late_ms;
  for (const auto& message : receiver.messages()) {
    if (message.bytes[0] != 0x90) continue;
    const auto& moment = due[late_ms.size()];
    late_ms.push_back(std::chrono::duration<double, std::milli>(message.at - moment).count());
  }
  ASSERT_EQ(late_ms.size(), static_cast<std::size_t>(kNotes));
  std::vector<double> sorted = late_ms;
  std::ranges::sort(sorted);
  const double period_ms = server().period_seconds() * 1000.0;
  // Each note goes in the period that holds its moment (on its frame there): the receiver
  // hears of it when that period begins, up to one period before the moment. The median is
  // judged: a busy machine can hold up single periods.
  EXPECT_GE(sorted.front(), -period_ms - 0.1) << "a note arrived before its period";
  EXPECT_LE(sorted[kNotes / 2], 1.0)
      << "median " << sorted[kNotes / 2] << " ms, latest " << sorted.back() << " ms";
}

TEST_F(MidiHandlerJackTest, StopDropsNotesNotYetSentAndEndsTheSoundingOne) {
  JackMidiReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
  handler.send_midi_note(60, 100, 0, 5000.0);
  ASSERT_TRUE(receiver.wait_for(1));
  const auto now = std::chrono::steady_clock::now();
  handler.send_midi_note(62, 100, 0, std::nullopt, perf_of(now + 40ms));
  handler.send_midi_note(64, 100, 0, std::nullopt, perf_of(now + 60ms));

  handler.cancel_all_note_timers();
  std::this_thread::sleep_for(150ms);  // past the moments of the dropped notes

  EXPECT_EQ(receiver.bytes(), (std::vector<Bytes>{note_on(0, 60, 100), note_off(0, 60)}));
}

TEST_F(MidiHandlerJackTest, ClosingAPortEndsItsNotesThenSendsPanicOnEveryChannel) {
  JackMidiReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(open_with_two_sounding_notes(receiver));

  EXPECT_TRUE(handler.close_midi_out_port(receiver.port_name()));
  ASSERT_TRUE(receiver.wait_for(36));

  const std::vector<Bytes> got = receiver.bytes();
  ASSERT_EQ(got.size(), 36u);
  EXPECT_EQ(std::set<Bytes>(got.begin() + 2, got.begin() + 4),
            (std::set<Bytes>{note_off(0, 40), note_off(3, 45)}));
  std::vector<Bytes> panic;
  for (int channel = 0; channel < 16; ++channel) {
    panic.push_back(control(channel, 123));
    panic.push_back(control(channel, 120));
  }
  EXPECT_EQ(std::vector<Bytes>(got.begin() + 4, got.end()), panic);
  EXPECT_TRUE(
      logged("[MidiHandler] Closed MIDI out: " + receiver.port_name() + " stopped_notes=2"));
  EXPECT_TRUE(handler.open_out_port_names().empty());
  EXPECT_TRUE(handler.selected_midi_out_ports.empty());
  EXPECT_FALSE(handler.close_midi_out_port(receiver.port_name()));
}

TEST_F(MidiHandlerJackTest, NothingIsSentWithoutAnOpenPort) {
  // A port to the receiver was open and is closed again: a handler that kept sending to it, or
  // kept a note handed over meanwhile for the next port, is heard below.
  JackMidiReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
  ASSERT_TRUE(handler.close_midi_out_port(receiver.port_name()));
  ASSERT_TRUE(receiver.wait_for(32));  // the close's panic messages
  receiver.clear();

  handler.cancel_all_note_timers();
  handler.all_notes_off_all_ports();
  handler.silence_all_ports_for_shutdown();
  const auto moment = std::chrono::steady_clock::now() + 1000ms;
  handler.send_midi_note(60, 100, 0, std::nullopt, perf_of(moment));
  // Open again before the note's moment, with the connection proven to carry messages.
  ASSERT_NO_FATAL_FAILURE(open_outputs({&receiver}));
  std::this_thread::sleep_until(moment + 200ms);
  EXPECT_TRUE(receiver.messages().empty()) << receiver.messages().size() << " messages";
}

TEST_F(MidiHandlerJackTest, TheShutdownSweepEndsTheSoundingNotesFirstAndEveryMessageArrives) {
  JackMidiReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(open_with_two_sounding_notes(receiver));
  receiver.clear();

  const std::uint64_t xruns = server().xruns();
  handler.silence_all_ports_for_shutdown();
  std::vector<Bytes> expected{note_off(0, 40), note_off(3, 45)};
  for (int channel = 0; channel < 16; ++channel) {
    for (int note = 0; note < 128; ++note) expected.push_back(note_off(channel, note));
    expected.push_back(control(channel, 123));
    expected.push_back(control(channel, 120));
  }
  const bool all_arrived = receiver.wait_for(expected.size());
  if (!all_arrived && server().xruns() != xruns) {
    GTEST_SKIP() << "JACK missed a cycle during the sweep (xrun); delivery cannot be judged";
  }
  EXPECT_TRUE(all_arrived);
  EXPECT_EQ(receiver.bytes(), expected);
}

TEST_F(MidiHandlerJackTest, StopAndShutdownSweepsReachEveryOpenPort) {
  JackMidiReceiver first;
  JackMidiReceiver second;
  ASSERT_NO_FATAL_FAILURE(open_outputs({&first, &second}));

  const std::uint64_t xruns = server().xruns();
  handler.all_notes_off_all_ports();
  handler.silence_all_ports_for_shutdown();

  for (JackMidiReceiver* receiver : {&first, &second}) {
    EXPECT_TRUE(logged("[Metronome] Sender note-off til " + receiver->port_name() + "..."));
    EXPECT_TRUE(logged("[Metronome] Note-off sendt til " + receiver->port_name()));
  }
  std::vector<Bytes> expected;
  for (int channel = 0; channel < 16; ++channel) expected.push_back(control(channel, 123));
  for (int channel = 0; channel < 16; ++channel) {
    for (int note = 0; note < 128; ++note) expected.push_back(note_off(channel, note));
    expected.push_back(control(channel, 123));
    expected.push_back(control(channel, 120));
  }
  const bool all_arrived = first.wait_for(expected.size()) && second.wait_for(expected.size());
  if (!all_arrived && server().xruns() != xruns) {
    GTEST_SKIP() << "JACK missed a cycle during the burst (xrun); delivery cannot be judged";
  }
  EXPECT_TRUE(all_arrived);
  EXPECT_EQ(first.bytes(), expected);
  EXPECT_EQ(second.bytes(), expected);
}

TEST_F(MidiHandlerJackTest, InputPortHandsEachMessageToTheCallbackWithItsName) {
  JackMidiSender sender;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, Bytes>> received;
  handler.set_input_callback([&](std::uint32_t port, std::span<const unsigned char> message,
                                 double) {
    {
      std::lock_guard lock(mutex);
      received.emplace_back(handler.input_port_name(port), Bytes(message.begin(), message.end()));
    }
    arrived.notify_all();
  });
  ASSERT_TRUE(handler.open_midi_in_port(sender.port_name()));

  // Sent again until it arrives: JACK may lose the first cycles of a new connection.
  std::unique_lock lock(mutex);
  for (int attempt = 0; attempt < 100 && received.empty(); ++attempt) {
    sender.send(note_on(0, 64, 90));
    arrived.wait_for(lock, 20ms, [&] { return !received.empty(); });
  }
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front(), std::make_pair(sender.port_name(), note_on(0, 64, 90)));
  lock.unlock();
  EXPECT_TRUE(handler.close_midi_in_port(sender.port_name()));
  EXPECT_TRUE(handler.open_in_port_names().empty());
}

TEST_F(MidiHandlerJackTest, UnknownPortCannotBeOpened) {
  EXPECT_FALSE(handler.open_midi_out_port("nowhere:in"));
  EXPECT_TRUE(logged("[MidiHandler] Could not open MIDI out nowhere:in"));
  EXPECT_FALSE(handler.open_midi_in_port("nowhere:out"));
  EXPECT_TRUE(handler.open_out_port_names().empty());
}

TEST_F(MidiHandlerJackTest, PortListingIsCachedForTwoSeconds) {
  JackMidiReceiver receiver;
  JackMidiSender sender;
  const std::uint64_t before = midi_port_enumeration_count();

  const MidiPortLists fresh = safe_get_midi_ports(true);
  const MidiPortLists cached = safe_get_midi_ports();
  EXPECT_EQ(midi_port_enumeration_count(), before + 1);
  EXPECT_EQ(cached.outputs, fresh.outputs);
  EXPECT_EQ(cached.inputs, fresh.inputs);
  EXPECT_NE(std::find(fresh.outputs.begin(), fresh.outputs.end(), receiver.port_name()),
            fresh.outputs.end());
  EXPECT_NE(std::find(fresh.inputs.begin(), fresh.inputs.end(), sender.port_name()),
            fresh.inputs.end());

  safe_get_midi_ports(true);
  EXPECT_EQ(midi_port_enumeration_count(), before + 2);
}

}  // namespace
}  // namespace movra
