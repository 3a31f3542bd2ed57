#pragma once
// SHA-256 of a file, for the report: which firmware file was written or
// verified, or what a read wrote, told so that a production record can be
// matched with the file byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qbxflash {

struct Sha256 {
  std::array<uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> chunk{};  // the bytes of the chunk not yet full
  size_t filled = 0;
  uint64_t length = 0;  // bytes added in all
};

void AddToSha256(Sha256& hash, std::string_view bytes);
// The digest of what was added, in lower-case hex; hash itself stays open.
std::string Sha256Hex(Sha256 hash);

// The digest of the regular file at path; false, and the reason in *why,
// when it cannot be opened or read.
bool FileSha256(const std::string& path, std::string* hex, std::string* why);

}  // namespace qbxflash
