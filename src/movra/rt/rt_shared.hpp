#pragma once
// A value published whole by one writer thread and read by the transport thread.
//
// The writer replaces the value by pointer; a reader holds either the old or the new value,
// never a half-built one. Replaced values are kept on a retire list so that the reader never
// drops the last reference (and so never frees memory); the writer frees them in collect()
// once no reader holds them (and the policy CanFree agrees).

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace movra {

// Default retire policy: a value no reader holds may be freed at once.
struct FreeWhenUnused {
  template <class T>
  bool operator()(const T&) const {
    return true;
  }
};

template <class T, class CanFree = FreeWhenUnused>
class RtShared {
 public:
  using Ptr = std::shared_ptr<const T>;

  explicit RtShared(T initial = T{}) : current_(std::make_shared<const T>(std::move(initial))) {}
  RtShared(const RtShared&) = delete;
  RtShared& operator=(const RtShared&) = delete;

  // Any thread: the current value, never null. Allocation-free.
  Ptr read() const { return current_.load(std::memory_order_acquire); }

  // Writer thread: publish a new whole value; the old one is freed by a later collect().
  void publish(T value) { publish_ptr(std::make_shared<const T>(std::move(value))); }
  void publish_ptr(Ptr value) {
    collect();
    retired_.push_back(current_.exchange(std::move(value), std::memory_order_acq_rel));
  }

  // Writer thread: free replaced values that no reader holds any more.
  void collect() {
    std::erase_if(retired_, [](const Ptr& p) { return p.use_count() == 1 && CanFree{}(*p); });
  }

 private:
  std::atomic<Ptr> current_;
  std::vector<Ptr> retired_;
};

}  // namespace movra
