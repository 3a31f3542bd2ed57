#pragma once
// One S-record line as qbxflash and qbxsim write them: "S", the type digit,
// the byte count, the address in as many bytes as the type has, the data,
// the ones' complement checksum; upper-case hex, CR LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbxflash {

// Appends the record of the given type (one that exists: not "S4") with
// count data bytes, at most 255 less the address bytes and the checksum.
void AppendRecord(std::string& text, char type, uint32_t address, const uint8_t* data, size_t count);

// The same record as a line of its own.
std::string RecordLine(char type, uint32_t address, const std::vector<uint8_t>& data);

}  // namespace qbxflash
