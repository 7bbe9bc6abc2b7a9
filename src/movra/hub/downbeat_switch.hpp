#pragma once
// Changes of the set-up that take effect on a downbeat: the GUI thread prepares the new cycle's
// schedule (engine.prepare_forced_schedule) and stages it, with the cycle it belongs to or
// "the next downbeat"; the transport thread takes it at that downbeat and the engine plays it
// from there (only pointers are copied); the GUI thread's next poll then runs the change's own
// part (the tempo shown, a preset applied). One change is staged at a time: a new one replaces
// one not yet taken.
//
// The transport counts the cycles begun since its start; the GUI reads the count to stage
// changes for later cycles.

#include <atomic>
#include <cstdint>
#include <functional>

#include "movra/engine/schedule.hpp"
#include "movra/rt/rt_shared.hpp"

namespace movra {

class TransportEngine;

class DownbeatSwitch {
 public:
  static constexpr long kNextDownbeat = -1;

  explicit DownbeatSwitch(TransportEngine& engine) : engine_(engine) {}
  DownbeatSwitch(const DownbeatSwitch&) = delete;
  DownbeatSwitch& operator=(const DownbeatSwitch&) = delete;

  // --- GUI thread
  // Stages schedule for the downbeat that begins cycle at_cycle (a cycle already begun, or
  // kNextDownbeat: the next one); on_taken runs on the GUI thread's poll after the transport
  // took it. Returns the change's id.
  std::uint64_t stage(CycleSchedule schedule, long at_cycle, std::function<void()> on_taken);
  // Drops a change not yet taken.
  void cancel();
  // True while the change id is staged and not yet taken.
  bool pending(std::uint64_t id) const;
  // True when no change waits to be taken.
  bool idle() const;
  // Runs the GUI half of a change the transport took; called by the hub's poll.
  void gui_poll();
  // False between the transport taking a change and gui_poll having run its GUI half: the
  // pattern's own schedule must not replace the staged one meanwhile.
  bool caught_up() const;
  // Cycles begun since the transport started, less one: the cycle under way (-1 before the
  // first downbeat).
  long cycle() const { return cycle_.load(std::memory_order_acquire); }
  // Before a start (engine stopped): the count from the top.
  void on_transport_start();
  // After a stop: a change the transport did not take any more takes effect at once.
  void on_transport_stop();
  // Changes the transport took later than the cycle they were staged for.
  std::uint64_t late_count() const { return late_.load(std::memory_order_relaxed); }

  // --- transport thread
  // Every tick that sounds: at a downbeat, counts the cycle and takes a change due there;
  // returns the schedule the engine switched to (valid until the next call), else null.
  const CycleSchedule* on_tick(int beat, int sub) noexcept;

 private:
  struct Stage {
    CycleSchedule schedule;
    long at_cycle = kNextDownbeat;
    std::uint64_t id = 0;  // 0: nothing staged
  };

  // A change's GUI half (none: nothing to do); a failure is logged.
  void run_gui_half(const std::function<void()>& run);

  TransportEngine& engine_;
  RtShared<Stage> stage_;
  // GUI only
  std::uint64_t next_id_ = 0;
  std::uint64_t applied_ = 0;
  std::function<void()> on_taken_;
  std::uint64_t on_taken_id_ = 0;
  std::uint64_t late_seen_ = 0;
  // Transport writes, GUI reads.
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<long> cycle_{-1};
  std::atomic<std::uint64_t> late_{0};
  // Transport only: the schedule switched to, kept until the next switch.
  CycleSchedule adopted_;
};

}  // namespace movra
