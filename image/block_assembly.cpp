#include "image/block_assembly.h"

#include <string>

#include "console/number_format.h"

namespace {

// One past the top of the 32-bit address space: where a stretch that ends at
// 0xFFFFFFFF stands afterwards, so that a record at 0 is never mistaken for
// its continuation.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

struct Assembly {
  SRecordReader& reader;
  const BlockOperations& operations;
  BlockBuffer block;
  int16_t blockIndex = 0;    // entries filled, and the entry the next byte goes to
  uint64_t nextAddress = 0;  // address the next byte needs to continue the stretch
};

void Say(const Assembly& run, std::string_view line) {
  run.reader.console.printLine(run.reader.console.context, line);
}

void FlushBlock(Assembly& run) {
  run.operations.program(run.block);
  run.operations.verify(run.block);
  run.blockIndex = 0;
}

void CompleteBlockInHand(Assembly& run) {
  if (run.blockIndex == 0) return;
  FillBlockTail(run.block, run.blockIndex);
  FlushBlock(run);
}

bool IsBlockAligned(uint32_t address) { return (address & 0xFFu) == 0; }

// A full block goes out at once, before the next byte is read, also after
// the last byte of a record. False when the file ends inside the record.
bool PlaceRecordData(Assembly& run, RecordHeader& header) {
  while (header.bytesLeft > 0) {
    // Data running past 0xFFFFFFFF goes on at 0, as 32-bit addresses do.
    if (run.nextAddress == kAddressSpaceEnd) run.nextAddress = 0;
    const int16_t value = ReadDataByte(run.reader);
    if (run.reader.pastEnd) return false;
    run.block.bytes[static_cast<size_t>(run.blockIndex)] = value;
    ++run.blockIndex;
    ++run.nextAddress;
    --header.bytesLeft;
    if (run.blockIndex == kBlockSize) {
      FlushBlock(run);
      run.block.startAddress = static_cast<uint32_t>(run.nextAddress);
    }
  }
  return true;
}

RunOutcome Finish(Assembly& run) {
  CompleteBlockInHand(run);
  return RunOutcome::Terminate;
}

}  // namespace

void FillBlockTail(BlockBuffer& block, int16_t blockIndex) {
  for (int i = blockIndex; i < kBlockSize; ++i) block.bytes[static_cast<size_t>(i)] = 0xFF;
}

RunOutcome AssembleBlocks(SRecordReader& reader, const BlockOperations& operations) {
  Assembly run{reader, operations, {}, 0, 0};
  RecordHeader header = ReadRecordHeader(reader);
  if (reader.pastEnd) return RunOutcome::PastEnd;
  if (header.isDataRecord != 1) return Finish(run);
  run.nextAddress = header.recordAddress;
  if (!IsBlockAligned(header.recordAddress)) {
    Say(run, "Starting address is not an even block.");
    Say(run, "Address:  " + FormatHex(header.recordAddress));
    return RunOutcome::Abort;
  }
  run.block.startAddress = header.recordAddress;
  run.blockIndex = 0;

  for (;;) {
    if (!PlaceRecordData(run, header)) return RunOutcome::PastEnd;
    SkipRecordTail(reader);
    if (reader.pastEnd) return RunOutcome::PastEnd;
    if (AtEndOfFile(reader)) return Finish(run);

    header = ReadRecordHeader(reader);
    if (reader.pastEnd) return RunOutcome::PastEnd;
    if (header.isDataRecord != 1) return Finish(run);
    if (header.recordAddress != run.nextAddress) {
      CompleteBlockInHand(run);
      run.block.startAddress = header.recordAddress;
      run.nextAddress = header.recordAddress;
      if (!IsBlockAligned(header.recordAddress)) {
        Say(run, "Starting address is not an even block.");
        return RunOutcome::Abort;
      }
    }
    // A data record's header with nothing behind it: the file ends inside
    // the record, and a half-read block is not sent.
    if (AtEndOfFile(reader)) return RunOutcome::PastEnd;
  }
}
