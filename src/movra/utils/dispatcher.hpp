#pragma once
// The one seam back to the GUI thread, and the allocation-free hand-over of ticks from the
// transport thread to it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace movra {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Any thread but the transport thread (it may allocate): run fn on the GUI thread after
  // delay_ms; callables due at the same moment run in the order posted.
  virtual void post(int delay_ms, std::function<void()> fn) = 0;
  // Any thread, allocation-free: make the GUI thread call the wake handler soon.
  virtual void wake() noexcept = 0;
  // GUI thread: the handler that wake() triggers (the hub drains its tick ring there).
  void set_wake_handler(std::function<void()> handler) { wake_handler_ = std::move(handler); }

 protected:
  void run_wake_handler() {
    if (wake_handler_) wake_handler_();
  }

 private:
  std::function<void()> wake_handler_;
};

// A dispatcher with its own timer queue, run by whoever owns the "GUI thread": the headless
// program's main loop and the tests.
class QueueDispatcher : public Dispatcher {
 public:
  using Clock = std::chrono::steady_clock;

  void post(int delay_ms, std::function<void()> fn) override;
  void wake() noexcept override;

  // Owner thread: run every callable due by now (and the wake handler when woken); returns
  // how many ran. Callables posted while running wait for the next call.
  std::size_t run_due();
  // Owner thread: keep running due callables until `until` or quit(), sleeping in between.
  void run_until(Clock::time_point until);
  // Any thread: make run_until return.
  void quit();
  std::size_t pending() const;

 private:
  struct Entry {
    Clock::time_point due;
    unsigned long seq;
    std::function<void()> fn;
  };
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  unsigned long next_seq_ = 0;
  std::atomic<bool> woken_{false};
  bool quit_ = false;
};

// Single-producer single-consumer ring of fixed size: the transport thread pushes, the GUI
// thread pops. Neither side allocates or blocks; a push into a full ring is dropped.
template <class T, std::size_t N>
class SpscRing {
  static_assert((N & (N - 1)) == 0, "N must be a power of two");

 public:
  bool push(const T& v) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= N) return false;
    slots_[head & (N - 1)] = v;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  bool empty() const noexcept {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }
  bool pop(T& out) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = slots_[tail & (N - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<T, N> slots_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace movra
