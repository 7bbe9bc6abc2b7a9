#pragma once
// Values a real-time thread may hold copies of, kept by the thread that made them until nobody
// else holds them, so that the real-time thread never drops the last reference (and so never
// frees memory). Owner thread only.

#include <memory>
#include <utility>
#include <vector>

namespace movra {

template <class T>
class KeepAlive {
 public:
  using Ptr = std::shared_ptr<const T>;

  // Keep `value` (null: nothing) until it is unused.
  void keep(Ptr value) {
    if (value) kept_.push_back(std::move(value));
  }
  // Free the kept values nobody else holds any more.
  void collect() {
    std::erase_if(kept_, [](const Ptr& p) { return p.use_count() == 1; });
  }

 private:
  std::vector<Ptr> kept_;
};

}  // namespace movra
