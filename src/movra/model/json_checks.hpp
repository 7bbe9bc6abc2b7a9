#pragma once
// Checks for values read from JSON that anyone may have written: a number is taken as a real
// and checked against its range before it becomes a whole number, a list is bounded in length.

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace movra::json_checks {

// A whole number within lo..hi.
inline bool whole_in(const nlohmann::json& v, int lo, int hi, int& out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return false;
  out = static_cast<int>(d);
  return true;
}

// A real number within lo..hi.
inline bool real_in(const nlohmann::json& v, double lo, double hi, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out) && out >= lo && out <= hi;
}

// An array of at most max_size items, each accepted by read(item, value).
template <class T, class Read>
bool list_of(const nlohmann::json& v, std::size_t max_size, Read read, std::vector<T>& out) {
  if (!v.is_array() || v.size() > max_size) return false;
  out.clear();
  for (const auto& item : v) {
    T value{};
    if (!read(item, value)) return false;
    out.push_back(value);
  }
  return true;
}

}  // namespace movra::json_checks
