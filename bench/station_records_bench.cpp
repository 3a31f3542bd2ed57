// What a station's unit costs before it reaches the line: its image with
// its own serial number (a copy of the file's blocks, 64 KiB and 16 MiB of
// data; or only the one or two blocks the number touches), a number taken
// from the serial file (two syncs) and its journal line appended (one
// sync). The syncs' figures are the disk's under /tmp.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "station/serial_file.h"
#include "station/serial_image.h"
#include "station/unit_journal.h"

namespace {

using qbxflash::BlockBuffer;
using qbxflash::BlockLayout;

BlockLayout ImageOf(int blocks) {
  BlockLayout image;
  image.blocks.resize(static_cast<size_t>(blocks));
  for (int i = 0; i < blocks; ++i) {
    BlockBuffer& block = image.blocks[static_cast<size_t>(i)];
    block.startAddress = 0x08000000U + static_cast<uint32_t>(i) * qbxflash::kBlockSize;
    block.bytes.fill(static_cast<uint8_t>(i));
  }
  return image;
}

void BM_UnitImageWithSerial(benchmark::State& state) {
  const BlockLayout image = ImageOf(static_cast<int>(state.range(0)));
  const uint32_t middle = image.blocks[image.blocks.size() / 2].startAddress + 0xF0;
  BlockLayout unit;
  std::string why;
  for (auto _ : state) {
    if (!qbxflash::WithSerial(image, middle, {1, 2, 3, 4}, &unit, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(unit.blocks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * qbxflash::kBlockSize);
  state.counters["image_MiB"] = static_cast<double>(state.range(0)) * qbxflash::kBlockSize / (1 << 20);
}
BENCHMARK(BM_UnitImageWithSerial)->Arg(256)->Arg(65536)->Unit(benchmark::kMicrosecond);

// The same unit's blocks alone, for a runner that takes them in place.
void BM_SerialBlocksAlone(benchmark::State& state) {
  const BlockLayout image = ImageOf(static_cast<int>(state.range(0)));
  const uint32_t middle = image.blocks[image.blocks.size() / 2].startAddress + 0xFE;
  std::vector<BlockBuffer> blocks;
  std::string why;
  for (auto _ : state) {
    if (!qbxflash::SerialBlocks(image, middle, {1, 2, 3, 4}, &blocks, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(blocks.data());
  }
}
BENCHMARK(BM_SerialBlocksAlone)->Arg(256)->Arg(65536)->Unit(benchmark::kMicrosecond);

std::string TempFolder() {
  char name[] = "/tmp/qbx_bench_XXXXXX";
  return mkdtemp(name) != nullptr ? name : "";
}

void BM_TakeSerial(benchmark::State& state) {
  const std::string folder = TempFolder();
  qbxflash::SerialFile file;
  file.path = folder + "/serial";
  file.haveStart = true;
  std::string why;
  for (auto _ : state) {
    uint64_t number = 0;
    if (qbxflash::TakeSerial(file, &number, &why) != qbxflash::SerialTake::Taken)
      state.SkipWithError(why.c_str());
  }
  if (std::system(("rm -rf '" + folder + "'").c_str()) != 0) state.SkipWithError("the folder stays");
}
BENCHMARK(BM_TakeSerial)->Unit(benchmark::kMicrosecond);

void BM_AppendJournalLine(benchmark::State& state) {
  const std::string folder = TempFolder();
  qbxflash::Journal journal;
  std::string note;
  std::string why;
  if (!qbxflash::OpenJournal(folder + "/journal.jsonl", &journal, &note, &why))
    state.SkipWithError(why.c_str());
  const std::string line(600, 'x');  // about a unit's line
  for (auto _ : state) {
    if (!qbxflash::AppendJournalLine(journal, line, &why)) state.SkipWithError(why.c_str());
  }
  qbxflash::CloseJournal(journal, &why);
  if (std::system(("rm -rf '" + folder + "'").c_str()) != 0) state.SkipWithError("the folder stays");
}
BENCHMARK(BM_AppendJournalLine)->Unit(benchmark::kMicrosecond);

}  // namespace
