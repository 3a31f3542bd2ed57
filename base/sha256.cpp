/*
 * Computes SHA-256 over bytes fed in pieces of any size. MakeSha256 sets the starting state,
 * UpdateSha256 compresses each full 64-byte block and keeps the rest in the hash, and FinishSha256
 * sends the padding through the same update and reads the digest from the state. The calls must
 * come in that order.
 */
#include "base/sha256.h"

#include <algorithm>
#include <cstring>

namespace qbxflash {

namespace {

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must be 1 to 31: with 0 the left shift would be by 32, which is undefined for this type.
constexpr uint32_t Rotate(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Shifts make the result independent of the host's byte order and of alignment.
uint32_t BigEndianWord(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

std::array<uint32_t, 64> MessageSchedule(const uint8_t* block) {
  std::array<uint32_t, 64> w{};
  for (size_t t = 0; t < 16; ++t) w[t] = BigEndianWord(block + 4 * t);
  // Each word is drawn from earlier ones, the nearest two back, so the loop must run upwards.
  for (size_t t = 16; t < 64; ++t) {
    const uint32_t s0 = Rotate(w[t - 15], 7) ^ Rotate(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = Rotate(w[t - 2], 17) ^ Rotate(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  return w;
}

void Compress(std::array<uint32_t, 8>& state, const uint8_t* block) {
  const std::array<uint32_t, 64> w = MessageSchedule(block);
  std::array<uint32_t, 8> v = state;  // a, b, c, d, e, f, g, h
  for (size_t t = 0; t < 64; ++t) {
    const uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
    const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + choice + kRoundConstants[t] + w[t];
    const uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // The new array is built whole from the old values before it is assigned; storing element by
    // element would read values already replaced.
    v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  // Added, not assigned: the state chains each block to those before it, and unsigned overflow
  // wraps as the sum needs.
  for (size_t i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace

Sha256 MakeSha256() {
  Sha256 hash;
  hash.state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  return hash;
}

void UpdateSha256(Sha256& hash, const void* data, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  hash.messageBytes += count;
  // With 60 bytes waiting and 10 fed, 4 fill the block, it is compressed, and the last 6 are kept
  // below.
  if (hash.blockFilled > 0) {
    const size_t taken = std::min(count, hash.block.size() - hash.blockFilled);
    std::memcpy(hash.block.data() + hash.blockFilled, bytes, taken);
    hash.blockFilled += taken;
    bytes += taken;
    count -= taken;
    // Still short of a block, with the input used up; going on would set blockFilled to 0 and lose
    // the waiting bytes.
    if (hash.blockFilled < hash.block.size()) return;
    Compress(hash.state, hash.block.data());
    hash.blockFilled = 0;
  }
  // Whole blocks straight from the caller's bytes, without a copy.
  for (; count >= hash.block.size(); bytes += hash.block.size(), count -= hash.block.size()) {
    Compress(hash.state, bytes);
  }
  // The block is empty here and under 64 bytes remain, so they go to its start.
  std::memcpy(hash.block.data(), bytes, count);
  hash.blockFilled = count;
}

Sha256Digest FinishSha256(Sha256& hash) {
  // Taken before the padding is fed, as UpdateSha256 adds that to messageBytes too.
  const uint64_t messageBits = hash.messageBytes * 8;
  // A 1 bit, zeros up to 8 bytes short of a block's end, the length in bits.
  std::array<uint8_t, 72> padding{};
  padding[0] = 0x80;
  // Counts the 0x80 byte as well. With 55 bytes filled it is 1, and 1 + 8 ends the block at 64;
  // with 56 it is 64, and 72 bytes, all of padding, end the next at 128.
  const size_t zeros = (hash.blockFilled < 56 ? 56 : 120) - hash.blockFilled;
  for (size_t i = 0; i < 8; ++i) padding[zeros + i] = static_cast<uint8_t>(messageBits >> (56 - 8 * i));
  UpdateSha256(hash, padding.data(), zeros + 8);
  Sha256Digest digest{};
  // Highest byte first: digest byte 5 is state[1] shifted down by 16.
  for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(hash.state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string Sha256Text(const Sha256Digest& digest) {
  static constexpr char kLowerDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const uint8_t byte : digest) {
    text += kLowerDigits[byte >> 4];
    text += kLowerDigits[byte & 0xF];
  }
  return text;
}

}  // namespace qbxflash
