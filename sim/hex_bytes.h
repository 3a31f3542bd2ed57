// Byte lists as operators type them on the command line and as the trace shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbxsim {

using Bytes = std::vector<std::uint8_t>;

// "91 2E,92 04 7F" -> {0x91, 0x2E, 0x92, 0x04, 0x7F}. Tokens are one or two hex
// digits separated by blanks or commas; an empty or blank text is an empty list
// (silence). Anything else is rejected so a typo never becomes a silent fault.
std::optional<Bytes> ParseHexBytes(std::string_view text);

// Two upper-case hex digits per byte, single spaces between.
std::string FormatHex(const std::uint8_t* data, std::size_t size);
std::string FormatHex(const Bytes& bytes);

}  // namespace qbxsim
