#include "movra/engine/transport_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "movra/rt/clock.hpp"
#include "movra/rt/realtime_thread.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr double kSpinWindow = 0.001;  // the last millisecond before a tick is spun
constexpr double kEmptyRetry = 0.010;  // wait when the pattern yields no tick
constexpr double kStopTimeout = 1.0;   // seconds stop() waits for the thread
constexpr double kPrebufferAt = 0.75;  // fraction of a cycle's ticks
constexpr int kRealtimePriority = 70;

}  // namespace

TransportEngine::TransportEngine(const RtSnapshots& metronome) : metronome_(metronome) {}

TransportEngine::~TransportEngine() {
  stop();
  if (_transport_thread.joinable()) _transport_thread.join();
}

void TransportEngine::set_tick_callback(TickCallback callback) {
  _tick_callback = std::move(callback);
}

double TransportEngine::wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double TransportEngine::wall_minus_perf() {
  // A thread preempted between its two clock reads would skew the pair by the time it lost:
  // of a few pairs, the one whose perf reads bracket the wall read most tightly counts.
  constexpr int kTries = 5;
  constexpr double kTightEnough = 2e-6;
  double offset = 0.0;
  double width = INFINITY;
  for (int i = 0; i < kTries && width > kTightEnough; ++i) {
    const double before = perf_now();
    const double wall = wall_now();
    const double after = perf_now();
    if (after - before < width) {
      width = after - before;
      offset = wall - (before + after) / 2.0;
    }
  }
  return offset;
}

double TransportEngine::wall_to_perf(double t_wall) {
  return t_wall - wall_minus_perf();
}

CycleSchedule TransportEngine::_compute_cycle_schedule(
    const ScheduleOverride* override_values) const {
  const auto sliders = metronome_._slider_values.read();
  const auto subdivs = metronome_._subdiv_values.read();
  ScheduleInputs in;
  in.cpm = metronome_._bpm_value.load(std::memory_order_relaxed);
  in.durations = sliders.get();
  in.subdivisions = subdivs.get();
  in.num_beats = metronome_.num_beats.load(std::memory_order_relaxed);
  in.speed = metronome_.playback_speed_factor.load(std::memory_order_relaxed);
  if (override_values != nullptr) {
    if (override_values->num_beats) in.num_beats = *override_values->num_beats;
    if (override_values->bpm) in.cpm = *override_values->bpm;
    if (override_values->slider_values) in.durations = &*override_values->slider_values;
    if (override_values->subdiv_values) in.subdivisions = &*override_values->subdiv_values;
  }
  return compute_cycle_schedule(in);
}

void TransportEngine::keep_alive(const CycleSchedule& s) {
  keep_alive_.collect();
  keep_alive_.keep(s.ticks);
}

void TransportEngine::start(std::optional<double> t0) {
  if (is_running()) stop();
  if (_transport_thread.joinable()) _transport_thread.join();  // a thread that outlived stop()

  CycleSchedule first = _compute_cycle_schedule();
  if (first.empty()) return;
  keep_alive(first);
  publish_candidate(first, false);
  // The thread is not running: its state is set here, and starting it publishes that.
  _schedule = first;
  _next_schedule.reset();
  forced_.reset();
  replaced_seen_ = replace_count_.load(std::memory_order_relaxed);
  _t0 = t0 ? *t0 : perf_now();
  cycle_.try_store({_t0, first.cycle_len});
  _n = 0;
  prebuffer_taken_at_.store(-1, std::memory_order_relaxed);
  {
    std::lock_guard lock(wait_mutex_);
    _stop_event = false;
    thread_done_ = false;
  }
  running_.store(true, std::memory_order_release);
  _transport_thread = std::thread([this] { loop(); });
}

void TransportEngine::publish_candidate(const CycleSchedule& s, bool replace_now) {
  candidate_.publish(s);
  candidate_count_.fetch_add(1, std::memory_order_release);
  if (replace_now) replace_count_.fetch_add(1, std::memory_order_release);
}

void TransportEngine::stop() {
  if (!is_running()) return;
  running_.store(false, std::memory_order_release);
  std::unique_lock lock(wait_mutex_);
  _stop_event = true;
  wake_.notify_all();
  const bool ended = wake_.wait_for(lock, std::chrono::duration<double>(kStopTimeout),
                                    [this] { return thread_done_; });
  lock.unlock();
  // A thread that did not end in time ends at its next check without firing; start() and the
  // destructor join it.
  if (ended && _transport_thread.joinable()) _transport_thread.join();
  // Nothing reads the candidate now: what it held is freed here, on this thread.
  candidate_.publish({});
  candidate_.collect();
  keep_alive({});
}

bool TransportEngine::thread_alive() const {
  std::lock_guard lock(wait_mutex_);
  return !thread_done_;
}

double TransportEngine::cycle_len() const {
  return cycle_.read().second;
}

bool TransportEngine::update_schedule_if_changed() {
  if (!is_running()) return false;
  CycleSchedule fresh = _compute_cycle_schedule();
  keep_alive(fresh);
  const bool changed = schedule_changed(*candidate_.read(), fresh);
  publish_candidate(fresh, changed);
  return changed;
}

