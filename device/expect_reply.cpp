/*
 * Compares one received byte with the expected one and prints only on a mismatch.
 */
#include "device/expect_reply.h"

#include <string>

#include "base/hex_text.h"
#include "console/console_output.h"
#include "console/number_format.h"

bool ExpectReply(const UnitLink& link, uint8_t expected, std::string_view errorText, bool lineBreakFirst) {
  const uint8_t received = link.receiveByte();
  if (received == expected) return true;
  // Ends the line first so the error text starts on its own.
  if (lineBreakFirst) EndLine();
  PrintLine(std::string(errorText) + FormatHex(received));
  return false;
}
