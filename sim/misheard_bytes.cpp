#include "sim/misheard_bytes.h"

#include <cstdint>

namespace qbxsim {

namespace {

constexpr std::int64_t kBitsPerFrame = 10;
constexpr int kDataBits = 8;

// Times are counted in halves of 1/(sentRate * heardRate) s, so both bit
// times and every mid-bit sample are whole numbers.
struct Line {
  const Bytes& sent;
  std::int64_t sentBit;   // one bit of the sender, in those units
  std::int64_t heardBit;  // one bit of the receiver

  std::int64_t End() const { return static_cast<std::int64_t>(sent.size()) * kBitsPerFrame * sentBit; }

  // The line's level at time t: low (false) only in a start bit or a 0 bit.
  bool High(std::int64_t t) const {
    if (t >= End()) return true;
    const std::int64_t bit = t / sentBit;
    const std::int64_t inFrame = bit % kBitsPerFrame;
    if (inFrame == 0) return false;
    if (inFrame == kBitsPerFrame - 1) return true;
    const std::uint8_t byte = sent[static_cast<std::size_t>(bit / kBitsPerFrame)];
    return ((byte >> (inFrame - 1)) & 1) != 0;
  }

  // The first time from t on at which the line is low, or End() for none.
  std::int64_t NextLow(std::int64_t t) const {
    for (std::int64_t bit = t / sentBit; bit * sentBit < End(); ++bit) {
      const std::int64_t at = bit * sentBit > t ? bit * sentBit : t;
      if (!High(at)) return at;
    }
    return End();
  }
};

}  // namespace

Bytes MisheardBytes(const Bytes& sent, long sentRate, long heardRate) {
  if (sentRate == heardRate) return sent;
  const Line line{sent, 2 * static_cast<std::int64_t>(heardRate), 2 * static_cast<std::int64_t>(sentRate)};
  const std::int64_t half = line.heardBit / 2;
  Bytes heard;
  std::int64_t t = 0;
  while ((t = line.NextLow(t)) < line.End()) {
    if (line.High(t + half)) {
      t += half;
      continue;
    }
    std::uint8_t byte = 0;
    for (int i = 0; i < kDataBits; ++i) {
      if (line.High(t + half + (i + 1) * line.heardBit)) byte = static_cast<std::uint8_t>(byte | (1U << i));
    }
    heard.push_back(byte);
    // The receiver looks for the next start bit from its stop bit's sample on.
    t += half + (kBitsPerFrame - 1) * line.heardBit;
  }
  return heard;
}

}  // namespace qbxsim
