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
  std::vector<std::string> host_lines;  // finished "> ..." trace lines
  std::vector<ReplyChunk> replies;
};

enum class ParsePhase { header, body, block_data };

struct UnitState {
  UnitFaults faults;
  Flash flash;
  ParsePhase phase = ParsePhase::header;
  Bytes message;              // header and the body received so far
  std::size_t body_left = 0;  // bytes still owed to the current message
  std::uint32_t block_address = 0;
  std::uint64_t block_index = 0;
  Bytes block_data;
  std::uint64_t programs_seen = 0;
  std::uint64_t verifies_seen = 0;
  bool silent = false;
  std::size_t next_unsolicited = 0;
};

UnitState make_unit(const UnitFaults& faults);

void unit_feed(UnitState& unit, std::uint8_t byte, UnitOutput& out);
void unit_feed(UnitState& unit, const Bytes& bytes, UnitOutput& out);

// The next --unsolicited list, whatever the unit is doing.
void unit_unsolicited(UnitState& unit, UnitOutput& out);

// Forgets a message cut short (the client went away mid-message), tracing the
// bytes it had so none go missing from the log.
void unit_drop_partial(UnitState& unit, UnitOutput& out);

}  // namespace qbxsim
