/*
 * Passes a prepared schedule to the transport's tick, which adopts it on a downbeat, and then runs
 * the matching follow-up on the GUI side. stage publishes the schedule under a fresh id, on_tick
 * stores that id in taken_ when it acts on it, and gui_poll compares taken_ with applied_ to
 * notice the change. Id 0 stands for nothing staged.
 */
#include "movra/hub/downbeat_switch.hpp"

#include <exception>
#include <utility>

#include "movra/engine/transport_engine.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {
constexpr const char* kComponent = "DownbeatSwitch";
}

// Only one change can wait: staging again replaces both the published stage and its callback.
std::uint64_t DownbeatSwitch::stage(CycleSchedule schedule, long at_cycle,
                                    std::function<void()> on_taken) {
  const std::uint64_t id = ++next_id_;
  on_taken_ = std::move(on_taken);
  on_taken_id_ = id;
  stage_.publish(Stage{std::move(schedule), at_cycle, id});
  return id;
}

void DownbeatSwitch::cancel() {
  on_taken_ = nullptr;
  on_taken_id_ = 0;
  stage_.publish(Stage{});
}

bool DownbeatSwitch::pending(std::uint64_t id) const {
  return id != 0 && stage_.read()->id == id && taken_.load(std::memory_order_acquire) != id;
}

bool DownbeatSwitch::idle() const {
  const std::uint64_t id = stage_.read()->id;
  return id == 0 || taken_.load(std::memory_order_acquire) == id;
}

// Unlike idle, this is also true while a stage still waits for its downbeat; it asks only whether
// gui_poll has handled the last one taken.
bool DownbeatSwitch::caught_up() const {
  return taken_.load(std::memory_order_acquire) == applied_;
}

void DownbeatSwitch::run_gui_half(const std::function<void()>& run) {
  if (!run) return;
  try {
    run();
  } catch (const std::exception& e) {
    log_error(kComponent, "A change of set-up failed", &e);
  }
}

void DownbeatSwitch::gui_poll() {
  const std::uint64_t taken = taken_.load(std::memory_order_acquire);
  if (taken != applied_) {
    // The id check keeps a callback staged as 6 from running when 5 was taken. The exchange
    // empties on_taken_ first, so a callback that stages another change does not lose the new one.
    if (taken == on_taken_id_) run_gui_half(std::exchange(on_taken_, nullptr));
    applied_ = taken;
  }
  if (const std::uint64_t late = late_count(); late != late_seen_) {
    late_seen_ = late;
    log_warning(kComponent, "A change came too late for its downbeat: it took the next one");
  }
  stage_.collect();
}

void DownbeatSwitch::on_transport_stop() {
  gui_poll();  // a change taken just before the stop
  // No downbeat will come for a waiting change, so its callback is run now; it must be moved out
  // before cancel clears it.
  std::function<void()> pending = idle() ? nullptr : std::exchange(on_taken_, nullptr);
  cancel();
  run_gui_half(pending);
}

void DownbeatSwitch::on_transport_start() {
  on_transport_stop();
  // on_tick adds 1 before comparing, so the first downbeat is cycle 0.
  cycle_.store(-1, std::memory_order_release);
  applied_ = taken_.load(std::memory_order_acquire);
}

const CycleSchedule* DownbeatSwitch::on_tick(int beat, int sub) noexcept {
  if (beat != 0 || sub != 0) return nullptr;
  const long cycle = cycle_.load(std::memory_order_relaxed) + 1;
  cycle_.store(cycle, std::memory_order_release);
  const auto stage = stage_.read();
  if (stage->id == 0 || stage->id == taken_.load(std::memory_order_relaxed)) return nullptr;
  if (stage->at_cycle != kNextDownbeat && stage->at_cycle > cycle) return nullptr;
  // With at_cycle 4, cycle 3 returns above and waits, cycle 4 switches on time, and cycle 5
  // switches but counts as late.
  if (stage->at_cycle != kNextDownbeat && stage->at_cycle < cycle) {
    late_.fetch_add(1, std::memory_order_relaxed);
  }
  const bool switched = engine_.force_rebuild_schedule_now(stage->schedule);
  taken_.store(stage->id, std::memory_order_release);
  if (!switched) return nullptr;
  // The copy keeps the returned pointer valid after the stage is replaced, until the next switch
  // overwrites it.
  adopted_ = stage->schedule;
  return &adopted_;
}

}  // namespace movra
