// --prepare's round trip on any file content: a sound file's data gathered,
// laid out and written, then read back. The text written reads soundly, its
// blocks are those laid out, each byte is the one the file's last record
// for it gave (0xFF where none did), and the run programs the text exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/block_layout.h"
#include "formats/char_source.h"
#include "formats/image_writer.h"
#include "formats/run_check.h"
#include "formats/sparse_image.h"

namespace qbxflash {

namespace {

void KeepFinding(void* context, Finding finding) {
  static_cast<std::vector<Finding>*>(context)->push_back(std::move(finding));
}

bool Append(void* context, std::string_view text) {
  static_cast<std::string*>(context)->append(text);
  return true;
}

bool WriteBlockTo(void* context, const BlockBuffer& block) {
  return WriteBlock(*static_cast<ImageWriter*>(context), block);
}

bool CollectBlock(void* context, const BlockBuffer& block) {
  static_cast<std::vector<BlockBuffer>*>(context)->push_back(block);
  return true;
}

SparseImage Gather(std::string_view text, std::vector<Finding>* findings) {
  TextSource source{text};
  return GatherData(SourceOf(source), {findings, KeepFinding});
}

std::vector<BlockBuffer> Blocks(SparseImage& image, ImageSummary* summary) {
  std::vector<BlockBuffer> blocks;
  WalkBlocks(image, {&blocks, CollectBlock}, {}, 0, summary);
  return blocks;
}

// Each address's byte as the file's records give it, the later one
// winning; the pieces are still in file order.
std::map<uint64_t, uint8_t> Expected(const SparseImage& image) {
  std::map<uint64_t, uint8_t> bytes;
  for (const DataPiece& piece : image.pieces) {
    for (uint16_t i = 0; i < piece.count; ++i) {
      bytes[uint64_t{piece.address} + i] = image.bytes[static_cast<size_t>(piece.offset + i)];
    }
  }
  return bytes;
}

void CheckAgainst(const std::vector<BlockBuffer>& blocks, const std::map<uint64_t, uint8_t>& expected) {
  size_t given = 0;
  for (const BlockBuffer& block : blocks) {
    for (size_t i = 0; i < block.bytes.size(); ++i) {
      const auto found = expected.find(uint64_t{block.startAddress} + i);
      if (found != expected.end()) ++given;
      if (block.bytes[i] != (found != expected.end() ? found->second : 0xFF)) __builtin_trap();
    }
  }
  if (given != expected.size()) __builtin_trap();
}

bool SameBlocks(const std::vector<BlockBuffer>& a, const std::vector<BlockBuffer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].startAddress != b[i].startAddress || a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  std::vector<Finding> findings;
  SparseImage image = Gather(content, &findings);
  if (!findings.empty()) return 0;  // --prepare writes nothing
  const std::map<uint64_t, uint8_t> expected = Expected(image);
  ImageSummary summary;
  const std::vector<BlockBuffer> blocks = Blocks(image, &summary);
  CheckAgainst(blocks, expected);
  if (summary.bytes != expected.size() || summary.blocks != blocks.size()) __builtin_trap();
  TextSource again{content};
  if (!SameBlocks(blocks, LayOutBlocks(SourceOf(again), {}).blocks)) __builtin_trap();

  std::string text;
  ImageWriter writer = StartImage(std::max<uint64_t>(summary.topAddress, image.entryAddress),
                                  {&text, Append});
  WalkBlocks(image, {&writer, WriteBlockTo}, {}, 0, &summary);
  FinishImage(writer, image.entryAddress);
  if (text.size() !=
      ImageTextSize(summary.blocks, std::max<uint64_t>(summary.topAddress, image.entryAddress)))
    __builtin_trap();

  SparseImage read = Gather(text, &findings);
  if (!findings.empty() || read.entryAddress != image.entryAddress || read.sorted == false) __builtin_trap();
  ImageSummary readSummary;
  const std::vector<BlockBuffer> readBlocks = Blocks(read, &readSummary);
  if (!SameBlocks(blocks, readBlocks) || readSummary.sameAgain + readSummary.otherAgain != 0)
    __builtin_trap();

  if (blocks.empty()) return 0;  // the run reads an end record alone as "no data"
  TextSource run{text}, strict{text}, overlapping{text};
  const CheckReport report = CheckSRecords("OUT.S19", SourceOf(run), SourceOf(strict), SourceOf(overlapping));
  if (ProblemCount(report) != 0 || report.blocksSent != blocks.size()) __builtin_trap();
  return 0;
}

}  // namespace qbxflash
