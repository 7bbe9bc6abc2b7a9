// MidiHandler on a twin MIDI system: note-off timing, failing ports, input delivery, cleanup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_text.hpp"
#include "midi_bytes.hpp"
#include "midi_test_backend.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/utils/dispatcher.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::control;
using testing::log_text;
using testing::note_off;
using testing::note_on;
using testing::TwinMessage;
using testing::TwinMidiBackend;
using testing::TwinPort;

// Drives a real MidiHandler against recording twin ports and compares the exact bytes and the
// moments at which they were sent. A test opens ports, hands notes over, lets the handler's sender
// work in real time, and polls the ports through wait_for before it compares. The fixture owns the
// tempo, the chosen-port sets and the dispatcher, and the handler works on them through pointers.
// Work meant for the GUI thread happens when a test calls dispatcher.run_due(), so logs and port
// removals that depend on it must be checked after that call.
std::vector<Bytes> bytes_of(const std::vector<TwinMessage>& messages) {
  std::vector<Bytes> all;
  for (const auto& message : messages) all.push_back(message.bytes);
  return all;
}

// Polls until the port has received count messages (3 s at most).
std::vector<TwinMessage> wait_for(const TwinPort& port, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // A timeout is not reported: the caller gets whatever has arrived, possibly fewer than count
  // messages or more, so callers check the size before they index.
  while (port.messages().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return port.messages();
}

// The perf time (seconds of the monotonic clock) of a moment.
double perf_of(std::chrono::steady_clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

// The constructor body runs after the default initialisers of all members, including those
// declared further down, so the addresses rebuild() puts into the host belong to live objects.
class MidiHandlerTwinTest : public ::testing::Test {
 protected:
  MidiHandlerTwinTest() { rebuild(); }

  // A fresh handler on fresh twin ports.
  void rebuild() {
    // Without this reset the assignment below would build the new handler while the old one still
    // lived, and two handlers would share the same sets, atomics and dispatcher.
    handler.reset();
    auto backend = std::make_unique<TwinMidiBackend>();
    // The ports are kept before the backend is moved into the handler, so a test can still read
    // what was sent, and who released a port, after the handler has dropped its connection.
    a = backend->add_port("twin-a");
    b = backend->add_port("twin-b");
    in = backend->add_port("twin-in");
    handler = std::make_unique<MidiHandler>(
        MidiHandlerHost{&bpm, &running, &chosen_out, &chosen_in, &dispatcher}, std::move(backend));
    // The lambda reads the handler member when it runs, so after a rebuild it reaches the current
    // handler, not the one it replaced.
    dispatcher.set_wake_handler([this] { handler->take_sender_reports(); });
  }

  std::atomic<double> bpm{120.0};
  std::atomic<bool> running{true};
  // What the user has chosen, as distinct from what is open: a failing port leaves the open set
  // but stays in here, while cleanup() empties it.
  std::set<std::string> chosen_out{"twin-a", "twin-b"};
  std::set<std::string> chosen_in{"twin-in"};
  std::shared_ptr<TwinPort> a, b, in;
  QueueDispatcher dispatcher;  // this test's thread is the GUI thread
  // Declared last and so destroyed first, while the atomics, sets and dispatcher that its host
  // points at still exist.
  std::unique_ptr<MidiHandler> handler;
};

TEST(NoteOffDelay, FollowsTheTempoWithinItsLimits) {
  struct Case {
    std::optional<double> duration_ms;
    double cpm;
    double expected_ms;
  };
  // Without a duration the delay follows the tempo but stops growing at slow tempos: 40 and 1 both
  // give 140 ms. Tempo 0 gives the same 40 ms as 120. With a duration the expected delay is 10 ms
  // shorter, 100 giving 90, but 12 gives 5 and not 2.
  const Case cases[] = {
      {std::nullopt, 40, 140}, {std::nullopt, 1, 140},  {std::nullopt, 120, 40},
      {std::nullopt, 200, 20}, {std::nullopt, 400, 10}, {std::nullopt, 0, 40},
      {12.0, 40, 5},           {100.0, 200, 90},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(MidiHandler::note_off_delay_ms(c.duration_ms, c.cpm), c.expected_ms)
        << "duration " << c.duration_ms.value_or(-1) << " cpm " << c.cpm;
  }
}

TEST_F(MidiHandlerTwinTest, NoteOffComesNoEarlierThanItsDelay) {
  ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
  struct Case {
    double cpm;
    std::optional<double> duration_ms;
    double delay_ms;
  };
  const Case cases[] = {{40, std::nullopt, 140}, {200, std::nullopt, 20}, {200, 12.0, 5}};
  std::size_t count = 0;
  for (const Case& c : cases) {
    bpm = c.cpm;
    handler->send_midi_note(60, 100, 0, c.duration_ms);
    // The port keeps its messages across the cases, so count is a running total: each case adds
    // one note-on and one note-off, found at count - 2 and count - 1. Waiting for both also keeps
    // the next case's note from cutting this one short.
    count += 2;
    const auto sent = wait_for(*a, count);
    ASSERT_EQ(sent.size(), count);
    const TwinMessage& on = sent[count - 2];
    const TwinMessage& off = sent[count - 1];
    EXPECT_EQ(on.bytes, note_on(0, 60, 100));
    EXPECT_EQ(off.bytes, note_off(0, 60));
    // The note-off is due delay_ms after the moment just before the note-on went out.
    const std::chrono::duration<double, std::milli> gap = off.at - on.at;
    // The twin stamps the note-on slightly after the moment the delay is counted from, so the
    // measured gap may fall a little short. One millisecond is allowed: a 20 ms delay passes from
    // 19 ms. There is no upper bound, as a busy machine may send late.
    EXPECT_GE(gap.count(), c.delay_ms - 1.0) << "cpm " << c.cpm;
  }
}

TEST_F(MidiHandlerTwinTest, NotesLeaveInTimeOrderAndEndTheChannelsPreviousNoteAtTheirMoment) {
  bpm = 40;  // 140 ms notes: the second strike comes well inside the first
  struct Case {
    int first;
    int second;
    bool handed_over_latest_first;
  };
  // The first note would last from 20 ms to 160 ms, but the second is due at 60 ms and must end it
  // there. The equal pitches show that the note-off goes out before the new note-on, since the
  // other order would silence the new strike. The last case shows that the due moment sets the
  // order, not the order of handing over.
  for (const Case c : {Case{40, 43, false}, Case{40, 40, false}, Case{40, 43, true}}) {
    rebuild();
    ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
    const auto now = std::chrono::steady_clock::now();
    const auto first_due = now + 20ms;
    const auto second_due = now + 60ms;
    if (c.handed_over_latest_first) {
      handler->send_midi_note(c.second, 90, 0, std::nullopt, perf_of(second_due));
      handler->send_midi_note(c.first, 100, 0, std::nullopt, perf_of(first_due));
    } else {
      handler->send_midi_note(c.first, 100, 0, std::nullopt, perf_of(first_due));
      handler->send_midi_note(c.second, 90, 0, std::nullopt, perf_of(second_due));
    }
    const auto sent = wait_for(*a, 4);

    ASSERT_EQ(bytes_of(sent), (std::vector<Bytes>{note_on(0, c.first, 100), note_off(0, c.first),
                                                  note_on(0, c.second, 90), note_off(0, c.second)}))
        << c.first << " then " << c.second;
    EXPECT_GE(sent[0].at, first_due);
    EXPECT_GE(sent[1].at, second_due) << "the first note ended before the second struck";
    EXPECT_GE(sent[2].at, second_due);
    // The second note has no successor, so it gets its full 140 ms, less 1 ms of tolerance.
    EXPECT_GE(sent[3].at - sent[2].at, 139ms);
  }
}

TEST_F(MidiHandlerTwinTest, StopMuteCloseAndSweepsNeverSendNotesNotYetSent) {
  struct Case {
    const char* what;
    std::function<void(MidiHandler&)> action;
    bool sounding_note_ended;
    std::size_t messages;  // in all, the sounding note's note-on included
  };
  // The totals count the sounding note's note-on first. Close adds its note-off and two
  // controllers on each of 16 channels, 34 in all. Disable all sends no separate note-off but 16 +
  // 32 controllers, 49 in all. The sweep sends the note-off and 130 messages per channel, 2082 in
  // all.
  const Case cases[] = {
      {"stop", [](MidiHandler& h) { h.cancel_all_note_timers(); }, true, 2},
      {"mute", [](MidiHandler& h) { h.drop_pending_notes(); }, false, 1},
      {"close", [](MidiHandler& h) { h.close_midi_out_port("twin-a"); }, true, 2 + 32},
      {"disable all", [](MidiHandler& h) { h.disable_all_midi_out(); }, false, 1 + 16 + 32},
      {"shutdown sweep", [](MidiHandler& h) { h.silence_all_ports_for_shutdown(); }, true,
       2 + 16 * 130},
  };
  for (const Case& c : cases) {
    rebuild();
    ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
    // Five seconds is far beyond the 200 ms watched here, so a note-off for this note can come
    // only from the action under test.
    handler->send_midi_note(60, 100, 0, 5000.0);
    ASSERT_EQ(wait_for(*a, 1).size(), 1u) << c.what;
    const auto now = std::chrono::steady_clock::now();
    handler->send_midi_note(70, 100, 0, std::nullopt, perf_of(now + 150ms));
    handler->send_midi_note(72, 100, 0, std::nullopt, perf_of(now + 160ms));

    c.action(*handler);
    std::this_thread::sleep_until(now + 200ms);  // past the moments of the notes handed over

    const std::vector<Bytes> got = bytes_of(a->messages());
    EXPECT_EQ(got.size(), c.messages) << c.what;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], note_on(0, 60, 100)) << c.what;
    if (c.sounding_note_ended) {
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[1], note_off(0, 60)) << c.what;
    }
    for (const Bytes& message : got) {
      // The mask removes the channel, leaving 0x90 for a note-on, and the second byte is the
      // pitch. Note-offs and controllers from the action pass, while a note-on for 70 or 72 means
      // a waiting note slipped out.
      EXPECT_FALSE((message[0] & 0xF0) == 0x90 && message[1] != 60) << c.what << " sent a note";
    }
  }
}

