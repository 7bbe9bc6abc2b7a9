/*
 * Picks figures by rank from lists of durations, prints them in milliseconds, and reads the
 * process's CPU time from getrusage.
 */
#include "bench_figures.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace movra::bench {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  // The rank is cut down to a whole index: for 10 values, p = 0.99 gives 8.91, so index 8, the
  // second highest.
  const auto k = static_cast<std::size_t>(
      std::clamp(p * static_cast<double>(v.size() - 1), 0.0, static_cast<double>(v.size() - 1)));
  // Partly reorders v, which is the caller's list copied by value, so the caller's order stays.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void print_ms(const char* what, const std::vector<double>& seconds) {
  std::vector<double> ms;
  for (const double s : seconds) ms.push_back(s * 1000.0);
  std::printf("  %-38s n %5zu  min %6.2f  p50 %6.2f  p99 %6.2f  max %6.2f ms\n", what, ms.size(),
              percentile(ms, 0.0), percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // The microsecond parts may add up to over a second: 1 s + 2 s and 600000 + 700000 us give 4.3.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace movra::bench
