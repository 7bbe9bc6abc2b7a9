#pragma once
// A value published whole by one writer thread and read by any thread, the real-time ones
// included.
//
// The writer replaces the value by a pointer swap; a reader holds either the old or the new
// value, never a half-built one. Reading is wait-free and allocation-free: a reader counts
// itself in, loads the pointer, copies the shared pointer behind it (an atomic increment) and
// counts itself out. (std::atomic<std::shared_ptr> is no help here: this standard library
// guards it with a spin lock that a preempted writer holds.)
//
// Replaced values go on a retire list, so that no reader ever drops the last reference (and so
// never frees memory). The writer frees them in collect() once it has seen no reader between
// count-in and count-out since they were replaced (no reader can still be about to copy them),
// no reader holds a copy, and the policy CanFree agrees.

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

  explicit RtShared(T initial = T{})
      : current_(new Node{std::make_shared<const T>(std::move(initial))}) {}
  ~RtShared() { delete current_.load(std::memory_order_acquire); }
  RtShared(const RtShared&) = delete;
  RtShared& operator=(const RtShared&) = delete;

  // Any thread: the current value, never null. Wait-free and allocation-free.
  Ptr read() const {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    Ptr value = current_.load(std::memory_order_seq_cst)->value;
    readers_.fetch_sub(1, std::memory_order_release);
    return value;
  }

  // Writer thread: publish a new whole value; the old one is freed by a later collect().
  void publish(T value) { publish_ptr(std::make_shared<const T>(std::move(value))); }
  void publish_ptr(Ptr value) {
    collect();
    auto fresh = std::make_unique<Node>(Node{std::move(value)});
    retired_.reserve(retired_.size() + 1);
    Node* old = current_.exchange(fresh.release(), std::memory_order_seq_cst);
    retired_.push_back({std::unique_ptr<Node>(old), false});
  }

  // Writer thread: free replaced values that no reader holds or can still take.
  void collect() {
    if (retired_.empty()) return;
    if (readers_.load(std::memory_order_seq_cst) == 0) {
      for (Retired& r : retired_) r.unreachable = true;
    }
    std::erase_if(retired_, [](const Retired& r) {
      return r.unreachable && r.node->value.use_count() == 1 && CanFree{}(*r.node->value);
    });
  }

 private:
  struct Node {
    Ptr value;
  };
  struct Retired {
    std::unique_ptr<Node> node;
    bool unreachable;  // replaced before a moment when no reader was counted in
  };

  std::atomic<Node*> current_;
  mutable std::atomic<int> readers_{0};
  std::vector<Retired> retired_;
};

}  // namespace movra
