/*
 * Rounds to a whole number of the last decimal place and prints both parts from it, so a carry
 * reaches the whole part: 0.9996 at three decimals becomes 1000, then "1.000".
 */
#include "station/decimal_text.h"

#include <cmath>
#include <cstdlib>

namespace qbxflash {

namespace {

// Far inside what a long long holds at six decimals.
constexpr double kLargest = 1e12;

}  // namespace

std::string FixedDecimal(double value, int decimals) {
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Negated so that NaN, which fails every comparison, is caught too.
  if (!(std::fabs(value) < kLargest)) return "--";
  const long long scaled = std::llround(value * static_cast<double>(scale));
  const auto magnitude = static_cast<unsigned long long>(std::llabs(scaled));
  const auto unit = static_cast<unsigned long long>(scale);
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / unit);
  if (decimals <= 0) return text;
  const std::string fraction = std::to_string(magnitude % unit);
  text += '.';
  // Restores leading zeros: 1.05 at two decimals leaves 5, written "05".
  text.append(static_cast<size_t>(decimals) - fraction.size(), '0');
  return text + fraction;
}

}  // namespace qbxflash
