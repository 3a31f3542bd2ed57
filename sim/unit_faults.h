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
  bool by_address = false;
  std::uint32_t value = 0;
};

struct BlockBytes {
  BlockSelector selector;
  Bytes bytes;
  bool then_readback = false;  // only meaningful for a verify reply
};

struct BlockCount {
  BlockSelector selector;
  unsigned count = 0;
};

// Built from arrays rather than brace lists: GCC 12 misreads the latter in
// default member initializers and warns about uninitialised bytes.
inline Bytes healthy_reset_answer() {
  static const std::uint8_t answer[] = {0x91, 0x12, 0x92, 0x04, 0x00};
  return Bytes(std::begin(answer), std::end(answer));
}

inline Bytes healthy_mode_answer() {
  static const std::uint8_t answer[] = {0x91, 0x2E, 0x92, 0x04, 0x00};
  return Bytes(std::begin(answer), std::end(answer));
}

struct UnitFaults {
  Bytes reset_reply = healthy_reset_answer();
  Bytes mode_reply = healthy_mode_answer();
  Bytes extra_after_reset;
  Bytes extra_after_mode;
  // First matching entry wins when several select the same block.
  std::vector<BlockBytes> program_reply;
  std::vector<BlockBytes> verify_reply;
  std::vector<BlockBytes> extra_after_program;
  std::vector<BlockBytes> extra_after_verify;
  std::vector<BlockCount> corrupt_verify;
  // Program Blocks from this index on, and everything after them, go unanswered.
  std::optional<std::uint64_t> silent_after;
  // Each trigger sends the next list; the last one repeats.
  std::vector<Bytes> unsolicited;
};

}  // namespace qbxsim
