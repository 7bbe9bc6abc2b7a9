#pragma once
// The program's clock. Perf time is seconds on the monotonic clock (std::chrono::steady_clock,
// CLOCK_MONOTONIC here), which every thread and every process on this computer shares: tick
// moments, sample stamps, MIDI send times and sync datagrams all use it. Both calls are
// allocation-free and lock-free, safe on every real-time thread.

#include <chrono>

namespace movra {

using SteadyClock = std::chrono::steady_clock;

// Perf time now, in seconds.
inline double perf_now() noexcept {
  return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// The steady-clock time point of a perf time (seconds), for timed waits.
inline SteadyClock::time_point perf_to_steady(double perf_seconds) noexcept {
  return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(perf_seconds)));
}

}  // namespace movra
