#include "sim/unit_state.h"

#include <algorithm>
#include <cstdio>

#include "sim/trace_line.h"

namespace qbxsim {

namespace {

constexpr std::uint8_t block_header = 0x57;
constexpr std::uint8_t program_op = 0x3A;
constexpr std::uint8_t verify_op = 0x37;
const Bytes reset_command{0xF1, 0xA5};
const Bytes mode_command{0xE1, 0x96};
const Bytes program_ack{0x61, program_op};
const Bytes verify_ack{0x61, verify_op};

std::size_t body_length(std::uint8_t header) { return header & 0x0F; }

// One trace line per framed message, as the host would split them; a tail cut
// short (a fault reply can be anything) stays together as the last line.
void queue_framed(const Bytes& bytes, const std::string& note, UnitOutput& out) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = std::min(bytes.size(), start + 1 + body_length(bytes[start]));
    out.replies.push_back({Bytes(bytes.begin() + start, bytes.begin() + end), note});
    start = end;
  }
}

void reply(const UnitState& unit, const Bytes& bytes, const std::string& note, UnitOutput& out) {
  if (!unit.silent) queue_framed(bytes, note, out);
}

void trace_host(const UnitState& unit, const Bytes& bytes, std::string note, UnitOutput& out) {
  if (unit.silent) note += ", unanswered (silent)";
  out.host_lines.push_back(trace_line(Direction::to_unit, bytes, note));
}

bool selects(const BlockSelector& selector, std::uint64_t index, std::uint32_t address) {
  return selector.by_address ? selector.value == address : selector.value == index;
}

template <typename Entry>
const Entry* find_block(const std::vector<Entry>& entries, std::uint64_t index, std::uint32_t address) {
  for (const Entry& entry : entries)
    if (selects(entry.selector, index, address)) return &entry;
  return nullptr;
}

std::uint32_t big_endian32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::string block_note(const char* what, std::uint64_t index, std::uint32_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %llu @%08X", what, static_cast<unsigned long long>(index),
                static_cast<unsigned>(address));
  return text;
}

bool is_block_command(const Bytes& message, std::uint8_t op) {
  return message.size() == 8 && message[0] == block_header && message[1] == op && message[6] == 0x01 &&
         message[7] == 0x00;
}

void answer_handshake(UnitState& unit, const char* what, const Bytes& answer, const Bytes& extra,
                      UnitOutput& out) {
  trace_host(unit, unit.message, what, out);
  reply(unit, answer, "", out);
  reply(unit, extra, "extra", out);
}

void start_program_block(UnitState& unit, UnitOutput& out) {
  unit.block_address = big_endian32(unit.message, 2);
  unit.block_index = unit.programs_seen++;
  if (unit.faults.silent_after && unit.block_index >= *unit.faults.silent_after) unit.silent = true;
  trace_host(unit, unit.message, block_note("program block", unit.block_index, unit.block_address), out);
  unit.block_data.clear();
  unit.phase = ParsePhase::block_data;
}

void finish_program_block(UnitState& unit, UnitOutput& out) {
  trace_host(unit, unit.block_data, "block data", out);
  flash_write(unit.flash, unit.block_address, unit.block_data.data(), unit.block_data.size());
  const auto* custom = find_block(unit.faults.program_reply, unit.block_index, unit.block_address);
  reply(unit, custom ? custom->bytes : program_ack, custom ? "program reply fault" : "", out);
  if (const auto* extra = find_block(unit.faults.extra_after_program, unit.block_index, unit.block_address))
    reply(unit, extra->bytes, "extra", out);
  unit.phase = ParsePhase::header;
}

void send_readback(const UnitState& unit, std::uint64_t index, std::uint32_t address, UnitOutput& out) {
  Bytes data(flash_page_size);
  flash_read(unit.flash, address, data.data(), data.size());
  std::string note = "read-back";
  if (const auto* corrupt = find_block(unit.faults.corrupt_verify, index, address)) {
    const std::size_t count = std::min<std::size_t>(corrupt->count, data.size());
    for (std::size_t i = 0; i < count; ++i) data[i] ^= 0xFF;
    note += ", first " + std::to_string(count) + " bytes corrupted";
  }
  if (!unit.silent) out.replies.push_back({data, note});
}

void answer_verify_block(UnitState& unit, UnitOutput& out) {
  const std::uint32_t address = big_endian32(unit.message, 2);
  const std::uint64_t index = unit.verifies_seen++;
  trace_host(unit, unit.message, block_note("verify block", index, address), out);
  const auto* custom = find_block(unit.faults.verify_reply, index, address);
  reply(unit, custom ? custom->bytes : verify_ack, custom ? "verify reply fault" : "", out);
  if (!custom || custom->then_readback) send_readback(unit, index, address, out);
  if (const auto* extra = find_block(unit.faults.extra_after_verify, index, address))
    reply(unit, extra->bytes, "extra", out);
}

void finish_message(UnitState& unit, UnitOutput& out) {
  unit.phase = ParsePhase::header;
  if (unit.message == reset_command)
    answer_handshake(unit, "reset", unit.faults.reset_reply, unit.faults.extra_after_reset, out);
  else if (unit.message == mode_command)
    answer_handshake(unit, "program mode", unit.faults.mode_reply, unit.faults.extra_after_mode, out);
  else if (is_block_command(unit.message, program_op))
    start_program_block(unit, out);
  else if (is_block_command(unit.message, verify_op))
    answer_verify_block(unit, out);
  else
    trace_host(unit, unit.message, "unknown, ignored", out);
}

}  // namespace

UnitState make_unit(const UnitFaults& faults) {
  UnitState unit;
  unit.faults = faults;
  return unit;
}

void unit_feed(UnitState& unit, std::uint8_t byte, UnitOutput& out) {
  switch (unit.phase) {
    case ParsePhase::header:
      unit.message.assign(1, byte);
      unit.body_left = body_length(byte);
      unit.phase = ParsePhase::body;
      if (unit.body_left == 0) finish_message(unit, out);
      break;
    case ParsePhase::body:
      unit.message.push_back(byte);
      if (--unit.body_left == 0) finish_message(unit, out);
      break;
    case ParsePhase::block_data:
      unit.block_data.push_back(byte);
      if (unit.block_data.size() == flash_page_size) finish_program_block(unit, out);
      break;
  }
}

void unit_feed(UnitState& unit, const Bytes& bytes, UnitOutput& out) {
  for (const std::uint8_t byte : bytes) unit_feed(unit, byte, out);
}

void unit_unsolicited(UnitState& unit, UnitOutput& out) {
  const auto& lists = unit.faults.unsolicited;
  if (lists.empty()) return;
  queue_framed(lists[std::min(unit.next_unsolicited, lists.size() - 1)], "unsolicited", out);
  if (unit.next_unsolicited < lists.size()) ++unit.next_unsolicited;
}

void unit_drop_partial(UnitState& unit, UnitOutput& out) {
  if (unit.phase == ParsePhase::body)
    out.host_lines.push_back(trace_line(Direction::to_unit, unit.message, "incomplete, dropped"));
  if (unit.phase == ParsePhase::block_data && !unit.block_data.empty())
    out.host_lines.push_back(trace_line(Direction::to_unit, unit.block_data, "incomplete block data, dropped"));
  unit.phase = ParsePhase::header;
  unit.message.clear();
  unit.block_data.clear();
}

}  // namespace qbxsim
