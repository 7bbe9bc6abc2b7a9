#pragma once
// The program's clock: turns the real-time snapshots into one cycle's schedule and runs the
// "TransportEngine" thread that waits for each tick (sleep to 1 ms before it, then spin) and
// hands it to the tick callback.
//
// Schedules are computed on the calling thread of start(), update_schedule_if_changed() and
// prepare_forced_schedule() (the GUI thread); the transport thread adopts the newest of them at
// the pre-buffer point and at cycle ends, and a prepared one at a forced switch, so it never
// allocates or frees a schedule: each stays on the keep-alive list until no thread uses it, and
// is freed there. The GUI publishes its schedules through an RtShared and reads the cycle's
// start and length through a TrySlot: the transport thread takes no lock that the GUI holds.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "movra/engine/schedule.hpp"
#include "movra/model/rt_snapshots.hpp"
#include "movra/rt/keep_alive.hpp"
#include "movra/rt/rt_shared.hpp"
#include "movra/rt/try_slot.hpp"

namespace movra {

// Handed to the tick callback with every tick; valid for the duration of the call.
struct TimingInfo {
  double t0;                    // start of the current cycle, perf time
  double cycle_len;             // seconds
  int num_beats;                // beats in the cycle
  std::size_t n;                // index of this tick in the schedule
  const SchedulePtr& schedule;  // the current schedule (may be kept)
};

// Called on the transport thread; must not throw and should return quickly.
using TickCallback = std::function<void(int beat_index, int sub_index, const TimingInfo& timing)>;

class TransportEngine {
 public:
  explicit TransportEngine(const RtSnapshots& metronome);
  ~TransportEngine();
  TransportEngine(const TransportEngine&) = delete;
  TransportEngine& operator=(const TransportEngine&) = delete;

  // GUI thread, engine stopped.
  void set_tick_callback(TickCallback callback);
  // GUI thread: hand each tick to the callback this many seconds before its moment (its paths
  // then place it at the moment themselves) instead of spinning to the moment. 0, the start
  // value, fires each tick at its moment; while running, a lead taken from or back to 0 applies
  // from the next start, and another lead from the next tick on.
  void set_hand_over_ahead(double seconds);
  double hand_over_ahead() const { return ahead_.load(std::memory_order_relaxed); }
  // GUI thread: play with the first cycle beginning at perf time t0 (now when absent). With no
  // beats the engine stays stopped.
  void start(std::optional<double> t0 = std::nullopt);
  // GUI thread: stop and wait up to 1.0 s for the thread; no tick fires after it returns.
  void stop();
  // GUI thread: adopt a fresh schedule when it differs by more than 1 ms; true when adopted.
  bool update_schedule_if_changed();
  // GUI thread, in any state: the schedule of override_values (its beat count included) for a
  // later forced switch, kept alive here until no thread holds it; empty when it has no tick.
  CycleSchedule prepare_forced_schedule(const ScheduleOverride& override_values);
  // Transport thread (from the tick callback): schedule, made by prepare_forced_schedule(),
  // becomes the current one from the next tick on, and the pre-buffer is dropped. Only copies
  // pointers: no allocation, no free. False when not running or schedule is empty.
  bool force_rebuild_schedule_now(const CycleSchedule& schedule);
  // Any thread: the schedule of one cycle from the snapshots, with overrides.
  CycleSchedule _compute_cycle_schedule(const ScheduleOverride* override_values = nullptr) const;
  // Any thread: wall time of this instance's next downbeat at least `safety` s ahead.
  double get_next_one_wall(double bpm, double safety = 0.25) const;

  bool is_running() const { return running_.load(std::memory_order_acquire); }
  bool thread_alive() const;
  double cycle_len() const;
  // The tick index after which the last pre-buffer was taken (-1 before any).
  long prebuffer_taken_at() const { return prebuffer_taken_at_.load(std::memory_order_relaxed); }

  // Wall time: seconds since the Unix epoch (perf time: rt/clock.hpp).
  static double wall_now();
  static double wall_to_perf(double t_wall);
  // Wall time less perf time now, from the tightest of a few back-to-back clock reads.
  static double wall_minus_perf();

 private:
  void loop();
  // Sleeps until perf time target, spinning its last millisecond when asked; false when
  // stopped while waiting.
  bool wait_until(double target, bool spin);
  // Transport thread: the schedule for the next cycle (the pre-buffer, else the newest).
  CycleSchedule take_next();
  // Transport thread: the newest schedule: a forced one until the GUI publishes again.
  CycleSchedule newest() const;
  void keep_alive(const CycleSchedule& s);
  // GUI thread: the schedule the transport takes next; replace_now: also from the next tick on.
  void publish_candidate(const CycleSchedule& s, bool replace_now);

  const RtSnapshots& metronome_;
  TickCallback _tick_callback;

  std::atomic<bool> running_{false};
  std::atomic<double> ahead_{0.0};
  // The transport thread's own (set by start() before the thread runs).
  double _t0 = 0.0;
  std::size_t _n = 0;
  CycleSchedule _schedule;
  std::optional<CycleSchedule> _next_schedule;  // the pre-buffer
  std::optional<CycleSchedule> forced_;         // the last forced switch's, until the GUI's next
  std::uint64_t forced_at_ = 0;                 // candidate_count_ when it was forced
  std::uint64_t replaced_seen_ = 0;

  // GUI thread writes, transport reads.
  RtShared<CycleSchedule> candidate_;              // newest schedule computed off the RT thread
  std::atomic<std::uint64_t> candidate_count_{0};  // schedules published
  std::atomic<std::uint64_t> replace_count_{0};    // of them, to be taken from the next tick on
  // Transport writes, others read: the cycle's start (perf time) and length.
  TrySlot<std::pair<double, double>> cycle_;

  KeepAlive<Schedule> keep_alive_;  // GUI thread: every schedule built there, until unused

  std::thread _transport_thread;
  mutable std::mutex wait_mutex_;
  std::condition_variable wake_;
  bool _stop_event = false;  // under wait_mutex_
  bool thread_done_ = true;  // under wait_mutex_
  std::atomic<long> prebuffer_taken_at_{-1};
};

}  // namespace movra
