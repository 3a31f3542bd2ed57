// One Motorola S-record line, as qbxsim's FLASH dump writes them and as the
// tests and the bench build their firmware images.
#pragma once

#include <cstdint>
#include <string>

#include "sim/hex_bytes.h"

namespace qbxsim {

// "S" and the type digit, the count, the address in as many bytes as the
// type has (2 for S0, S1, S5, S9; 3 for S2, S8; 4 for S3, S7), the data and
// the ones' complement checksum, upper-case hex, CR LF.
std::string SRecordLine(char type, std::uint32_t address, const Bytes& data);

}  // namespace qbxsim
