// The sender thread's queue: time order, never early, the owner's note-off moments, a full
// queue, dropped notes, failures.
#include "movra/midi/timed_note_sender.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = TimedNoteSender::Clock;
using Note = TimedNoteSender::Note;

// Records what the sender thread sends and lets the test wait for it. Each call answers with
// the note-off moment the test has set until it has passed (none by default), and may fail.
struct Recorder {
  // One call from the sender thread: the notes due together and the time it was given. A wake-up
  // for a note-off alone leaves notes empty.
  struct Call {
    std::vector<std::uint8_t> notes;
    Clock::time_point now;
  };
  // Guards calls, sent and next_off, which the sender thread uses while the test runs.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::vector<Note> sent;
  std::optional<Clock::time_point> next_off;
  // Set before the sender is built. send_fn() takes and clears it in one step, so a single send
  // fails.
  bool fail_next = false;

  // The returned function captures this and runs on the sender's thread, so the Recorder must
  // outlive the sender; the tests declare it first.
  TimedNoteSender::SendFn send_fn() {
    return [this](std::span<const Note> due, Clock::time_point now) {
      // time_point::max() says that no note-off is waiting.
      Clock::time_point next = Clock::time_point::max();
      {
        std::lock_guard lock(mutex);
        Call call{{}, now};
        for (const Note& note : due) call.notes.push_back(note.note);
        calls.push_back(call);
        sent.insert(sent.end(), due.begin(), due.end());
        // Offered only while still ahead, so the call made at that moment answers with max() and
        // ends the wake-ups.
        if (next_off && now < *next_off) next = *next_off;
      }
      changed.notify_all();
      // Thrown after recording and notifying, so a waiting test also sees the send that failed.
      if (std::exchange(fail_next, false)) throw std::runtime_error("send failed");
      return next;
    };
  }
  bool wait(auto done) {
    std::unique_lock lock(mutex);
    // The condition is evaluated with the lock held and may read the vectors directly. After 3 s
    // without success the result is false.
    return changed.wait_for(lock, 3s, done);
  }
};

Note note_at(Clock::time_point due, std::uint8_t note) {
  Note n;
  n.due = due;
  n.note = note;
  return n;
}

TEST(TimedNoteSender, SendsEachNoteOnceInTimeOrderAtItsMomentAndWakesForNoteOffs) {
  Recorder recorder;
  TimedNoteSender sender(8, recorder.send_fn());
  const Clock::time_point now = Clock::now();
  const Clock::time_point off_due = now + 60ms;
  {
    // The sender's thread already exists at this point, so next_off is set under the lock.
    std::lock_guard lock(recorder.mutex);
    recorder.next_off = off_due;
  }
  // Handed over as 1, 2, 3 but due after 40, 10 and 25 ms, so the order sent must be 2, 3, 1. The
  // note-off at 60 ms makes the fourth call.
  ASSERT_TRUE(sender.hand_over(note_at(now + 40ms, 1)));
  ASSERT_TRUE(sender.hand_over(note_at(now + 10ms, 2)));
  ASSERT_TRUE(sender.hand_over(note_at(now + 25ms, 3)));

  ASSERT_TRUE(recorder.wait([&] { return recorder.calls.size() == 4; }));
  // Taken after wait(), which locks the same non-recursive mutex itself.
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.sent.size(), 3u);
  const std::vector<std::uint8_t> order = {2, 3, 1};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(recorder.sent[i].note, order[i]);
    EXPECT_EQ(recorder.calls[i].notes, std::vector<std::uint8_t>{order[i]});
    EXPECT_GE(recorder.calls[i].now, recorder.sent[i].due) << "sent early";
  }
  EXPECT_TRUE(recorder.calls[3].notes.empty());  // the note-off moment
  EXPECT_GE(recorder.calls[3].now, off_due);
}

TEST(TimedNoteSender, RefusesAndCountsWhenFullAndNeverSendsDroppedNotes) {
  Recorder recorder;
  TimedNoteSender sender(2, recorder.send_fn());
  const Clock::time_point now = Clock::now();
  ASSERT_TRUE(sender.hand_over(note_at(now + 50ms, 1)));
  ASSERT_TRUE(sender.hand_over(note_at(now + 60ms, 2)));
  // Both places are taken by notes still 50 and 60 ms away, so the third is refused and counted
  // instead of pushing one out.
  EXPECT_FALSE(sender.hand_over(note_at(now + 70ms, 3)));
  EXPECT_EQ(sender.overflow_count(), 1u);

  sender.drop_pending();
  // The thread forgets the dropped notes and makes room, however busy the machine.
  const auto room_for = [&](const TimedNoteSender::Note& note) {
    // Room appears only once the sender's thread has handled the drop, so the hand-over is
    // retried, for at most 5 s.
    const auto deadline = Clock::now() + 5s;
    while (!sender.hand_over(note)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  ASSERT_TRUE(room_for(note_at(now + 80ms, 4)));
  ASSERT_TRUE(room_for(note_at(now + 90ms, 5)));
  ASSERT_TRUE(recorder.wait([&] { return recorder.sent.size() == 2; }));
  std::this_thread::sleep_for(30ms);  // past every dropped note's moment

  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.sent.size(), 2u);
  EXPECT_EQ(recorder.sent[0].note, 4);
  EXPECT_EQ(recorder.sent[1].note, 5);
  // hand_over() marks the queued note as belonging to the time after the drop. A note fresh from
  // note_at() has no such mark and so is not current.
  EXPECT_TRUE(sender.current(recorder.sent[0]));
  EXPECT_FALSE(sender.current(note_at(now, 1)));  // stamped before the drop
}

TEST(TimedNoteSender, KeepsSendingAfterAFailedSendAndSendsPastMomentsAtOnce) {
  Recorder recorder;
  recorder.fail_next = true;
  TimedNoteSender sender(4, recorder.send_fn());
  // Due a second ago, so it goes out at once, and this first send is the one that throws.
  ASSERT_TRUE(sender.hand_over(note_at(Clock::now() - 1s, 1)));
  ASSERT_TRUE(recorder.wait([&] { return recorder.sent.size() == 1; }));
  ASSERT_TRUE(sender.hand_over(note_at(Clock::now(), 2)));
  // The second note arrives only if the sender's thread survived the exception.
  EXPECT_TRUE(recorder.wait([&] { return recorder.sent.size() == 2; }));
}

}  // namespace
}  // namespace movra
