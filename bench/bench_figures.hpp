#pragma once
// Small figures the benchmarks print.

#include <vector>

namespace movra::bench {

// The p-th fraction (0..1) of v by rank, the lowest value for 0 and the highest for 1; 0 for
// an empty v.
double percentile(std::vector<double> v, double p);

// One line of figures: "  what  n N  min  p50  p99  max ms" of durations in seconds.
void print_ms(const char* what, const std::vector<double>& seconds);

// CPU seconds (user and system) that this process has used so far, all its threads together.
double process_cpu_seconds();

}  // namespace movra::bench
