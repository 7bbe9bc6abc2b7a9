#pragma once
// A value written whole by a real-time thread that never waits, and read whole by others.
//
// The writer takes the slot with one test-and-set: when a reader holds it (for the few
// nanoseconds of a copy), the writer leaves this value out and returns false; the next value
// it writes brings the slot up to date. A reader spins for the writer's copy, which takes as
// long. T's copy must neither allocate nor free (plain values, or shared pointers whose last
// reference is held elsewhere).

#include <atomic>

namespace movra {

template <class T>
class TrySlot {
 public:
  // Writer (real-time) thread: the new value, unless a reader holds the slot right now.
  bool try_store(const T& value) noexcept {
    if (busy_.test_and_set(std::memory_order_acquire)) return false;
    value_ = value;
    busy_.clear(std::memory_order_release);
    return true;
  }

  // Any other thread: the last value stored, whole.
  T read() const {
    while (busy_.test_and_set(std::memory_order_acquire)) {
    }
    T copy = value_;
    busy_.clear(std::memory_order_release);
    return copy;
  }

 private:
  mutable std::atomic_flag busy_;
  T value_{};
};

}  // namespace movra
