#pragma once
// Reading one expected byte of a unit message.
#include <string_view>

// Receives one byte; when it differs from expected writes (after a line end
// if lineBreakFirst) the error text and the byte in hexadecimal as one line.
bool ExpectReply(int expected, std::string_view errorText, bool lineBreakFirst);
