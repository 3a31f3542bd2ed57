#include "station/serial_numbers.h"

#include <limits>

namespace qbxflash {

namespace {

constexpr unsigned kMostDecDigits = 20;  // 2^64 - 1 has 20
constexpr unsigned kMostHexDigits = 16;

struct BinaryName {
  const char* name;
  SerialFormat format;
};

constexpr BinaryName kBinaryNames[] = {
    {"u16le", SerialFormat::U16le},
    {"u16be", SerialFormat::U16be},
    {"u32le", SerialFormat::U32le},
    {"u32be", SerialFormat::U32be},
};

const char* const kFormatsTaken = "u16le, u16be, u32le, u32be, dec:N (N 1 to 20) or hex:N (N 1 to 16)";

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// N of "dec:N" or "hex:N": 1 to most, plain decimal digits, nothing else.
bool ParseDigits(const std::string& text, unsigned most, unsigned* digits) {
  if (text.empty() || text.size() > 2) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > most) return false;
  *digits = value;
  return true;
}

unsigned ByteCount(SerialFormat format) {
  return format == SerialFormat::U16le || format == SerialFormat::U16be ? 2 : 4;
}

bool LittleEndian(SerialFormat format) {
  return format == SerialFormat::U16le || format == SerialFormat::U32le;
}

uint64_t PowerOf(uint64_t base, unsigned exponent) {
  uint64_t value = 1;
  for (unsigned i = 0; i < exponent; ++i) value *= base;
  return value;
}

void AppendDigits(uint64_t number, unsigned base, unsigned digits, std::vector<uint8_t>* bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::vector<uint8_t> text(digits, '0');
  for (unsigned i = digits; i > 0 && number != 0; --i) {
    text[i - 1] = static_cast<uint8_t>(kDigits[number % base]);
    number /= base;
  }
  bytes->insert(bytes->end(), text.begin(), text.end());
}

void AppendBinary(uint64_t number, SerialFormat format, std::vector<uint8_t>* bytes) {
  const unsigned count = ByteCount(format);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned shift = 8 * (LittleEndian(format) ? i : count - 1 - i);
    bytes->push_back(static_cast<uint8_t>(number >> shift));
  }
}

}  // namespace

bool ParseSerialFormat(const std::string& text, SerialFormat* format, unsigned* digits, std::string* why) {
  for (const BinaryName& binary : kBinaryNames) {
    if (text == binary.name) {
      *format = binary.format;
      *digits = 0;
      return true;
    }
  }
  const bool dec = text.rfind("dec:", 0) == 0;
  const bool hex = text.rfind("hex:", 0) == 0;
  if (!dec && !hex) return Refuse(why, "\"" + text + "\" is not a serial number's format: " + kFormatsTaken);
  const unsigned most = dec ? kMostDecDigits : kMostHexDigits;
  unsigned count = 0;
  if (!ParseDigits(text.substr(4), most, &count)) {
    return Refuse(why, "\"" + text + "\": the digits of " + text.substr(0, 3) + ":N are 1 to " +
                           std::to_string(most));
  }
  *format = dec ? SerialFormat::Dec : SerialFormat::Hex;
  *digits = count;
  return true;
}

std::string SerialFormatName(SerialFormat format, unsigned digits) {
  if (format == SerialFormat::Dec) return "dec:" + std::to_string(digits);
  if (format == SerialFormat::Hex) return "hex:" + std::to_string(digits);
  for (const BinaryName& binary : kBinaryNames) {
    if (binary.format == format) return binary.name;
  }
  return {};
}

uint64_t LargestSerial(SerialFormat format, unsigned digits) {
  constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
  switch (format) {
    case SerialFormat::U16le:
    case SerialFormat::U16be: return 0xFFFF;
    case SerialFormat::U32le:
    case SerialFormat::U32be: return 0xFFFFFFFF;
    case SerialFormat::Dec: return digits >= kMostDecDigits ? kAll : PowerOf(10, digits) - 1;
    case SerialFormat::Hex: return digits >= kMostHexDigits ? kAll : PowerOf(16, digits) - 1;
  }
  return 0;
}

bool SerialFits(uint64_t number, SerialFormat format, unsigned digits, std::string* why) {
  const uint64_t largest = LargestSerial(format, digits);
  if (number <= largest) return true;
  return Refuse(why, "the serial number " + std::to_string(number) + " does not fit " +
                         SerialFormatName(format, digits) + ", whose largest is " + std::to_string(largest));
}

bool SerialBytes(uint64_t number, SerialFormat format, unsigned digits, std::vector<uint8_t>* bytes,
                 std::string* why) {
  if (!SerialFits(number, format, digits, why)) return false;
  bytes->clear();
  if (format == SerialFormat::Dec) {
    AppendDigits(number, 10, digits, bytes);
  } else if (format == SerialFormat::Hex) {
    AppendDigits(number, 16, digits, bytes);
  } else {
    AppendBinary(number, format, bytes);
  }
  return true;
}

}  // namespace qbxflash
