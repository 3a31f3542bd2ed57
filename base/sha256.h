#pragma once
// SHA-256 (FIPS 180-4), fed piece by piece, so a file is hashed as it is
// read and never has to be held whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qbxflash {

using Sha256Digest = std::array<uint8_t, 32>;

struct Sha256 {
  std::array<uint32_t, 8> state{};
  std::array<uint8_t, 64> block{};  // the message block being filled
  size_t blockFilled = 0;
  uint64_t messageBytes = 0;
};

Sha256 MakeSha256();
void UpdateSha256(Sha256& hash, const void* data, size_t count);
// The digest of everything fed; the hash is used up by it.
Sha256Digest FinishSha256(Sha256& hash);
// Lower-case hex, as sha256sum writes it.
std::string Sha256Text(const Sha256Digest& digest);

}  // namespace qbxflash
