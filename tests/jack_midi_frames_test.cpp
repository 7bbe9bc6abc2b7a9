// The program's own JACK MIDI output: notes reach a receiver on the frame of their moment, a
// late note goes at the first frame it can take and is counted, and a port closed with notes
// waiting leaves nothing sounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jack_fixture.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "movra/rt/clock.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::JackFrameReceiver;

double perf_of(Clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

bool is_note_on(const std::vector<unsigned char>& bytes) {
  return bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0;
}

bool is_note_off(const std::vector<unsigned char>& bytes) {
  return bytes.size() == 3 &&
         ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0));
}

template <int Period>
class JackFramesTest : public testing::JackTest {
 protected:
  // Real-time threads where allowed: a loaded machine then holds up fewer cycles.
  static void SetUpTestSuite() { start_server(Period, true); }

  void SetUp() override {
    JackTest::SetUp();
    if (HasFatalFailure()) return;
    receiver = std::make_unique<JackFrameReceiver>();
    ASSERT_TRUE(handler.open_midi_out_port(receiver->port_name()));
    // A new connection may lose its first cycles: notes until one gets through.
    const auto deadline = Clock::now() + 3s;
    while (!receiver->wait_for(1, 20ms) && Clock::now() < deadline) {
      handler.send_midi_note(0, 1, 15, 1.0);
    }
    ASSERT_TRUE(receiver->wait_for(1, 100ms));
    std::this_thread::sleep_for(50ms);
    receiver->clear();
    late_at_start = handler.late_note_count();  // the notes above were due at once
    xruns_at_start = server().xruns();
  }

  std::uint64_t late_notes() const { return handler.late_note_count() - late_at_start; }

  // A cycle JACK missed puts the frames' moments out of step with the clock for a while (the
  // server's estimate of the period's start catches up): placement cannot be judged then.
  void skip_after_missed_cycles() {
    if (server().xruns() != xruns_at_start) GTEST_SKIP() << "JACK missed a cycle (xrun)";
  }

  double frame_seconds() const { return 1.0 / testing::JackServer::kSampleRate; }

  // Moments that fall anywhere within a period: 37 notes, 7.3 ms apart, handed over 60 ms ahead
  // as the transport thread does. Each arrives on the frame nearest its moment, unless the port
  // counted it late (a loaded machine); a port that sent every note late fails.
  void notes_arrive_on_their_frames() {
    constexpr int kNotes = 37;
    const Clock::time_point start = Clock::now() + 100ms;
    std::vector<Clock::time_point> moments;
    for (int k = 0; k < kNotes; ++k) moments.push_back(start + k * 7300us);
    for (int k = 0; k < kNotes; ++k) {
      std::this_thread::sleep_until(moments[k] - 60ms);
      handler.send_midi_note(40 + k, 100, 0, 3.0, perf_of(moments[k]));
    }
    ASSERT_TRUE(receiver->wait_for(2 * kNotes));
    skip_after_missed_cycles();
    if (::testing::Test::IsSkipped()) return;  // the skip above ends only the helper
    const std::uint64_t late = late_notes();
    EXPECT_LE(late, static_cast<std::uint64_t>(kNotes / 4));

    int on_frame = 0;
    for (const JackFrameReceiver::Event& event : receiver->events()) {
      if (!is_note_on(event.bytes) || (event.bytes[0] & 0x0F) != 0) continue;
      const int k = event.bytes[1] - 40;
      ASSERT_TRUE(k >= 0 && k < kNotes) << k;
      const double after = std::chrono::duration<double>(event.at_frame - moments[k]).count();
      // The frame nearest the moment (a microsecond more for the clocks' rounding).
      if (std::abs(after) <= frame_seconds() / 2 + 1e-6) {
        ++on_frame;
      } else {
        EXPECT_GT(after, 0.0) << "note " << k << " came early by " << -after * 1e3 << " ms";
      }
    }
    EXPECT_EQ(on_frame + static_cast<int>(late), kNotes);
  }

  std::atomic<double> bpm{120.0};
  std::atomic<bool> running{true};
  std::set<std::string> chosen_out, chosen_in;
  MidiHandler handler{MidiHandlerHost{&bpm, &running, &chosen_out, &chosen_in}};
  std::unique_ptr<JackFrameReceiver> receiver;
  std::uint64_t late_at_start = 0;
  std::uint64_t xruns_at_start = 0;
};

using JackFramesAt256 = JackFramesTest<256>;

