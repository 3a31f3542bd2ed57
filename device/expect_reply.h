#pragma once
// Reading one expected byte of a unit message.
#include <cstdint>
#include <string_view>

#include "link/unit_link.h"

// Receives one byte; when it differs from expected writes (after a line end
// if lineBreakFirst) the error text and the byte in hexadecimal as one line.
bool ExpectReply(const UnitLink& link, uint8_t expected, std::string_view errorText, bool lineBreakFirst);
