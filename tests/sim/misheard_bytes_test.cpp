#include "sim/misheard_bytes.h"

#include <gtest/gtest.h>

namespace qbxsim {
namespace {

Bytes EveryByte() {
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  return all;
}

// A UART's sampling in the middle of each bit copes with rates a few percent
// apart: the frames come through whole, back to back.
TEST(MisheardBytes, RatesThatNearlyMatchLoseNothing) {
  EXPECT_EQ(MisheardBytes(EveryByte(), 19200, 19600), EveryByte());
  EXPECT_EQ(MisheardBytes(EveryByte(), 19600, 19200), EveryByte());
  EXPECT_EQ(MisheardBytes(EveryByte(), 19200, 19200), EveryByte());
}

struct Mishearing {
  Bytes sent;
  long sentRate;
  long heardRate;
  Bytes heard;
};

// Worked by hand from the waveform: start bit low, data from bit 0, stop
// bit high, the line high after the last frame.
TEST(MisheardBytes, AWrongRateHearsWhatTheWaveformHolds) {
  const Mishearing cases[] = {
      // Half as fast: the zero byte's nine low bits fill two frames of the
      // receiver, the second ending in the sender's stop bit.
      {{0x00}, 9600, 19200, {0x00, 0x80}},
      // Twice as fast: the receiver's bits 3 to 7 fall on the stop bit and
      // the idle line.
      {{0x00}, 19200, 9600, {0xF8}},
      // A start bit of half the receiver's bit is a glitch.
      {{0xFF}, 19200, 9600, {}},
      {{}, 9600, 19200, {}},
  };
  for (const Mishearing& c : cases) {
    SCOPED_TRACE(FormatHex(c.sent) + " at " + std::to_string(c.sentRate));
    EXPECT_EQ(FormatHex(MisheardBytes(c.sent, c.sentRate, c.heardRate)), FormatHex(c.heard));
  }
}

TEST(MisheardBytes, AReplyAtAnotherRateIsNotWhatWasSent) {
  const Bytes reset{0xF1, 0xA5};
  for (const long rate : {9600L, 38400L, 57600L, 115200L}) {
    SCOPED_TRACE(rate);
    EXPECT_NE(MisheardBytes(reset, rate, 19200), reset);
  }
}

}  // namespace
}  // namespace qbxsim
