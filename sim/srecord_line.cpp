/*
 * Builds an S-record by gathering the address and data bytes in one list, then printing that list
 * as hex while summing it for the checksum.
 */
#include "sim/srecord_line.h"

namespace qbxsim {

namespace {

void AppendHexByte(std::string& out, std::uint8_t byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

int AddressBytes(char type) {
  switch (type) {
    case '2':
    case '8': return 3;
    case '3':
    case '7': return 4;
    default: return 2;
  }
}

}  // namespace

std::string SRecordLine(char type, std::uint32_t address, const Bytes& data) {
  Bytes fields;
  // High byte first: an S2 address goes out with shifts 16, 8 and 0.
  for (int shift = 8 * (AddressBytes(type) - 1); shift >= 0; shift -= 8)
    fields.push_back(static_cast<std::uint8_t>(address >> shift));
  fields.insert(fields.end(), data.begin(), data.end());
  std::string line = {'S', type};
  // The count covers the address, the data and the checksum byte, hence the + 1. It is a single
  // byte, so address and data together must stay within 254 bytes: at most 250 data bytes in an S3
  // record.
  const auto count = static_cast<std::uint8_t>(fields.size() + 1);
  unsigned sum = count;
  AppendHexByte(line, count);
  for (const std::uint8_t byte : fields) {
    sum += byte;
    AppendHexByte(line, byte);
  }
  // The sum includes the count. An S9 record with address 0 and no data has count 03 and sum 3,
  // whose complement ends the line as S9030000FC.
  AppendHexByte(line, static_cast<std::uint8_t>(~sum & 0xFF));
  return line + "\r\n";
}

}  // namespace qbxsim
