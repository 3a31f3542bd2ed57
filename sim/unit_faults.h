// How the unit misbehaves when asked to, so each failure path of qbxflash can
// be shown on demand. Defaults are a healthy unit.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "sim/hex_bytes.h"

namespace qbxsim {

// "N": the N-th Program Block (from 0) and the N-th Verify Block; "@HEX": every
// block command with that start address.
struct BlockSelector {
  bool byAddress = false;
  std::uint32_t value = 0;
};

struct BlockBytes {
  BlockSelector selector;
  Bytes bytes;
  bool thenReadback = false;  // only meaningful for a verify reply
};

struct BlockCount {
  BlockSelector selector;
  unsigned count = 0;
};

// Built from arrays rather than brace lists: GCC 12 misreads the latter in
// default member initializers and warns about uninitialised bytes.
inline Bytes HealthyResetAnswer() {
  static const std::uint8_t answer[] = {0x91, 0x12, 0x92, 0x04, 0x00};
  return Bytes(std::begin(answer), std::end(answer));
}

inline Bytes HealthyModeAnswer() {
  static const std::uint8_t answer[] = {0x91, 0x2E, 0x92, 0x04, 0x00};
  return Bytes(std::begin(answer), std::end(answer));
}

struct UnitFaults {
  Bytes resetReply = HealthyResetAnswer();
  Bytes modeReply = HealthyModeAnswer();
  Bytes extraAfterReset;
  Bytes extraAfterMode;
  // First matching entry wins when several select the same block.
  std::vector<BlockBytes> programReply;
  std::vector<BlockBytes> verifyReply;
  std::vector<BlockBytes> extraAfterProgram;
  std::vector<BlockBytes> extraAfterVerify;
  std::vector<BlockCount> corruptVerify;
  // Program Blocks from this index on, and everything after them, go unanswered.
  std::optional<std::uint64_t> silentAfter;
  // Each trigger sends the next list; the last one repeats.
  std::vector<Bytes> unsolicited;
};

}  // namespace qbxsim
