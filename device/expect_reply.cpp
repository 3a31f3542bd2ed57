#include "device/expect_reply.h"

#include <string>

#include "console/console_output.h"
#include "console/number_format.h"
#include "link/serial_link.h"

bool ExpectReply(int expected, std::string_view errorText, bool lineBreakFirst) {
  const int received = ReceiveByte();
  if (received == expected) return true;
  if (lineBreakFirst) EndLine();
  PrintLine(std::string(errorText) + FormatHex(static_cast<uint32_t>(received)));
  return false;
}