// The handler's own output feeds its own input: each note comes in stamped with the moment of
// the frame it came on, which is the moment it was sent for.
TEST_F(JackFramesAt256, InputIsStampedWithTheMomentOfItsFrame) {
  std::mutex mutex;
  std::vector<std::pair<int, double>> came;  // note, perf time
  handler.set_input_callback(
      [&](std::uint32_t, std::span<const unsigned char> message, double at_perf) {
        if (message.size() != 3 || (message[0] & 0xF0) != 0x90 || message[2] == 0) return;
        std::lock_guard lock(mutex);
        came.emplace_back(message[1], at_perf);
      });
  const std::string own_output =
      std::string(std::getenv("MOVRA_MIDI_CLIENT")) + ":" + own_midi_port_name(true);
  ASSERT_TRUE(handler.open_midi_in_port(own_output));
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return came.size();
  };
  const auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline && count() == 0) {
    handler.send_midi_note(0, 1, 15, 1.0);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(came.empty());
    came.clear();
  }

  constexpr int kNotes = 12;
  const Clock::time_point start = Clock::now() + 80ms;
  for (int k = 0; k < kNotes; ++k) {
    handler.send_midi_note(40 + k, 100, 0, 3.0, perf_of(start + k * 3100us));
  }
  std::this_thread::sleep_until(start + kNotes * 3100us + 50ms);
  skip_after_missed_cycles();
  std::lock_guard lock(mutex);
  ASSERT_EQ(came.size(), static_cast<std::size_t>(kNotes));
  for (const auto& [note, at_perf] : came) {
    const double moment = perf_of(start + (note - 40) * 3100us);
    EXPECT_NEAR(at_perf, moment, frame_seconds() / 2 + 2e-6) << "note " << note;
  }
}
using JackFramesAt1024 = JackFramesTest<1024>;

TEST_F(JackFramesAt256, NotesArriveOnTheFrameOfTheirMoment) {
  notes_arrive_on_their_frames();
}

TEST_F(JackFramesAt1024, NotesArriveOnTheFrameOfTheirMoment) {
  notes_arrive_on_their_frames();
}

TEST_F(JackFramesAt1024, ANoteWhoseMomentPassedGoesAtTheFirstFrameAndIsCounted) {
  const Clock::time_point handed = Clock::now();
  handler.send_midi_note(60, 90, 2, 5.0, perf_of(handed - 30ms));
  ASSERT_TRUE(receiver->wait_for(1));
  skip_after_missed_cycles();
  const JackFrameReceiver::Event first = receiver->events().front();
  ASSERT_TRUE(is_note_on(first.bytes));
  EXPECT_EQ(first.bytes[1], 60);
  EXPECT_EQ(first.offset, 0u);
  // The first period that began after the note was handed over.
  const double period = 1024 * frame_seconds();
  const double after = std::chrono::duration<double>(first.at_frame - handed).count();
  EXPECT_GE(after, -1e-4);
  EXPECT_LE(after, 3 * period);
  EXPECT_EQ(late_notes(), 1u);
}

// Notes on every channel: some already with the port (due within its lead), the rest still with
// the sender. Closing at once must neither crash nor leave a note that sounds: no note-on may
// come after the note-off or all-notes-off that ends its channel.
TEST_F(JackFramesAt1024, ClosingWithNotesWaitingLeavesNothingSounding) {
  const Clock::time_point start = Clock::now() + 5ms;
  for (int k = 0; k < 48; ++k) {
    handler.send_midi_note(50 + k % 16, 100, k % 16, 200.0, perf_of(start + k * 1ms));
  }
  std::this_thread::sleep_for(3ms);
  ASSERT_TRUE(handler.close_midi_out_port(receiver->port_name()));
  std::this_thread::sleep_for(100ms);  // anything still on its way arrives

  // Per channel, in the order played: whether a note sounds at the end.
  std::map<int, std::set<int>> sounding;
  std::vector<JackFrameReceiver::Event> events = receiver->events();
  std::ranges::stable_sort(events, {}, &JackFrameReceiver::Event::at_frame);
  for (const JackFrameReceiver::Event& event : events) {
    const int channel = event.bytes[0] & 0x0F;
    if (is_note_on(event.bytes)) {
      sounding[channel].insert(event.bytes[1]);
    } else if (is_note_off(event.bytes)) {
      sounding[channel].erase(event.bytes[1]);
    } else if ((event.bytes[0] & 0xF0) == 0xB0 && event.bytes[1] == 123) {
      sounding[channel].clear();
    }
  }
  for (const auto& [channel, notes] : sounding) {
    EXPECT_TRUE(notes.empty()) << "channel " << channel << " still sounds " << notes.size();
  }
  EXPECT_TRUE(handler.open_out_port_names().empty());
}

}  // namespace
}  // namespace movra
