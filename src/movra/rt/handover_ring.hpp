#pragma once
// A fixed-capacity ring through which any number of threads hand values to one consumer
// thread. Neither side allocates, locks or blocks; a push into a full ring fails.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace movra {

template <class T>
class HandoverRing {
 public:
  // Any thread, before use: room for capacity values (a power of two).
  explicit HandoverRing(std::size_t capacity)
      : mask_(capacity - 1), cells_(std::make_unique<Cell[]>(capacity)) {
    if (capacity == 0 || (capacity & mask_) != 0) {
      throw std::invalid_argument("HandoverRing capacity must be a power of two");
    }
    for (std::size_t i = 0; i < capacity; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
  }
  HandoverRing(const HandoverRing&) = delete;
  HandoverRing& operator=(const HandoverRing&) = delete;

  // Any thread: false when the ring is full.
  bool push(const T& value) noexcept {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & mask_];
      const std::size_t turn = cell.turn.load(std::memory_order_acquire);
      const auto lag = static_cast<std::intptr_t>(turn) - static_cast<std::intptr_t>(pos);
      if (lag == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = value;
          cell.turn.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (lag < 0) {
        return false;  // the cell still holds a value the consumer has not taken
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // Consumer thread: false when no value is ready.
  bool pop(T& out) noexcept {
    Cell& cell = cells_[head_ & mask_];
    if (cell.turn.load(std::memory_order_acquire) != head_ + 1) return false;
    out = cell.value;
    cell.turn.store(head_ + mask_ + 1, std::memory_order_release);
    ++head_;
    return true;
  }

  // Consumer thread: whether a value is ready.
  bool empty() const noexcept {
    return cells_[head_ & mask_].turn.load(std::memory_order_acquire) != head_ + 1;
  }

 private:
  // A cell is free for the push at position p when turn == p, holds that push's value when
  // turn == p + 1, and is free again for the push one lap later once the consumer took it.
  struct Cell {
    std::atomic<std::size_t> turn{0};
    T value{};
  };

  const std::size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::size_t> tail_{0};  // next position to push
  alignas(64) std::size_t head_ = 0;              // next position to pop (consumer only)
};

}  // namespace movra
