#include "image/block_assembly.h"

#include <algorithm>
#include <string>

#include "base/hex_text.h"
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
  int blockIndex = 0;                      // entries filled, and the entry the next byte goes to
  uint64_t nextAddress = 0;                // address the next byte needs to continue the stretch
  BlockOutcome stop = BlockOutcome::Done;  // a block command's outcome that ends the run
};

bool Stopped(const Assembly& run) { return run.stop != BlockOutcome::Done; }

void Say(const Assembly& run, std::string_view line) {
  run.reader.console.printLine(run.reader.console.context, line);
}

void FlushBlock(Assembly& run) {
  run.stop = run.operations.program(run.block);
  if (!Stopped(run)) run.stop = run.operations.verify(run.block);
  run.blockIndex = 0;
}

void CompleteBlockInHand(Assembly& run) {
  if (run.blockIndex == 0) return;
  FillBlockTail(run.block, run.blockIndex);
  FlushBlock(run);
}

RunOutcome StoppedOutcome(const Assembly& run) {
  return run.stop == BlockOutcome::Quit ? RunOutcome::Abort : RunOutcome::ClosePortAndTerminate;
}

bool IsBlockAligned(uint32_t address) { return (address & 0xFFu) == 0; }

// A stretch of data that does not begin on a block boundary ends the run;
// only the first stretch's report names its address.
RunOutcome RefuseMisalignedStretch(const Assembly& run, uint32_t address, bool isFirstStretch) {
  Say(run, "Starting address is not an even block.");
  if (isFirstStretch) Say(run, "Address:  " + FormatHex(address));
  return RunOutcome::Abort;
}

// A full block goes out at once, before the next byte is read, also after
// the last byte of a record. False when the file ends inside the record.
bool PlaceRecordData(Assembly& run, RecordHeader& header) {
  while (header.bytesLeft > 0) {
    // Data running past 0xFFFFFFFF goes on at 0, as 32-bit addresses do;
    // blocks are aligned, so that is always where a block begins.
    if (run.nextAddress == kAddressSpaceEnd) run.nextAddress = 0;
    // The record's bytes up to the end of the block in hand, in one call.
    const int wanted = std::min<int>(header.bytesLeft, kBlockSize - run.blockIndex);
    const int got = ReadDataBytes(run.reader, run.block.bytes.data() + run.blockIndex, wanted);
    run.blockIndex += got;
    run.nextAddress += static_cast<uint64_t>(got);
    header.bytesLeft = static_cast<int16_t>(header.bytesLeft - got);
    if (got < wanted) return false;
    if (run.blockIndex == kBlockSize) {
      FlushBlock(run);
      if (Stopped(run)) return true;
      run.block.startAddress = static_cast<uint32_t>(run.nextAddress);
    }
  }
  return true;
}

RunOutcome Finish(Assembly& run) {
  CompleteBlockInHand(run);
  return Stopped(run) ? StoppedOutcome(run) : RunOutcome::Terminate;
}

}  // namespace

void FillBlockTail(BlockBuffer& block, int blockIndex) {
  for (int i = blockIndex; i < kBlockSize; ++i) block.bytes[static_cast<size_t>(i)] = 0xFF;
}

RunOutcome AssembleBlocks(SRecordReader& reader, const BlockOperations& operations) {
  Assembly run{reader, operations, {}, 0, 0};
  RecordHeader header = ReadRecordHeader(reader);
  if (reader.pastEnd) return RunOutcome::PastEnd;
  if (!header.isDataRecord) return Finish(run);
  run.nextAddress = header.recordAddress;
  if (!IsBlockAligned(header.recordAddress)) return RefuseMisalignedStretch(run, header.recordAddress, true);
  run.block.startAddress = header.recordAddress;
  run.blockIndex = 0;

  for (;;) {
    if (!PlaceRecordData(run, header)) return RunOutcome::PastEnd;
    if (Stopped(run)) return StoppedOutcome(run);
    SkipRecordTail(reader);
    if (reader.pastEnd) return RunOutcome::PastEnd;
    if (AtEndOfFile(reader)) return Finish(run);

    header = ReadRecordHeader(reader);
    if (reader.pastEnd) return RunOutcome::PastEnd;
    if (!header.isDataRecord) return Finish(run);
    if (header.recordAddress != run.nextAddress) {
      CompleteBlockInHand(run);
      if (Stopped(run)) return StoppedOutcome(run);
      run.block.startAddress = header.recordAddress;
      run.nextAddress = header.recordAddress;
      if (!IsBlockAligned(header.recordAddress))
        return RefuseMisalignedStretch(run, header.recordAddress, false);
    }
    // A data record's header with nothing behind it: the file ends inside
    // the record, and a half-read block is not sent.
    if (AtEndOfFile(reader)) return RunOutcome::PastEnd;
  }
}
