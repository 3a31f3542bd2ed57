#include "formats/block_assembly.h"

#include <algorithm>

namespace qbxflash {

namespace {

// One past the top of the 32-bit address space: where a stretch that ends at
// 0xFFFFFFFF stands afterwards, so that a record at 0 is never mistaken for
// its continuation.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

struct Assembly {
  GridReader& reader;
  const BlockOperations& operations;
  BlockBuffer block;
  int blockIndex = 0;        // entries filled, and the entry the next byte goes to
  uint64_t nextAddress = 0;  // address the next byte needs to continue the stretch
  bool stopped = false;      // an operation ended the assembly
};

void FlushBlock(Assembly& run) {
  const BlockOperations& operations = run.operations;
  run.stopped = !operations.program(operations.context, run.block) ||
                !operations.verify(operations.context, run.block);
  run.blockIndex = 0;
}

void FillBlockTail(BlockBuffer& block, int blockIndex) {
  std::fill(block.bytes.begin() + blockIndex, block.bytes.end(), uint8_t{0xFF});
}

void CompleteBlockInHand(Assembly& run) {
  if (run.blockIndex == 0) return;
  FillBlockTail(run.block, run.blockIndex);
  FlushBlock(run);
}

bool IsBlockAligned(uint32_t address) { return (address & 0xFFu) == 0; }

// A stretch of data that does not begin on a block boundary ends the run.
AssemblyEnd RefuseMisalignedStretch(const Assembly& run, uint32_t address, bool isFirstStretch) {
  RunEvent event{RunEventKind::MisalignedStretch};
  event.address = address;
  event.firstStretch = isFirstStretch;
  run.reader.events.report(run.reader.events.context, event);
  return AssemblyEnd::Misaligned;
}

// A full block goes out at once, before the next byte is read, also after
// the last byte of a record. False when the text ends inside the record.
bool PlaceRecordData(Assembly& run, GridHeader& header) {
  while (header.bytesLeft > 0) {
    // Data running past 0xFFFFFFFF goes on at 0, as 32-bit addresses do;
    // blocks are aligned, so that is always where a block begins.
    if (run.nextAddress == kAddressSpaceEnd) run.nextAddress = 0;
    // The record's bytes up to the end of the block in hand, in one call.
    const int wanted = std::min<int>(header.bytesLeft, kBlockSize - run.blockIndex);
    const int got = ReadGridData(run.reader, run.block.bytes.data() + run.blockIndex, wanted);
    run.blockIndex += got;
    run.nextAddress += static_cast<uint64_t>(got);
    header.bytesLeft = static_cast<int16_t>(header.bytesLeft - got);
    if (got < wanted) return false;
    if (run.blockIndex == kBlockSize) {
      FlushBlock(run);
      if (run.stopped) return true;
      run.block.startAddress = static_cast<uint32_t>(run.nextAddress);
    }
  }
  return true;
}

AssemblyEnd Finish(Assembly& run) {
  CompleteBlockInHand(run);
  return run.stopped ? AssemblyEnd::Stopped : AssemblyEnd::LastRecord;
}

}  // namespace

AssemblyEnd AssembleBlocks(GridReader& reader, const BlockOperations& operations) {
  Assembly run{reader, operations, {}};
  GridHeader header = ReadGridHeader(reader);
  if (reader.pastEnd) return AssemblyEnd::PastEnd;
  if (!header.isDataRecord) return Finish(run);
  run.nextAddress = header.recordAddress;
  if (!IsBlockAligned(header.recordAddress)) return RefuseMisalignedStretch(run, header.recordAddress, true);
  run.block.startAddress = header.recordAddress;

  for (;;) {
    if (!PlaceRecordData(run, header)) return AssemblyEnd::PastEnd;
    if (run.stopped) return AssemblyEnd::Stopped;
    SkipGridTail(reader);
    if (reader.pastEnd) return AssemblyEnd::PastEnd;
    if (AtGridEnd(reader)) return Finish(run);

    header = ReadGridHeader(reader);
    if (reader.pastEnd) return AssemblyEnd::PastEnd;
    if (!header.isDataRecord) return Finish(run);
    if (header.recordAddress != run.nextAddress) {
      CompleteBlockInHand(run);
      if (run.stopped) return AssemblyEnd::Stopped;
      run.block.startAddress = header.recordAddress;
      run.nextAddress = header.recordAddress;
      if (!IsBlockAligned(header.recordAddress))
        return RefuseMisalignedStretch(run, header.recordAddress, false);
    }
    // A data record's header with nothing behind it: the text ends inside
    // the record, and a half-read block is not sent.
    if (AtGridEnd(reader)) return AssemblyEnd::PastEnd;
  }
}

}  // namespace qbxflash