CycleSchedule TransportEngine::prepare_forced_schedule(const ScheduleOverride& override_values) {
  CycleSchedule forced = _compute_cycle_schedule(&override_values);
  if (forced.empty()) return {};
  keep_alive(forced);
  return forced;
}

bool TransportEngine::force_rebuild_schedule_now(const CycleSchedule& schedule) {
  if (!is_running() || schedule.empty()) return false;
  // The replaced schedules stay on the keep-alive list: dropping them here frees nothing.
  _schedule = schedule;
  forced_ = schedule;
  forced_at_ = candidate_count_.load(std::memory_order_acquire);
  _next_schedule.reset();
  return true;
}

double TransportEngine::get_next_one_wall(double /*bpm*/, double safety) const {
  const auto [t0, len] = cycle_.read();
  const double now = perf_now();
  if (len > 0.0) {
    const double elapsed = now - t0;
    const double phase = elapsed - std::floor(elapsed / len) * len;
    double rem = len - phase;
    if (rem < safety) rem += len;
    return now + rem + wall_minus_perf();
  }
  return now + std::max(safety, 0.3) + wall_minus_perf();
}

CycleSchedule TransportEngine::newest() const {
  if (forced_ && candidate_count_.load(std::memory_order_acquire) == forced_at_) return *forced_;
  return *candidate_.read();
}

CycleSchedule TransportEngine::take_next() {
  if (_next_schedule) {
    CycleSchedule next = std::move(*_next_schedule);
    _next_schedule.reset();
    return next;
  }
  return newest();
}

void TransportEngine::set_hand_over_ahead(double seconds) {
  ahead_.store(std::max(0.0, seconds), std::memory_order_relaxed);
}

bool TransportEngine::wait_until(double target, bool spin) {
  if (!spin) {
    std::unique_lock lock(wait_mutex_);
    return !wake_.wait_until(lock, perf_to_steady(target), [this] { return _stop_event; }) &&
           running_.load(std::memory_order_acquire);
  }
  if (target - perf_now() > kSpinWindow) {
    std::unique_lock lock(wait_mutex_);
    if (wake_.wait_until(lock, perf_to_steady(target - kSpinWindow),
                         [this] { return _stop_event; })) {
      return false;
    }
  }
  while (perf_now() < target) {
    if (!running_.load(std::memory_order_relaxed)) return false;
    cpu_relax();
  }
  return running_.load(std::memory_order_acquire);
}

void TransportEngine::loop() {
  tune_realtime_thread("TransportEngine", kRealtimePriority);
  // Without a lead when the run starts, each tick is spun to its moment all run long.
  const bool spin = ahead_.load(std::memory_order_relaxed) == 0.0;
  try {
    bool resumed_from_empty = false;
    while (running_.load(std::memory_order_acquire)) {
      // A schedule the GUI adopted at once (it changed by more than 1 ms) plays from here.
      if (const std::uint64_t replaced = replace_count_.load(std::memory_order_acquire);
          replaced != replaced_seen_) {
        replaced_seen_ = replaced;
        _schedule = newest();
      }
      if (_schedule.empty()) {
        _schedule = take_next();
        _n = 0;
      } else if (_n >= _schedule.size()) {
        const double ended_len = _schedule.cycle_len;
        _schedule = take_next();
        _t0 += ended_len;
        _n = 0;
      }
      // The pattern came back after having no beats: its first cycle starts now, not at the
      // old cycle start (which would fire a burst of long-overdue ticks).
      if (resumed_from_empty && !_schedule.empty()) {
        _t0 = perf_now();
        _n = 0;
      }
      const CycleSchedule current = _schedule;
      const double t0 = _t0;
      cycle_.try_store({t0, current.cycle_len});
      if (current.empty()) {
        resumed_from_empty = true;
        if (!wait_until(perf_now() + kEmptyRetry, false)) break;
        continue;
      }
      resumed_from_empty = false;
      if (_n >= current.size()) continue;  // the cycle ends at the top of the loop

      const Tick tick = (*current.ticks)[_n];
      // Handed over ahead of its moment, the tick's paths place it themselves and a plain
      // sleep is precise enough; at its moment, the last millisecond is spun.
      const double ahead = spin ? 0.0 : ahead_.load(std::memory_order_relaxed);
      if (!wait_until(t0 + tick.t_rel - ahead, spin)) break;
      if (_tick_callback && running_.load(std::memory_order_acquire)) {
        try {
          _tick_callback(tick.beat_idx, tick.sub_idx,
                         TimingInfo{t0, current.cycle_len, current.num_beats, _n, current.ticks});
        } catch (...) {
          // The callback reports its own failures; one bad tick must not end the transport.
        }
      }
      ++_n;

      const auto prebuffer_index =
          static_cast<std::size_t>(static_cast<double>(current.size()) * kPrebufferAt);
      if (_n >= prebuffer_index && !_next_schedule) {
        _next_schedule = newest();
        prebuffer_taken_at_.store(static_cast<long>(_n), std::memory_order_relaxed);
      }
    }
  } catch (const std::exception& e) {
    log_error("TransportEngine", "Transport loop failed", &e);
  } catch (...) {
    log_error("TransportEngine", "Transport loop failed");
  }
  std::lock_guard lock(wait_mutex_);
  thread_done_ = true;
  wake_.notify_all();
}

}  // namespace movra
