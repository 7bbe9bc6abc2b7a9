// Transport benchmark, per pattern:
//   - the engine alone, firing each tick at its moment (spinning the last millisecond) and
//     handing it over 30 ms ahead as the program does (a plain sleep): how late each hand-over
//     was (p50/p99/max in microseconds), ticks fired against ticks expected, CPU per second;
//   - the whole tick path of the program (hub, clicks placed through SDL's dummy sound driver,
//     MIDI notes through the timed sender, with no MIDI port open and with one open on a JACK
//     dummy server when jackd is found): CPU of the whole process per second of playing.
// Usage: transport_bench [seconds per pattern, default 20]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "movra/engine/transport_engine.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/rt/clock.hpp"
#include "private_jack.hpp"

namespace {

using movra::perf_now;
using movra::TransportEngine;
using movra::bench::percentile;
using movra::bench::process_cpu_seconds;

struct Pattern {
  const char* name;
  double cpm;
  int beats;
  int subdivisions;
};

void run(const Pattern& p, double seconds, double ahead) {
  movra::RtSnapshots rt;
  rt._bpm_value = p.cpm;
  rt.num_beats = p.beats;
  rt._slider_values.publish(
      std::vector<double>(static_cast<std::size_t>(p.beats), 100.0 / p.beats));
  rt._subdiv_values.publish(std::vector<int>(static_cast<std::size_t>(p.beats), p.subdivisions));

  TransportEngine engine(rt);
  engine.set_hand_over_ahead(ahead);
  const double ticks_per_second = p.beats * p.subdivisions * p.cpm / 60.0;
  std::vector<double> lateness_us;
  lateness_us.reserve(static_cast<std::size_t>(ticks_per_second * seconds * 1.5) + 64);
  engine.set_tick_callback([&](int, int, const movra::TimingInfo& t) {
    const double target = t.t0 + (*t.schedule)[t.n].t_rel;
    if (lateness_us.size() < lateness_us.capacity()) {
      lateness_us.push_back((perf_now() - (target - ahead)) * 1e6);
    }
  });

  const double cpu_before = process_cpu_seconds();
  const double t0 = perf_now() + 0.05;
  engine.start(t0);
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(t0 + seconds))));
  const double played = perf_now() - t0;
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
      "%-36s %-9s ticks %zu/%zu  lateness us p50 %.1f  p99 %.1f  max %.1f  cpu %.2f%% of a "
      "core\n",
      p.name, ahead > 0.0 ? "ahead" : "at moment", lateness_us.size(), expected,
      percentile(lateness_us, 0.5), percentile(lateness_us, 0.99), percentile(lateness_us, 1.0),
      100.0 * cpu / played);
}

// The program's hub playing the pattern for `seconds`: CPU of the whole process per second.
void run_tick_path(const Pattern& p, double seconds, const std::string& midi_port) {
  movra::QueueDispatcher dispatcher;
  movra::Metronome m(dispatcher);
  m.set_num_beats(p.beats);
  m.pattern().set_cpm(p.cpm);
  for (int i = 0; i < p.beats; ++i) m.pattern().set_subdivisions(i, p.subdivisions);
  m.update_sliders();
  dispatcher.run_until(movra::QueueDispatcher::Clock::now() + std::chrono::milliseconds(300));
  if (!midi_port.empty() && !m.midi_handler().open_midi_out_port(midi_port)) {
    std::printf("(cannot open %s)\n", midi_port.c_str());
    return;
  }
  const double cpu_before = process_cpu_seconds();
  const double start = perf_now();
  m.flags().running = true;
  m._start_transport();
  dispatcher.run_until(movra::QueueDispatcher::Clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const double played = perf_now() - start;
  const double cpu = process_cpu_seconds() - cpu_before;
  m._stop_transport();
  std::printf("%-36s tick path, %-16s cpu %.2f%% of a core\n", p.name,
              midi_port.empty() ? "no MIDI port" : "one MIDI port", 100.0 * cpu / played);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  std::printf("transport, %.0f s per pattern\n", seconds);
  const std::vector<Pattern> patterns = {{"(a) 3 beats at 40 CPM", 40, 3, 1},
                                         {"(b) 8 beats x 8 subdivisions, 200", 200, 8, 8},
                                         {"(c) 8 beats x 32 subdivisions, 200", 200, 8, 32}};
  for (const Pattern& p : patterns) {
    run(p, seconds, 0.0);
    run(p, seconds, movra::TickPath::kHandOverAhead);
  }
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  // A private JACK dummy server with a port that swallows notes, when jackd is found.
  const auto dir =
      std::filesystem::temp_directory_path() / ("movra-tbench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  movra::bench::PrivateJack jack;
  const bool have_jack = jack.start(dir, 256, false, [](const std::vector<unsigned char>&) {});
  for (const Pattern& p : patterns) {
    run_tick_path(p, seconds, "");
    if (have_jack) run_tick_path(p, seconds, movra::bench::PrivateJack::port_name());
  }
  jack.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
