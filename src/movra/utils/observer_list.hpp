#pragma once
// A small list of callbacks that views subscribe to, so the hub never needs to know them.
// One thread (the GUI thread) adds, removes and notifies.

#include <functional>
#include <map>
#include <utility>

namespace movra {

template <class... Args>
class ObserverList {
 public:
  using Observer = std::function<void(Args...)>;

  // Returns the id for remove().
  int add(Observer observer) {
    observers_.emplace(next_id_, std::move(observer));
    return next_id_++;
  }
  void remove(int id) { observers_.erase(id); }
  // Calls every observer; one may remove itself or another meanwhile.
  void notify(Args... args) const {
    const auto copy = observers_;
    for (const auto& [id, observer] : copy) observer(args...);
  }

 private:
  std::map<int, Observer> observers_;
  int next_id_ = 0;
};

}  // namespace movra
