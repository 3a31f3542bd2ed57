/*
 * Builds the console's number text and the error line around it.
 */
#include "console/number_format.h"

namespace qbxflash {

std::string FormatNumber(long value) {
  // Negating as unsigned keeps LONG_MIN well defined, since its magnitude does not fit a long.
  const unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                            : static_cast<unsigned long>(value);
  return (value < 0 ? "-" : " ") + std::to_string(magnitude) + " ";
}

std::string KitErrorText(long status, const std::string& phrase) {
  return "Error #" + FormatNumber(status) + phrase;
}

}  // namespace qbxflash
