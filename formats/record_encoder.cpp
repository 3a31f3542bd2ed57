#include "formats/record_encoder.h"

#include "base/hex_text.h"
#include "formats/record_types.h"

namespace qbxflash {

void AppendRecord(std::string& text, char type, uint32_t address, const uint8_t* data, size_t count) {
  const int addressBytes = AddressBytes(type);
  const auto byteCount = static_cast<uint8_t>(static_cast<size_t>(addressBytes) + count + 1);
  unsigned sum = byteCount;
  text += 'S';
  text += type;
  AppendHexByte(text, byteCount);
  for (int shift = 8 * (addressBytes - 1); shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(address >> shift);
    sum += byte;
    AppendHexByte(text, byte);
  }
  for (size_t i = 0; i < count; ++i) {
    sum += data[i];
    AppendHexByte(text, data[i]);
  }
  AppendHexByte(text, static_cast<uint8_t>(~sum & 0xFFu));
  text += "\r\n";
}

std::string RecordLine(char type, uint32_t address, const std::vector<uint8_t>& data) {
  std::string line;
  AppendRecord(line, type, address, data.data(), data.size());
  return line;
}

}  // namespace qbxflash
