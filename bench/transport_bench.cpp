// Transport benchmark: runs the engine on two patterns and prints how late each tick fired
// (p50/p99/max in microseconds), ticks fired against ticks expected, and CPU seconds used per
// second of playing. Usage: transport_bench [seconds per pattern, default 20]

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "movra/engine/transport_engine.hpp"

namespace {

using movra::TransportEngine;

struct Pattern {
  const char* name;
  double cpm;
  int beats;
  int subdivisions;
};

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(
      std::clamp(p * static_cast<double>(v.size() - 1), 0.0, static_cast<double>(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void run(const Pattern& p, double seconds) {
  movra::RtSnapshots rt;
  rt._bpm_value = p.cpm;
  rt.num_beats = p.beats;
  rt._slider_values.publish(
      std::vector<double>(static_cast<std::size_t>(p.beats), 100.0 / p.beats));
  rt._subdiv_values.publish(std::vector<int>(static_cast<std::size_t>(p.beats), p.subdivisions));

  TransportEngine engine(rt);
  const double ticks_per_second = p.beats * p.subdivisions * p.cpm / 60.0;
  std::vector<double> lateness_us;
  lateness_us.reserve(static_cast<std::size_t>(ticks_per_second * seconds * 1.5) + 64);
  engine.set_tick_callback([&](int, int, const movra::TimingInfo& t) {
    const double target = t.t0 + (*t.schedule)[t.n].t_rel;
    if (lateness_us.size() < lateness_us.capacity()) {
      lateness_us.push_back((TransportEngine::perf_now() - target) * 1e6);
    }
  });

  const double cpu_before = process_cpu_seconds();
  const double t0 = TransportEngine::perf_now() + 0.05;
  engine.start(t0);
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(t0 + seconds))));
  const double played = TransportEngine::perf_now() - t0;
  engine.stop();
  const double cpu = process_cpu_seconds() - cpu_before;

  // Every target up to the end of the run that a perfect clock would have fired.
  const auto cycle = engine._compute_cycle_schedule();
  const double whole_cycles = std::floor(played / cycle.cycle_len);
  std::size_t expected = static_cast<std::size_t>(whole_cycles) * cycle.size();
  for (const auto& tick : *cycle.ticks) {
    if (whole_cycles * cycle.cycle_len + tick.t_rel <= played) ++expected;
  }

  std::printf(
      "%-34s ticks %zu/%zu  lateness us p50 %.1f  p99 %.1f  max %.1f  cpu %.2f%% of a core\n",
      p.name, lateness_us.size(), expected, percentile(lateness_us, 0.5),
      percentile(lateness_us, 0.99), percentile(lateness_us, 1.0), 100.0 * cpu / played);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  std::printf("transport engine, %.0f s per pattern\n", seconds);
  run({"(a) 3 beats at 40 CPM", 40, 3, 1}, seconds);
  run({"(b) 8 beats x 8 subdivisions, 200", 200, 8, 8}, seconds);
  return 0;
}
