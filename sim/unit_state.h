// The QBX-305 itself: host bytes in, reply bytes out. No I/O and no clock, so
// every reply and fault can be checked byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/flash_pages.h"
#include "sim/hex_bytes.h"
#include "sim/unit_faults.h"

namespace qbxsim {

// One framed message (or one block of raw data) the unit sends; it is also one
// trace line.
struct ReplyChunk {
  Bytes bytes;
  std::string note;
};

struct UnitOutput {
  std::vector<std::string> hostLines;  // finished "> ..." trace lines
  std::vector<ReplyChunk> replies;
};

enum class ParsePhase { Header, Body, BlockData };

struct UnitState {
  UnitFaults faults;
  Flash flash;
  ParsePhase phase = ParsePhase::Header;
  Bytes message;             // header and the body received so far
  std::size_t bodyLeft = 0;  // bytes still owed to the current message
  std::uint32_t blockAddress = 0;
  std::uint64_t blockIndex = 0;
  Bytes blockData;
  std::uint64_t programsSeen = 0;
  std::uint64_t verifiesSeen = 0;
  bool silent = false;
  std::size_t nextUnsolicited = 0;
};

UnitState MakeUnit(const UnitFaults& faults);

void UnitFeed(UnitState& unit, std::uint8_t byte, UnitOutput& out);
void UnitFeed(UnitState& unit, const Bytes& bytes, UnitOutput& out);

// The next --unsolicited list, whatever the unit is doing.
void UnitUnsolicited(UnitState& unit, UnitOutput& out);

// Forgets a message cut short (the client went away mid-message), tracing the
// bytes it had so none go missing from the log.
void UnitDropPartial(UnitState& unit, UnitOutput& out);

}  // namespace qbxsim
