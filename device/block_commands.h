#pragma once
// Programming, verifying and reading one 256-byte block of the unit's FLASH.
// Each command returns what the unit said; what to make of it (report it,
// retry, ask the operator) is the caller's.
#include <array>
#include <cstdint>

#include "device/protocol_watch.h"
#include "formats/block.h"
#include "link/unit_link.h"

namespace qbxflash {

constexpr uint8_t kProgramCommand = 0x3A;
constexpr uint8_t kVerifyCommand = 0x37;

// The unit's reply to a block command: 61 and the command byte.
struct BlockReply {
  uint16_t status = 0;  // the link's first failure; a failed receive ends the command
  std::array<uint8_t, 2> bytes{};
  int received = 0;       // reply bytes that came
  int firstWrong = -1;    // the index of the first that was not the expected byte
  bool expected = false;  // both came and both were right
};

// The command, the block's 256 bytes, the reply.
BlockReply ProgramUnitBlock(const UnitLink& link, const ProtocolWatch& watch, const BlockBuffer& block);

struct BlockReadBack {
  BlockReply reply;
  std::array<uint8_t, kBlockSize> bytes{};
  bool received = false;  // the 256 bytes came; they are sent only after a right reply
};

// The Verify Block command at address, its reply and the block as the unit
// holds it.
BlockReadBack ReadUnitBlock(const UnitLink& link, const ProtocolWatch& watch, uint32_t address);

struct BlockVerification {
  BlockReadBack readBack;
  int mismatches = 0;      // read-back bytes that differ from the block's
  int firstMismatch = -1;  // the index of the first of them
};

// ReadUnitBlock of the block's address, compared with the block.
BlockVerification VerifyUnitBlock(const UnitLink& link, const ProtocolWatch& watch, const BlockBuffer& block);

// Whether the unit did all it was asked: the reply was right and, for a
// verification, the read-back equals the block.
bool Succeeded(const BlockReply& reply);
bool Succeeded(const BlockVerification& verification);

}  // namespace qbxflash
