#pragma once
// Block assembly: the firmware file's data records packed into aligned
// 256-byte blocks, each handed on to be programmed and then verified.
#include <cstdint>
#include <functional>

#include "device/block_commands.h"
#include "image/block_buffer.h"

// What is done with a completed block; the programming run hands over the
// unit's block commands, tests a recorder. An outcome other than Done ends
// the assembly at once.
struct BlockOperations {
  std::function<BlockOutcome(const BlockBuffer& block)> program;
  std::function<BlockOutcome(const BlockBuffer& block)> verify;
};

// How the program is to end: Abort after a misaligned stretch (its messages
// already written) or the operator's Q; ClosePortAndTerminate after a
// malformed line typed in the hex terminal.
enum class RunOutcome { Terminate, Abort, ClosePortAndTerminate };

// Sets entries blockIndex to 255 to 0xFF.
void FillBlockTail(BlockBuffer& block, int16_t blockIndex);

// Reads the records from the first to the end of the data and hands on every
// block; says how the program is to end.
RunOutcome AssembleBlocks(const BlockOperations& operations);
