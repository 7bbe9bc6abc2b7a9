#pragma once
// The one thread that sends the metronome's MIDI at its moments. Note-ons are handed over
// ahead of their moment into a fixed-capacity queue and leave in time order; the owner keeps
// the note-offs of the notes that sound (and any other timed work) and says when its next
// moment is. The thread sleeps until shortly before the next moment and waits out the rest by
// spinning. Nothing that wakes it takes a lock. Ports that place notes on their moments
// themselves take them a lead ahead: the note-ons then leave that long before their moments.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "movra/rt/handover_ring.hpp"
#include "movra/rt/wake_word.hpp"

namespace movra {

class TimedNoteSender {
 public:
  using Clock = std::chrono::steady_clock;

  // A note-on due at `due`; its note-off follows off_delay after it leaves.
  struct Note {
    Clock::time_point due{};
    Clock::duration off_delay{};
    std::uint64_t generation = 0;  // stamped by hand_over
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
  };
  // Sender thread, must not throw: send the note-ons in `due` (in time order; empty when only
  // the owner's own work is due, or when poked) and do the owner's work due by `now`. Returns
  // the owner's next moment (Clock::time_point::max() when it has none).
  using SendFn = std::function<Clock::time_point(std::span<const Note> due, Clock::time_point now)>;

  // Starts the thread, with room for capacity notes waiting at once (a power of two).
  TimedNoteSender(std::size_t capacity, SendFn send);
  ~TimedNoteSender() { stop(); }
  TimedNoteSender(const TimedNoteSender&) = delete;
  TimedNoteSender& operator=(const TimedNoteSender&) = delete;

  // Any thread but the sender thread: stops and joins it; notes still waiting are never sent,
  // and send is not called again.
  void stop();
  // Any thread, allocation-free, never waits for the sender thread's work: queue a note-on.
  // False when capacity notes already wait (counted in overflow_count).
  bool hand_over(Note note);
  // Any thread, lock-free: every note handed over before this call stops being current and is
  // never sent; SendFn checks current() before each note it sends.
  void drop_pending();
  // Any thread: the note was handed over after the last drop_pending.
  bool current(const Note& note) const {
    return note.generation == generation_.load(std::memory_order_acquire);
  }
  // Any thread, lock-free: send is called soon, with nothing due (the owner has new work).
  void poke();
  // Any thread, lock-free: from now on each note-on leaves `lead` before its due moment.
  void set_lead(Clock::duration lead) {
    lead_ticks_.store(lead.count(), std::memory_order_relaxed);
  }
  // Any thread: notes refused because the queue was full, since the start.
  std::uint64_t overflow_count() const { return overflow_.load(std::memory_order_relaxed); }

 private:
  // How long before a moment the thread wakes and starts to spin: a little more than its
  // wake-ups have lately been late by, so that the spin stays short and the send on time.
  class WakeLead {
   public:
    Clock::duration get() const { return lead_; }
    void woke_late_by(Clock::duration late);

   private:
    Clock::duration average_late_{};
    Clock::duration lead_{};
  };

  void run();
  void take_handed_over();
  bool wait_for(Clock::time_point moment);
  bool sleep_before(Clock::time_point moment);
  bool has_work() const;
  Clock::duration note_lead() const {
    return Clock::duration(lead_ticks_.load(std::memory_order_relaxed));
  }
  void wake();

  const std::size_t capacity_;
  const SendFn send_;
  HandoverRing<Note> ring_;
  std::atomic<std::size_t> waiting_{0};  // handed over, neither sent nor dropped yet
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> overflow_{0};
  std::atomic<Clock::rep> lead_ticks_{0};
  // The moment the thread sleeps for (ticks of Clock), or the earliest value while it is awake:
  // a note due before it wakes the thread.
  std::atomic<Clock::rep> sleeping_for_;
  WakeWord wake_word_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> poked_{false};
  // Sender thread only:
  std::vector<Note> queue_;  // min-heap on due, capacity reserved up front
  std::vector<Note> batch_;
  std::uint64_t seen_generation_ = 0;
  WakeLead lead_;
  std::thread thread_;  // last: starts after everything it uses
};

}  // namespace movra
