#pragma once
// Block assembly: the data records the grid reader reads packed into
// aligned 256-byte blocks, each handed on to be programmed and then verified.
#include "formats/block.h"
#include "formats/grid_reader.h"

namespace qbxflash {

// What is done with a completed block: the programming run gives the
// unit's block commands, the check and tests a recorder. An operation that
// returns false ends the assembly at once; why it did is its own to keep.
struct BlockOperations {
  void* context = nullptr;
  bool (*program)(void* context, const BlockBuffer& block) = nullptr;
  bool (*verify)(void* context, const BlockBuffer& block) = nullptr;
};

// LastRecord: after the last record, the block in hand sent. Misaligned: a
// stretch off a block boundary, reported to the reader's sink. PastEnd: the
// text ends inside a record; the block in hand is not sent. Stopped: an
// operation returned false.
enum class AssemblyEnd { LastRecord, Misaligned, PastEnd, Stopped };

// The text the programming run ends with after PastEnd.
constexpr char kInputPastEnd[] = "Input past end of file";

// Reads the records from the first to the end of the data and hands on
// every block.
AssemblyEnd AssembleBlocks(GridReader& reader, const BlockOperations& operations);

}  // namespace qbxflash