TEST_F(MidiHandlerTwinTest, AFullQueueRefusesNotesAndTheSenderSaysSo) {
  ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
  const double moment = perf_of(std::chrono::steady_clock::now() + 200ms);
  std::size_t handed_over = 0;
  // One shared moment 200 ms ahead lets the notes pile up while the loop runs. The refused note is
  // counted in handed_over too, hence the minus one below: if the 11th were refused, 10 notes
  // would give 20 messages. The cap ends the loop if no note is ever refused.
  while (handler->overflowed_note_count() == 0 && handed_over < 100000) {
    handler->send_midi_note(60, 100, 0, 1.0, moment);
    ++handed_over;
  }
  ASSERT_EQ(handler->overflowed_note_count(), 1u);

  // At the moment all the queued notes leave at once, each ending the one before.
  const auto sent = wait_for(*a, 2 * (handed_over - 1));
  EXPECT_EQ(sent.size(), 2 * (handed_over - 1));
  dispatcher.run_due();  // the sender woke the GUI thread, which says so
  EXPECT_NE(log_text().find("[MidiHandler] MIDI send queue full, notes dropped dropped=1"),
            std::string::npos);
}

TEST_F(MidiHandlerTwinTest, AFailedPortIsHandedToTheGuiThreadWhileOthersPlay) {
  ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
  ASSERT_TRUE(handler->open_midi_out_port("twin-b"));
  // Sends fail but closing works, so the removal comes from the send error alone.
  a->set_failing(true, false);

  std::thread transport([&] {
    handler->send_midi_note(60, 100, 0, 2000.0);
    handler->send_midi_note(62, 100, 0, 2000.0);
  });
  transport.join();
  // The second note ends the first, giving three messages on twin-b. The 2000 ms length keeps the
  // last note's own note-off out of the comparison further down.
  wait_for(*b, 3);
  // The sender wakes the GUI thread, which logs, forgets and releases the port.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (handler->open_out_port_names().size() == 2 &&
         std::chrono::steady_clock::now() < deadline) {
    dispatcher.run_due();
    std::this_thread::sleep_for(1ms);
  }

  EXPECT_EQ(handler->open_out_port_names(), std::set<std::string>{"twin-b"});
  {
    std::lock_guard lock(handler->midi_lock);
    EXPECT_EQ(handler->selected_midi_out_ports, std::set<std::string>{"twin-b"});
  }
  EXPECT_EQ(chosen_out, (std::set<std::string>{"twin-a", "twin-b"}));  // reopened next start
  EXPECT_EQ(bytes_of(b->messages()),
            (std::vector<Bytes>{note_on(0, 60, 100), note_off(0, 60), note_on(0, 62, 100)}));
  EXPECT_NE(
      log_text().find("[MidiHandler] MIDI port twin-a error, removing error=twin send failure"),
      std::string::npos);
  std::thread::id released_on;
  ASSERT_TRUE(a->was_released(released_on));
  EXPECT_EQ(released_on, std::this_thread::get_id()) << "released on the GUI thread";
}

