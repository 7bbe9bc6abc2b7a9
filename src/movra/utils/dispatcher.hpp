#pragma once
// The one seam back to the GUI thread.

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

}  // namespace movra
