#pragma once
// Numbers as the bar counter prints them: rounded to a number of decimals the way "%.Nf" rounds
// the binary value (2.835 is 2.83499.. and gives 2.83), then written in their shortest form
// with at least one decimal and a point ("42.0", "1.84").

#include <string>

namespace movra {

// v rounded to `decimals` places: the double nearest the correctly rounded decimal.
double round_decimals(double v, int decimals);

// v rounded to `decimals` places (at least 1), printed without trailing zeros but with at least
// one digit after the point.
std::string format_rounded(double v, int decimals);

}  // namespace movra
