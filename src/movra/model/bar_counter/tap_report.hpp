#pragma once
// The bar counter's text report, in the current language: a summary, the averages and every
// completed bar with its beats. Lines are joined by a line feed, with none after the last.

#include <string>

namespace movra {

class TaktTeller;

// The report of `teller`'s completed bars with the averages of its last computation;
// `generated` is the local time as "2025-03-01 14:05:09".
std::string build_tap_report(const TaktTeller& teller, const std::string& generated);

// The file a report saved under the name `chosen` goes to: ".txt" is appended unless the name
// already ends in ".txt" in any case ("takt.v2" gives "takt.v2.txt").
std::string report_file_name(const std::string& chosen);

}  // namespace movra
