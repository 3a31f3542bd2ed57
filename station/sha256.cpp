/*
 * Computes SHA-256 step by step, so that a file can be hashed in pieces without being held in
 * memory. Bytes collect in the hash's 64-byte chunk, and a full chunk is mixed into the state and
 * the chunk begun again. Sha256Hex adds the closing padding and prints the state. FileSha256
 * drives both over the file's contents.
 */
#include "station/sha256.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace qbxflash {

namespace {

// One for each of the 64 rounds in CompressChunk, as the standard fixes them.
constexpr std::array<uint32_t, 64> kRoundConstants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// count must be 1 to 31: with 0 or 32 one of the shifts would be by the full width, which is
// undefined.
uint32_t RotateRight(uint32_t value, int count) { return (value >> count) | (value << (32 - count)); }

std::array<uint32_t, 64> MessageSchedule(const std::array<uint8_t, 64>& chunk) {
  std::array<uint32_t, 64> words{};
  for (size_t i = 0; i < 16; ++i) {
    // Big-endian: bytes 61 62 63 80 (hex) become 0x61626380. The casts come first because a byte
    // would otherwise widen to a signed int, too small for a high byte shifted by 24.
    words[i] = static_cast<uint32_t>(chunk[4 * i]) << 24 | static_cast<uint32_t>(chunk[4 * i + 1]) << 16 |
               static_cast<uint32_t>(chunk[4 * i + 2]) << 8 | chunk[4 * i + 3];
  }
  for (size_t i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(words[i - 15], 7) ^ RotateRight(words[i - 15], 18) ^ (words[i - 15] >> 3);
    const uint32_t s1 = RotateRight(words[i - 2], 17) ^ RotateRight(words[i - 2], 19) ^ (words[i - 2] >> 10);
    words[i] = words[i - 16] + s0 + words[i - 7] + s1;
  }
  return words;
}

// Needs all 64 bytes of the chunk filled; the caller resets the fill count.
void CompressChunk(Sha256& hash) {
  const std::array<uint32_t, 64> words = MessageSchedule(hash.chunk);
  std::array<uint32_t, 8> v = hash.state;  // a b c d e f g h
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
    // Bit by bit, f where e is 1 and g where it is 0.
    const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + choice + kRoundConstants[i] + words[i];
    const uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // From the top down, so each value is moved before it is overwritten. The old h is already in
    // t1, and v[4] now holds the old d, to which t1 is added.
    for (size_t j = 7; j > 0; --j) v[j] = v[j - 1];
    v[4] += t1;
    v[0] = t1 + s0 + majority;
  }
  for (size_t i = 0; i < 8; ++i) hash.state[i] += v[i];
}

// Leaves filled below 64, so there is room for the next byte.
void AddByte(Sha256& hash, uint8_t byte) {
  hash.chunk[hash.filled++] = byte;
  if (hash.filled == hash.chunk.size()) {
    CompressChunk(hash);
    hash.filled = 0;
  }
}

}  // namespace

void AddToSha256(Sha256& hash, std::string_view bytes) {
  for (const char c : bytes) AddByte(hash, static_cast<uint8_t>(c));
  // Counted here and not in AddByte, so the padding does not count as message.
  hash.length += bytes.size();
}

// Takes a copy, so the padding does not touch the caller's hash and more can be added to it later.
std::string Sha256Hex(Sha256 hash) {
  const uint64_t bits = hash.length * 8;
  // Zeros follow up to byte 56, which leaves 8 for the length. For "abc" that is 52 zeros; after
  // 60 bytes the 0x80 makes 61, 3 zeros close that chunk and 56 more go into the next.
  AddByte(hash, 0x80);
  while (hash.filled != 56) AddByte(hash, 0);
  // Highest byte first; the eighth fills the chunk, which compresses it and completes the state.
  for (int shift = 56; shift >= 0; shift -= 8) AddByte(hash, static_cast<uint8_t>(bits >> shift));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint32_t word : hash.state) {
    // Eight digits per word, leading zeros kept, so the text is 64 characters long.
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xFU];
  }
  return hex;
}

// Sets *hex on success and *why on failure, and leaves the other as it was.
bool FileSha256(const std::string& path, std::string* hex, std::string* why) {
  const OpenedFile opened = OpenRegularFile(path);
  if (opened.fd < 0) {
    *why = opened.why;
    return false;
  }
  Sha256 hash;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(opened.fd, buffer, sizeof buffer)) != 0) {
    // A signal came before any byte was read, so the read is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      // Closed after the reason is taken, since close may change errno.
      close(opened.fd);
      return false;
    }
    AddToSha256(hash, std::string_view(buffer, static_cast<size_t>(got)));
  }
  close(opened.fd);
  *hex = Sha256Hex(hash);
  return true;
}

}  // namespace qbxflash
