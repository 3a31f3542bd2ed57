#pragma once
// A unit's serial number as the bytes it is written into the unit's FLASH
// as: a binary integer of two or four bytes in either byte order, or a
// fixed number of ASCII digits, decimal or upper-case hex, zero-padded.
#include <cstdint>
#include <string>
#include <vector>

namespace qbxflash {

enum class SerialFormat { U16le, U16be, U32le, U32be, Dec, Hex };

// "u16le", "u16be", "u32le", "u32be", "dec:N" (N 1 to 20) or "hex:N" (N 1
// to 16), as --serial-format takes it. *digits is N, 0 for the binary
// formats. False, with why, for anything else; the outputs are then left
// alone.
bool ParseSerialFormat(const std::string& text, SerialFormat* format, unsigned* digits, std::string* why);

// The format as ParseSerialFormat reads it: "u32le", "dec:6".
std::string SerialFormatName(SerialFormat format, unsigned digits);

// The largest number the format holds: 65535 for u16le, 999999 for dec:6.
uint64_t LargestSerial(SerialFormat format, unsigned digits);

// Whether number fits the format; why names the number and the format's
// largest when it does not.
bool SerialFits(uint64_t number, SerialFormat format, unsigned digits, std::string* why);

// The bytes written at the serial number's address, first byte lowest:
// {0x39, 0x30} for 12345 as u16le, "012345" for dec:6. False, with why as
// SerialFits gives it, when the number does not fit.
bool SerialBytes(uint64_t number, SerialFormat format, unsigned digits, std::vector<uint8_t>* bytes,
                 std::string* why);

}  // namespace qbxflash
