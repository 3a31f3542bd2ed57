#pragma once
// Block assembly: the firmware file's data records packed into aligned
// 256-byte blocks, each handed on to be programmed and then verified.
#include <cstdint>
#include <functional>

#include "device/block_buffer.h"
#include "dialogue/block_dialogue.h"
#include "image/srecord_reader.h"

// What is done with a completed block; the programming run hands over the
// unit's block commands, the check and tests a recorder. An outcome other
// than Done ends the assembly at once.
struct BlockOperations {
  std::function<BlockOutcome(const BlockBuffer& block)> program;
  std::function<BlockOutcome(const BlockBuffer& block)> verify;
};

// How the program is to end: Terminate after the last record, Abort after a
// misaligned stretch (its messages already written) or the operator's Q,
// PastEnd when the file ends inside a record (the block in hand is not
// sent), ClosePortAndTerminate after a malformed line typed in the hex
// terminal.
enum class RunOutcome { Terminate, Abort, PastEnd, ClosePortAndTerminate };

// The text the run ends with when the file ends inside a record.
constexpr char kInputPastEnd[] = "Input past end of file";

// Sets entries blockIndex to 255 to 0xFF.
void FillBlockTail(BlockBuffer& block, int blockIndex);

// Reads the records from the first to the end of the data and hands on
// every block; its own messages go to the reader's console.
RunOutcome AssembleBlocks(SRecordReader& reader, const BlockOperations& operations);
