#pragma once
// Fixed-point decimals written by hand: printf's "%.1f" follows the
// locale's decimal point, and a JSON number or a line a script parses wants
// a full stop whatever the locale.
#include <string>

namespace qbxflash {

// value rounded to decimals places (0 to 6), as "1.4" or "-0.250".
// "--" for a value that is not finite or is 1e12 or more in magnitude.
std::string FixedDecimal(double value, int decimals);

}  // namespace qbxflash
