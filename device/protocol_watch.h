#pragma once
// What the protocol tells a watcher while a conversation with the unit is
// under way, so that a front-end can show it at the moment it happens (a
// wrong reply byte while the next one is still awaited). The protocol itself
// shows nothing and decides nothing on it.
#include <cstdint>

namespace qbxflash {

// Every byte of the unit's replies that the protocol checks; the numbers are
// the unit error numbers the operator's dialogue reports them by.
enum class ReplyCheck : uint8_t {
  ResetHeader = 1,  // 91 after the reset command
  ResetAnswer,      // 12 (program mode to be asked for) or 2E (in program mode)
  ClosingHeader,    // 92 of the closing message
  ClosingLength,    // 04 of the closing message
  ModeHeader,       // 91 after the program-mode command
  ModeAnswer,       // 2E after the program-mode command
  ProgramHeader,    // 61 of the Program Block reply
  ProgramCommand,   // 3A of the Program Block reply
  VerifyHeader,     // 61 of the Verify Block reply
  VerifyCommand,    // 37 of the Verify Block reply
};

enum class ProtocolEventKind : uint8_t {
  CommandStarting,  // a block command is about to be sent
  CommandSent,      // its eight bytes are queued, its data not yet
  ReplyWrong,       // a checked reply byte was not the one expected
};

struct ProtocolEvent {
  ProtocolEventKind kind = ProtocolEventKind::ReplyWrong;
  uint8_t command = 0;   // the block command (0x3A program, 0x37 verify)
  uint32_t address = 0;  // the block's
  ReplyCheck check = ReplyCheck::ResetHeader;
  uint8_t received = 0;  // the wrong byte
};

struct ProtocolWatch {
  void* context = nullptr;
  void (*seen)(void* context, const ProtocolEvent& event) = nullptr;  // nullptr: nobody watches
};

}  // namespace qbxflash
