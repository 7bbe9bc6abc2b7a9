/*
 * Holds posted tasks with their due times under a mutex and runs them on the thread that calls
 * run_due or run_until. Wakes travel through an atomic flag instead of the list, so several before
 * the next pass become one handler run. Tasks and the wake handler run with the mutex released, so
 * they may post or quit themselves.
 */
#include "movra/utils/dispatcher.hpp"

#include <algorithm>

#include "movra/utils/logger.hpp"

namespace movra {

void QueueDispatcher::post(int delay_ms, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // A negative delay counts as 0; the sequence number keeps tasks with equal due times in
    // posting order.
    entries_.push_back({Clock::now() + std::chrono::milliseconds(std::max(0, delay_ms)),
                        next_seq_++, std::move(fn)});
  }
  cv_.notify_all();
}

void QueueDispatcher::wake() noexcept {
  if (!woken_.exchange(true, std::memory_order_acq_rel)) cv_.notify_all();
}

std::size_t QueueDispatcher::run_due() {
  std::vector<Entry> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                       [now](const Entry& e) { return e.due > now; });
    // Due tasks leave the list before any runs, so one posted by a running task waits for the next
    // pass, even with delay 0.
    due.assign(std::make_move_iterator(split), std::make_move_iterator(entries_.end()));
    entries_.erase(split, entries_.end());
  }
  std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  std::size_t ran = 0;
  // The flag is cleared before the handler runs, so a wake arriving meanwhile is kept for the next
  // pass.
  if (woken_.exchange(false, std::memory_order_acq_rel)) {
    run_wake_handler();
    ++ran;
  }
  for (Entry& e : due) {
    // A std::exception from one task is logged, and the remaining tasks still run.
    try {
      e.fn();
    } catch (const std::exception& ex) {
      log_error("Dispatcher", "Posted task failed", &ex);
    }
    ++ran;
  }
  return ran;
}

void QueueDispatcher::run_until(Clock::time_point until) {
  while (true) {
    run_due();
    std::unique_lock lock(mutex_);
    if (quit_) {
      // Consumed here, so a later run_until does not end on an old request.
      quit_ = false;
      return;
    }
    auto next = until;
    for (const Entry& e : entries_) next = std::min(next, e.due);
    if (Clock::now() >= until) return;
    cv_.wait_until(lock, next, [&] {
      return quit_ || woken_.load(std::memory_order_acquire) ||
             std::any_of(entries_.begin(), entries_.end(),
                         [](const Entry& e) { return e.due <= Clock::now(); });
    });
  }
}

void QueueDispatcher::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

std::size_t QueueDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace movra
