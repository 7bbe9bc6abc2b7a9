/*
 * Rounds a number by printing it with snprintf, then either reads the text back as a double or
 * trims its trailing zeros.
 */
#include "movra/model/bar_counter/number_format.hpp"

#include <cstdio>
#include <cstdlib>

namespace movra {

namespace {

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

double round_decimals(double v, int decimals) {
  return std::strtod(fixed(v, decimals).c_str(), nullptr);
}

std::string format_rounded(double v, int decimals) {
  std::string text = fixed(v, decimals < 1 ? 1 : decimals);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;  // inf or nan
  // The digit at point + 1 always stays: "0.50" becomes "0.5", "42.00" becomes "42.0".
  std::size_t end = text.size();
  while (end > point + 2 && text[end - 1] == '0') --end;
  text.resize(end);
  return text;
}

}  // namespace movra
