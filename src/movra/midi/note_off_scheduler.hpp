#pragma once
// One background thread that sends the pending note-offs of every port: a fixed-capacity,
// time-ordered queue of entries, each fired once at or after its due time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace movra {

class NoteOffScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // A note-off to send: which port (by its id), which strike (seq), which note and channel.
  struct Entry {
    Clock::time_point due;
    std::uint64_t port_id = 0;
    std::uint64_t seq = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
  };
  using FireFn = std::function<void(const Entry&)>;
  using ChoreFn = std::function<void()>;

  // Starts the thread. fire runs there for each entry once its due time has come; chore runs
  // there after request_chore(). Exceptions from either are swallowed.
  NoteOffScheduler(std::size_t capacity, FireFn fire, ChoreFn chore);
  // Stops and joins the thread; entries still queued never fire.
  ~NoteOffScheduler();
  NoteOffScheduler(const NoteOffScheduler&) = delete;
  NoteOffScheduler& operator=(const NoteOffScheduler&) = delete;

  // Any thread, allocation-free: queues the entry; false when the queue is full.
  bool schedule(const Entry& entry);
  // Any thread, allocation-free: the chore runs on the scheduler thread soon.
  void request_chore();

 private:
  void run();

  const std::size_t capacity_;
  const FireFn fire_;
  const ChoreFn chore_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> heap_;  // min-heap on due, capacity reserved up front
  bool chore_requested_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after everything it uses
};

}  // namespace movra
