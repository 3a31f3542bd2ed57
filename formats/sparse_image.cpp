#include "formats/sparse_image.h"

#include <algorithm>
#include <array>

namespace qbxflash {

namespace {

uint64_t EndOf(const DataPiece& piece) { return uint64_t{piece.address} + piece.count; }

struct Walk {
  Walk(SparseImage& walked, ImageSummary& sum, OverlapSink sink, size_t shown)
      : image(walked), summary(sum), overlaps(sink), shownRanges(shown) {}
  SparseImage& image;
  ImageSummary& summary;
  OverlapSink overlaps;
  size_t shownRanges = 0;
  BlockBuffer block;
  std::array<uint64_t, kBlockSize> owner{};  // the line whose byte stands there; 0: none
  std::vector<const DataPiece*> here;        // the pieces in the block, by line
  Overlap pending;
  bool inRange = false;
  AddressRange range;
};

void FlushOverlap(Walk& walk) {
  if (walk.pending.bytes != 0 && walk.overlaps.report)
    walk.overlaps.report(walk.overlaps.context, walk.pending);
  walk.pending = Overlap{};
}

void NoteOverlap(Walk& walk, const Overlap& at) {
  if (walk.pending.bytes != 0 && walk.pending.earlierLine != at.earlierLine) FlushOverlap(walk);
  if (walk.pending.bytes == 0) walk.pending = at;
  ++walk.pending.bytes;
}

// The piece's bytes in the block, over whatever earlier pieces left there.
void Apply(Walk& walk, const DataPiece& piece) {
  const uint64_t start = walk.block.startAddress;
  const uint64_t from = std::max<uint64_t>(piece.address, start);
  const uint64_t to = std::min<uint64_t>(EndOf(piece), start + kBlockSize);
  for (uint64_t address = from; address < to; ++address) {
    const size_t i = static_cast<size_t>(address - start);
    const uint8_t value = walk.image.bytes[static_cast<size_t>(piece.offset + (address - piece.address))];
    uint8_t& stands = walk.block.bytes[i];
    if (walk.owner[i] != 0) {
      if (stands == value) {
        ++walk.summary.sameAgain;
      } else {
        ++walk.summary.otherAgain;
        NoteOverlap(walk, {piece.line, walk.owner[i], static_cast<uint32_t>(address), value, stands, 0});
      }
    }
    walk.owner[i] = piece.line;
    stands = value;
  }
  FlushOverlap(walk);
}

void CloseRange(Walk& walk) {
  if (!walk.inRange) return;
  if (walk.summary.ranges.size() < walk.shownRanges) walk.summary.ranges.push_back(walk.range);
  walk.inRange = false;
}

void CountBlock(Walk& walk) {
  ImageSummary& summary = walk.summary;
  const uint64_t start = walk.block.startAddress;
  ++summary.blocks;
  summary.topAddress = start + kBlockSize - 1;
  for (size_t i = 0; i < kBlockSize; ++i) {
    if (walk.owner[i] == 0) continue;
    ++summary.bytes;
    const uint64_t address = start + i;
    if (walk.inRange && walk.range.last + 1 == address) {
      walk.range.last = address;
      continue;
    }
    CloseRange(walk);
    walk.range = {address, address};
    walk.inRange = true;
    ++summary.rangeCount;
  }
}

// The pieces from first on that reach into the block at start, by line.
void GatherBlock(Walk& walk, size_t first, uint64_t start) {
  const std::vector<DataPiece>& pieces = walk.image.pieces;
  walk.here.clear();
  for (size_t j = first; j < pieces.size() && pieces[j].address < start + kBlockSize; ++j) {
    if (EndOf(pieces[j]) > start) walk.here.push_back(&pieces[j]);
  }
  std::sort(walk.here.begin(), walk.here.end(),
            [](const DataPiece* a, const DataPiece* b) { return a->line < b->line; });
}

void SortPieces(SparseImage& image) {
  if (image.sorted) return;
  std::sort(image.pieces.begin(), image.pieces.end(), [](const DataPiece& a, const DataPiece& b) {
    return a.address != b.address ? a.address < b.address : a.line < b.line;
  });
  image.sorted = true;
}

}  // namespace

void AddPiece(SparseImage& image, uint64_t line, uint32_t address, const uint8_t* data, int count) {
  if (!image.pieces.empty() && address < image.pieces.back().address) image.sorted = false;
  image.pieces.push_back({line, image.bytes.size(), address, static_cast<uint16_t>(count)});
  image.bytes.insert(image.bytes.end(), data, data + count);
}

bool WalkBlocks(SparseImage& image, BlockVisit visit, OverlapSink overlaps, size_t shownRanges,
                ImageSummary* summary) {
  SortPieces(image);
  *summary = ImageSummary{};
  Walk walk(image, *summary, overlaps, shownRanges);
  const std::vector<DataPiece>& pieces = image.pieces;
  size_t first = 0;  // every piece before it ends before the block
  uint64_t start = pieces.empty() ? 0 : pieces[0].address & ~uint64_t{0xFF};
  while (first < pieces.size()) {
    GatherBlock(walk, first, start);
    walk.block.startAddress = static_cast<uint32_t>(start);
    walk.block.bytes.fill(0xFF);
    walk.owner.fill(0);
    for (const DataPiece* piece : walk.here) Apply(walk, *piece);
    CountBlock(walk);
    if (visit.visit && !visit.visit(visit.context, walk.block)) return false;
    start += kBlockSize;
    while (first < pieces.size() && EndOf(pieces[first]) <= start) ++first;
    if (first < pieces.size()) start = std::max<uint64_t>(start, pieces[first].address & ~uint64_t{0xFF});
  }
  CloseRange(walk);
  return true;
}

}  // namespace qbxflash
