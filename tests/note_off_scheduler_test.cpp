// The note-off thread's queue: order, never early, full queue, failures, chores.
#include "movra/midi/note_off_scheduler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = NoteOffScheduler::Clock;
using Entry = NoteOffScheduler::Entry;

// Records what the scheduler thread does and lets the test wait for it.
struct Recorder {
  struct Fired {
    std::uint64_t seq;
    Clock::time_point due;
    Clock::time_point at;
  };
  // Guards fired and chore_thread, which the scheduler's thread writes while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Fired> fired;
  // A default id belongs to no thread, so it means that no chore has run yet.
  std::thread::id chore_thread;
  // 0 means no throw, as the tests number their entries from 1. Set it before the scheduler
  // exists, since fire reads it without the lock.
  std::uint64_t throw_on_seq = 0;

  // Records and notifies before throwing, so an entry whose firing fails still counts and wakes
  // the waiting test.
  void fire(const Entry& entry) {
    {
      std::lock_guard lock(mutex);
      fired.push_back({entry.seq, entry.due, Clock::now()});
    }
    changed.notify_all();
    if (entry.seq == throw_on_seq) throw std::runtime_error("fire failed");
  }
  void chore() {
    {
      std::lock_guard lock(mutex);
      chore_thread = std::this_thread::get_id();
    }
    changed.notify_all();
  }
  // done is called with the mutex held and must not lock it again. After three seconds the result
  // is whatever done gives then, so a stuck scheduler fails the test instead of hanging it.
  bool wait(auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 3s, done);
  }
  // The callback keeps a pointer to this recorder, so the recorder must be declared before the
  // scheduler and outlive it.
  NoteOffScheduler::FireFn fire_fn() {
    return [this](const Entry& entry) { fire(entry); };
  }
  NoteOffScheduler::ChoreFn chore_fn() {
    return [this] { chore(); };
  }
};

Entry entry_at(Clock::time_point due, std::uint64_t seq) {
  return {due, 1, seq, 0, 60};
}

TEST(NoteOffScheduler, FiresEachEntryOnceInDueOrderAndNeverEarly) {
  Recorder recorder;
  NoteOffScheduler scheduler(8, recorder.fire_fn(), recorder.chore_fn());
  const Clock::time_point now = Clock::now();
  ASSERT_TRUE(scheduler.schedule(entry_at(now + 40ms, 1)));
  ASSERT_TRUE(scheduler.schedule(entry_at(now + 10ms, 2)));
  ASSERT_TRUE(scheduler.schedule(entry_at(now + 25ms, 3)));

  ASSERT_TRUE(recorder.wait([&] { return recorder.fired.size() == 3; }));
  // Leaves time for a wrong second firing to show up before the count is checked again.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.fired.size(), 3u);
  const std::vector<std::uint64_t> expected_order = {2, 3, 1};
  for (std::size_t i = 0; i < expected_order.size(); ++i) {
    EXPECT_EQ(recorder.fired[i].seq, expected_order[i]);
    // Just earliness is checked; how late an entry fires depends on the machine's load.
    EXPECT_GE(recorder.fired[i].at, recorder.fired[i].due);
  }
}

TEST(NoteOffScheduler, RefusesWhenFullAndSurvivesFailures) {
  Recorder recorder;
  recorder.throw_on_seq = 1;
  NoteOffScheduler scheduler(2, recorder.fire_fn(), recorder.chore_fn());
  const Clock::time_point now = Clock::now();
  ASSERT_TRUE(scheduler.schedule(entry_at(now + 5ms, 1)));
  ASSERT_TRUE(scheduler.schedule(entry_at(now + 10ms, 2)));
  EXPECT_FALSE(scheduler.schedule(entry_at(now + 15ms, 3)));

  // The entry with seq 1 throws, so reaching two shows that the thread went on after it.
  ASSERT_TRUE(recorder.wait([&] { return recorder.fired.size() == 2; }));
  EXPECT_TRUE(scheduler.schedule(entry_at(Clock::now(), 4)));
  // Seq 4 in third place shows that the refused entry 3 was not queued after all.
  ASSERT_TRUE(
      recorder.wait([&] { return recorder.fired.size() == 3 && recorder.fired[2].seq == 4; }));

  scheduler.request_chore();
  ASSERT_TRUE(recorder.wait([&] { return recorder.chore_thread != std::thread::id(); }));
  EXPECT_NE(recorder.chore_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace movra
