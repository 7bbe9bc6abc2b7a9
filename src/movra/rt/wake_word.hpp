#pragma once
// A word that one thread sleeps on until another changes it: the waker never locks, allocates
// or waits (a futex wake), so real-time threads may wake and be woken through it.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

namespace movra {

class WakeWord {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the futex's clock

  // Any thread: the value to hand to wait(), read before checking for work.
  std::uint32_t value() const noexcept { return word_.load(std::memory_order_acquire); }

  // Any thread, lock-free: changes the word and wakes every thread sleeping on it.
  void notify() noexcept {
    word_.fetch_add(1, std::memory_order_acq_rel);
    ::syscall(SYS_futex, address(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }

  // Sleeps while the word still holds `seen`, until `deadline` (Clock::time_point::max(): no
  // limit). False when the deadline passed; true when woken, the word changed or a signal came.
  bool wait(std::uint32_t seen, Clock::time_point deadline) const noexcept {
    timespec until{};
    const timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto since = deadline.time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
      until.tv_sec = static_cast<time_t>(seconds.count());
      until.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
      if (until.tv_sec < 0) until = {};
      limit = &until;
    }
    const long result = ::syscall(SYS_futex, address(), FUTEX_WAIT_BITSET_PRIVATE, seen, limit,
                                  nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(result != 0 && errno == ETIMEDOUT);
  }

 private:
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
  std::uint32_t* address() const noexcept {
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word_));
  }

  std::atomic<std::uint32_t> word_{0};
};

}  // namespace movra
