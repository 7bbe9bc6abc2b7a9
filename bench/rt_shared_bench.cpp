// The snapshot publisher against std::atomic<std::shared_ptr>: the time of one read by a reader
// thread while a writer publishes a new value every `period` µs (0: back to back), and how
// often a read took longer than 10 µs (a reader held up by the writer). The transport thread
// reads four or five snapshots a tick; a read must never wait for the GUI thread.
//
// Usage: rt_shared_bench [seconds per run, default 2]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "movra/rt/clock.hpp"
#include "movra/rt/rt_shared.hpp"

namespace {

using Value = std::vector<int>;

struct Publisher {
  movra::RtShared<Value> shared{Value(64, 0)};
  std::shared_ptr<const Value> read() const { return shared.read(); }
  void publish(int generation) { shared.publish(Value(64, generation)); }
};

struct AtomicSharedPtr {
  std::atomic<std::shared_ptr<const Value>> shared{std::make_shared<const Value>(64, 0)};
  std::shared_ptr<const Value> read() const { return shared.load(std::memory_order_acquire); }
  void publish(int generation) {
    shared.store(std::make_shared<const Value>(64, generation), std::memory_order_release);
  }
};

template <class Slot>
void run(const char* name, double seconds, int period_us) {
  Slot slot;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int generation = 1; !done.load(std::memory_order_relaxed); ++generation) {
      slot.publish(generation);
      if (period_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(period_us));
    }
  });
  std::vector<double> ns;
  ns.reserve(1 << 22);
  long slow = 0;
  const double end = movra::perf_now() + seconds;
  long sum = 0;
  while (ns.size() < ns.capacity()) {
    const double before = movra::perf_now();
    const auto value = slot.read();
    const double after = movra::perf_now();
    sum += value->front();
    ns.push_back((after - before) * 1e9);
    if (after - before > 10e-6) ++slow;
    if (after > end) break;
  }
  done = true;
  writer.join();
  using movra::bench::percentile;
  std::printf(
      "%-26s writer every %5d us  reads %8zu  ns p50 %6.0f  p99 %6.0f  p99.99 %8.0f  "
      "max %9.0f  over 10 us %ld%s\n",
      name, period_us, ns.size(), percentile(ns, 0.5), percentile(ns, 0.99), percentile(ns, 0.9999),
      percentile(ns, 1.0), slow, sum < 0 ? "!" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  for (const int period_us : {1000, 0}) {
    run<Publisher>("RtShared", seconds, period_us);
    run<AtomicSharedPtr>("atomic<shared_ptr>", seconds, period_us);
  }
  return 0;
}
