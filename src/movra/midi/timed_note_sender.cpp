#include "movra/midi/timed_note_sender.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "movra/rt/realtime_thread.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = TimedNoteSender::Clock;

// Above the transport thread's: this thread's wait is the precise one.
constexpr int kSenderPriority = 71;
// The spin before a moment: this much beyond the recent lateness of wake-ups, and never less
// or more than these.
constexpr Clock::duration kLeadMargin = 10us;
constexpr Clock::duration kMinLead = 20us;
constexpr Clock::duration kMaxLead = 500us;
constexpr int kLateAveraging = 16;  // wake-ups the lateness is averaged over (roughly)
// When the owner failed to say when its next note-off is due: look again this soon.
constexpr Clock::duration kRetryAfterFailure = 1ms;

constexpr Clock::rep kAwake = std::numeric_limits<Clock::rep>::min();

// Heap order: the earliest due note on top.
bool later(const TimedNoteSender::Note& a, const TimedNoteSender::Note& b) {
  return a.due > b.due;
}

}  // namespace

void TimedNoteSender::WakeLead::woke_late_by(Clock::duration late) {
  average_late_ += (std::min(late, kMaxLead) - average_late_) / kLateAveraging;
  lead_ = std::clamp(average_late_ + kLeadMargin, kMinLead, kMaxLead);
}

TimedNoteSender::TimedNoteSender(std::size_t capacity, SendFn send)
    : capacity_(capacity), send_(std::move(send)), ring_(capacity), sleeping_for_(kAwake) {
  queue_.reserve(capacity_);
  batch_.reserve(capacity_);
  lead_.woke_late_by(0ns);
  thread_ = std::thread([this] { run(); });
}

void TimedNoteSender::stop() {
  stopping_.store(true, std::memory_order_release);
  wake_word_.notify();
  if (thread_.joinable()) thread_.join();
}

bool TimedNoteSender::hand_over(Note note) {
  if (waiting_.fetch_add(1, std::memory_order_relaxed) >= capacity_) {
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    overflow_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  note.generation = generation_.load(std::memory_order_acquire);
  ring_.push(note);  // always room: the ring holds no more than are waiting
  // Pairs with the fence in sleep_before: either the thread sees this note before it sleeps,
  // or this sees the moment it sleeps for.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if ((note.due - note_lead()).time_since_epoch().count() <
      sleeping_for_.load(std::memory_order_relaxed)) {
    wake();
  }
  return true;
}

void TimedNoteSender::drop_pending() {
  generation_.fetch_add(1, std::memory_order_acq_rel);
  wake();  // the thread forgets the dropped notes now, not at their moments
}

void TimedNoteSender::poke() {
  poked_.store(true, std::memory_order_release);
  wake();
}

void TimedNoteSender::wake() {
  wake_word_.notify();
}

void TimedNoteSender::run() {
  tune_realtime_thread("MidiSender", kSenderPriority);
  Clock::time_point next_off = Clock::time_point::max();
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) return;
    take_handed_over();
    const Clock::duration lead = note_lead();
    const Clock::time_point next_on =
        queue_.empty() ? Clock::time_point::max() : queue_[0].due - lead;
    const bool poked = poked_.exchange(false, std::memory_order_acq_rel);
    if (!poked && !wait_for(std::min(next_on, next_off))) continue;  // woken early: look again

    const Clock::time_point now = Clock::now();
    batch_.clear();
    while (!queue_.empty() && queue_[0].due - lead <= now) {
      std::ranges::pop_heap(queue_, later);
      batch_.push_back(queue_.back());
      queue_.pop_back();
    }
    waiting_.fetch_sub(batch_.size(), std::memory_order_relaxed);
    try {
      next_off = send_(batch_, now);
    } catch (...) {
      next_off = now + kRetryAfterFailure;
    }
  }
}

// Moves the notes handed over into the time-ordered queue and forgets the dropped ones. A note
// handed over after a drop that happens meanwhile is newer than `generation` and stays.
void TimedNoteSender::take_handed_over() {
  const std::uint64_t generation = generation_.load(std::memory_order_acquire);
  const auto stale = [generation](const Note& note) { return note.generation < generation; };
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    waiting_.fetch_sub(std::erase_if(queue_, stale), std::memory_order_relaxed);
    std::ranges::make_heap(queue_, later);
  }
  Note note;
  while (ring_.pop(note)) {
    if (stale(note)) {
      waiting_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    queue_.push_back(note);  // within the capacity reserved: no more are ever waiting
    std::ranges::push_heap(queue_, later);
  }
}

// True once the moment has come; false when woken before it by new work.
bool TimedNoteSender::wait_for(Clock::time_point moment) {
  if (moment - Clock::now() > lead_.get() && !sleep_before(moment)) return false;
  while (Clock::now() < moment) cpu_relax();
  return true;
}

// Sleeps until the lead before the moment. True when it slept that long. A wake-up that comes
// after the word was read and before the sleep begins changes the word: the sleep ends at once.
bool TimedNoteSender::sleep_before(Clock::time_point moment) {
  const std::uint32_t seen = wake_word_.value();
  sleeping_for_.store(moment.time_since_epoch().count(), std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with hand_over's
  bool slept = false;
  if (!has_work()) {
    if (moment == Clock::time_point::max()) {
      wake_word_.wait(seen, moment);
    } else {
      const Clock::time_point wake_at = moment - lead_.get();
      slept = !wake_word_.wait(seen, wake_at);
      if (slept) lead_.woke_late_by(Clock::now() - wake_at);
    }
  }
  sleeping_for_.store(kAwake, std::memory_order_relaxed);
  return slept;
}

bool TimedNoteSender::has_work() const {
  return stopping_.load(std::memory_order_acquire) || poked_.load(std::memory_order_acquire) ||
         generation_.load(std::memory_order_acquire) != seen_generation_ || !ring_.empty();
}

}  // namespace movra
