/*
 * Keeps pending note-offs in a heap with the earliest on top and lets one thread fire them when
 * due. mutex_ guards the heap and both flags; run gives it up around fire_ and chore_, so a slow
 * one does not block schedule. After each wake-up run looks at everything afresh, in the order
 * stop, chore, due entry.
 */
#include "movra/midi/note_off_scheduler.hpp"

#include <algorithm>
#include <utility>

namespace movra {
namespace {

// Heap order: the earliest due entry on top.
bool later(const NoteOffScheduler::Entry& a, const NoteOffScheduler::Entry& b) {
  return a.due > b.due;
}

}  // namespace

NoteOffScheduler::NoteOffScheduler(std::size_t capacity, FireFn fire, ChoreFn chore)
    : capacity_(capacity), fire_(std::move(fire)), chore_(std::move(chore)) {
  heap_.reserve(capacity_);
  thread_ = std::thread([this] { run(); });
}

NoteOffScheduler::~NoteOffScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool NoteOffScheduler::schedule(const Entry& entry) {
  bool earliest = false;
  {
    std::lock_guard lock(mutex_);
    if (heap_.size() >= capacity_) return false;
    heap_.push_back(entry);
    std::push_heap(heap_.begin(), heap_.end(), later);
    // True when the new entry is on top or ties with the top: the thread may be sleeping until a
    // later moment and must reckon again.
    earliest = !(heap_.front().due < entry.due);
  }
  if (earliest) wake_.notify_one();
  return true;
}

void NoteOffScheduler::request_chore() {
  {
    std::lock_guard lock(mutex_);
    chore_requested_ = true;
  }
  wake_.notify_one();
}

void NoteOffScheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (chore_requested_) {
      chore_requested_ = false;
      lock.unlock();
      try {
        chore_();
      } catch (...) {
      }
      lock.lock();
      continue;
    }
    if (heap_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = heap_.front().due;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const Entry entry = heap_.back();
    heap_.pop_back();
    lock.unlock();
    try {
      fire_(entry);
    } catch (...) {
    }
    lock.lock();
  }
}

}  // namespace movra