TEST_F(MidiHandlerTwinTest, FailuresWhileClosingAreLoggedAndThePortStillLeaves) {
  ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
  handler->send_midi_note(60, 100, 0, 5000.0);
  ASSERT_EQ(wait_for(*a, 1).size(), 1u);
  // Set after the note-on has been recorded, so there is a sounding note to end and each step of
  // the close fails: the note-off, the panic messages and the close itself. The result is false,
  // yet the connection must still be released.
  a->set_failing(true, true);

  EXPECT_FALSE(handler->close_midi_out_port("twin-a"));

  EXPECT_TRUE(handler->open_out_port_names().empty());
  EXPECT_TRUE(handler->selected_midi_out_ports.empty());
  std::thread::id released_on;
  EXPECT_TRUE(a->was_released(released_on));
  const std::string log = log_text();
  for (const char* line : {"WARNING | [MidiHandler] Could not send note-offs to twin-a",
                           "WARNING | [MidiHandler] Could not send panic messages to twin-a",
                           "ERROR   | [MidiHandler] Error closing MIDI out twin-a"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(handler->close_midi_out_port("twin-a"));  // no longer open
}

TEST_F(MidiHandlerTwinTest, InputMessagesReachTheCallbackWithTheirPortName) {
  EXPECT_FALSE(handler->open_midi_in_port("no-such-port"));
  ASSERT_TRUE(handler->open_midi_in_port("twin-in"));
  std::vector<std::pair<std::string, Bytes>> received;
  handler->set_input_callback([&](std::uint32_t port, std::span<const unsigned char> message,
                                  double) {
    // The one-byte clock message makes the callback throw. The twin calls the sink on this very
    // thread, so an exception the handler did not catch would surface here in the test; it must
    // become a log line instead.
    if (message.size() != 3) throw std::runtime_error("not a channel message");
    received.emplace_back(handler->input_port_name(port), Bytes(message.begin(), message.end()));
  });

  in->deliver(note_on(0, 64, 90));
  in->deliver({0xF8});

  EXPECT_EQ(received,
            (std::vector<std::pair<std::string, Bytes>>{{"twin-in", note_on(0, 64, 90)}}));
  EXPECT_NE(log_text().find("[MidiHandler] Error delivering MIDI message from twin-in"),
            std::string::npos);
  EXPECT_TRUE(handler->close_midi_in_port("twin-in"));
  EXPECT_TRUE(handler->open_in_port_names().empty());
  EXPECT_NE(log_text().find("[MidiHandler] Closed MIDI in: twin-in"), std::string::npos);
}

TEST_F(MidiHandlerTwinTest, CleanupSilencesAndClosesEverythingAndClearsTheChosenSets) {
  ASSERT_TRUE(handler->open_midi_out_port("twin-a"));
  ASSERT_TRUE(handler->open_midi_out_port("twin-b"));
  ASSERT_TRUE(handler->open_midi_in_port("twin-in"));
  handler->send_midi_note(60, 100, 0, 5000.0);
  ASSERT_EQ(wait_for(*a, 1).size(), 1u);
  ASSERT_EQ(wait_for(*b, 1).size(), 1u);

  handler->cleanup();

  // All notes off on every channel; the pending note-off is dropped, so the close stops none.
  std::vector<Bytes> expected = {note_on(0, 60, 100)};
  for (int channel = 0; channel < 16; ++channel) expected.push_back(control(channel, 123));
  // Closing each port repeats control 123 and adds 120 on every channel, after the sweep of 123
  // alone. With the note-on that makes 1 + 16 + 32 = 49 messages per port.
  for (int channel = 0; channel < 16; ++channel) {
    expected.push_back(control(channel, 123));
    expected.push_back(control(channel, 120));
  }
  EXPECT_EQ(bytes_of(a->messages()), expected);
  EXPECT_EQ(bytes_of(b->messages()), expected);
  EXPECT_TRUE(handler->open_out_port_names().empty());
  EXPECT_TRUE(handler->open_in_port_names().empty());
  EXPECT_TRUE(chosen_out.empty());
  EXPECT_TRUE(chosen_in.empty());
  std::thread::id released_on;
  for (const auto& port : {a, b, in}) EXPECT_TRUE(port->was_released(released_on));
  const std::string log = log_text();
  for (const char* line :
       {"[MidiHandler] MIDI handler cleanup starting...",
        "[MidiHandler] Closed MIDI out: twin-a stopped_notes=0",
        "[MidiHandler] Closed MIDI in: twin-in", "[MidiHandler] MIDI handler cleanup complete"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace movra
