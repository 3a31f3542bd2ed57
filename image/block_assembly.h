#pragma once
// Block assembly: the firmware file's data records packed into aligned
// 256-byte blocks, each handed on to be programmed and then verified.
#include <cstdint>

#include "image/block_buffer.h"
#include "image/srecord_reader.h"

// What is done with a completed block; the programming run hands over the
// unit's block commands, the check and tests a recorder.
struct BlockOperations {
  void (*program)(const BlockBuffer& block);
  void (*verify)(const BlockBuffer& block);
};

// How the program is to end: Terminate after the last record, Abort after a
// misaligned stretch (its messages already written), PastEnd when the file
// ends inside a record (the block in hand is not sent).
enum class RunOutcome { Terminate, Abort, PastEnd };

// The text the run ends with when the file ends inside a record.
constexpr char kInputPastEnd[] = "Input past end of file";

// Sets entries blockIndex to 255 to 0xFF.
void FillBlockTail(BlockBuffer& block, int16_t blockIndex);

// Reads the records from the first to the end of the data and hands on
// every block; its own messages go to the reader's console.
RunOutcome AssembleBlocks(SRecordReader& reader, const BlockOperations& operations);
// The same on FirmwareReader().
inline RunOutcome AssembleBlocks(const BlockOperations& operations) {
  return AssembleBlocks(FirmwareReader(), operations);
}
