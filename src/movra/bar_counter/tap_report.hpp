#pragma once
// The bar counter's text report, always in Nynorsk: a summary, the averages and every completed
// bar with its beats. Lines are joined by a line feed, with none after the last.

#include <string>

namespace movra {

class TaktTeller;

// The report of `teller`'s completed bars with the averages of its last computation;
// `generated` is the local time as "2025-03-01 14:05:09".
std::string build_tap_report(const TaktTeller& teller, const std::string& generated);

}  // namespace movra
