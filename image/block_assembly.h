#pragma once
// Block assembly: the firmware file's data records packed into aligned
// 256-byte blocks, each handed on to be programmed and then verified.
#include <cstdint>

#include "image/block_buffer.h"

// What is done with a completed block; the programming run hands over the
// unit's block commands, tests a recorder.
struct BlockOperations {
  void (*program)(const BlockBuffer& block);
  void (*verify)(const BlockBuffer& block);
};

enum class RunOutcome { Terminate, Abort };

// Sets entries blockIndex to 255 to 0xFF.
void FillBlockTail(BlockBuffer& block, int16_t blockIndex);

// Reads the records from the first to the end of the data and hands on every
// block; says how the program is to end (Abort after a misaligned stretch,
// whose messages are already written).
RunOutcome AssembleBlocks(const BlockOperations& operations);
