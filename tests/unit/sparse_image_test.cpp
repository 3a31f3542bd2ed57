#include "formats/sparse_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qbxflash {

namespace {

struct Piece {
  uint64_t line;
  uint32_t address;
  std::vector<uint8_t> bytes;
};

struct Walked {
  std::string blocks;    // "100:0=1,1=2 200:..." : each block's bytes that are not 0xFF
  std::string overlaps;  // "3<1@110:AA/10x16 ..."
  ImageSummary summary;
};

// Bytes equal to 0xFF are left out of the text, so a case with 0xFF as data could not tell it from
// an untouched byte. The start address is in hex, offsets and values in decimal: 0x1FE holding 1
// shows as "100:254=1".
bool NoteBlock(void* context, const BlockBuffer& block) {
  std::string& text = static_cast<Walked*>(context)->blocks;
  char start[16];
  std::snprintf(start, sizeof start, "%X:", block.startAddress);
  text += (text.empty() ? "" : " ") + std::string(start);
  std::string bytes;
  for (size_t i = 0; i < block.bytes.size(); ++i) {
    if (block.bytes[i] == 0xFF) continue;
    bytes += (bytes.empty() ? "" : ",") + std::to_string(i) + "=" + std::to_string(block.bytes[i]);
  }
  text += bytes;
  return true;
}

// The address is in hex, the two values and the byte count in decimal, the newer record's line and
// value first.
void NoteOverlap(void* context, const Overlap& o) {
  std::string& text = static_cast<Walked*>(context)->overlaps;
  char note[64];
  std::snprintf(note, sizeof note, "%llu<%llu@%X:%d/%dx%llu", static_cast<unsigned long long>(o.line),
                static_cast<unsigned long long>(o.earlierLine), o.firstAddress, o.value, o.earlierValue,
                static_cast<unsigned long long>(o.bytes));
  text += (text.empty() ? "" : " ") + std::string(note);
}

Walked Walk(const std::vector<Piece>& pieces) {
  SparseImage image;
  for (const Piece& p : pieces) {
    AddPiece(image, p.line, p.address, p.bytes.data(), static_cast<int>(p.bytes.size()));
  }
  Walked walked;
  // The limit of 2 bounds how many ranges the summary lists, not how many it counts.
  EXPECT_TRUE(WalkBlocks(image, {&walked, NoteBlock}, {&walked, NoteOverlap}, 2, &walked.summary));
  return walked;
}

// The blocks in ascending order whatever the records' order, the later
// record's byte standing, and each byte given again counted and told once
// for each block it falls in.
TEST(SparseImageTest, BlocksOverlapsAndSummary) {
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    const char* blocks;
    const char* overlaps;
    // bytes counts each address once however often it is written: three different values at 0x100
    // give bytes 1 and otherAgain 2.
    uint64_t bytes, sameAgain, otherAgain, blocksTouched, rangeCount;
  } cases[] = {
      {"descending records", {{1, 0x300, {7}}, {2, 0x100, {1, 2}}}, "100:0=1,1=2 300:0=7", "", 3, 0, 0, 2, 2},
      {"a later record across a block boundary",
       {{1, 0x1FE, {1, 2, 3, 4}}, {2, 0x1FF, {9, 9}}},
       "100:254=1,255=9 200:0=9,1=4",
       "2<1@1FF:9/2x1 2<1@200:9/3x1",
       4,
       0,
       2,
       2,
       1},
      {"the same bytes again", {{1, 0x100, {5, 6}}, {2, 0x100, {5, 6}}}, "100:0=5,1=6", "", 2, 2, 0, 1, 1},
      {"the latest of three wins, told against the one it covers",
       {{1, 0x100, {1}}, {2, 0x100, {2}}, {3, 0x100, {3}}},
       "100:0=3",
       "2<1@100:2/1x1 3<2@100:3/2x1",
       1,
       0,
       2,
       1,
       1},
      {"blocks far apart and the top block",
       {{1, 0xFFFFFFFE, {1, 2}}, {2, 0, {3}}, {3, 0x80000000, {4}}},
       "0:0=3 80000000:0=4 FFFFFF00:254=1,255=2",
       "",
       4,
       0,
       0,
       3,
       3},
  };
  // In the boundary case, record 2 covers 0x1FF and 0x200, the last byte of one block and the
  // first of the next, so one record gives two overlap notes of one byte each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walked walked = Walk(c.pieces);
    EXPECT_EQ(walked.blocks, c.blocks);
    EXPECT_EQ(walked.overlaps, c.overlaps);
    EXPECT_EQ(walked.summary.bytes, c.bytes);
    EXPECT_EQ(walked.summary.sameAgain, c.sameAgain);
    EXPECT_EQ(walked.summary.otherAgain, c.otherAgain);
    EXPECT_EQ(walked.summary.blocks, c.blocksTouched);
    EXPECT_EQ(walked.summary.rangeCount, c.rangeCount);
    EXPECT_LE(walked.summary.ranges.size(), 2u);
  }
}

// The pieces at 0x100 and 0x102 touch and join into 0x100 to 0x102, and the one at 0x1FF runs on
// into the next block. With 0x300 that makes three ranges, of which the two lowest are listed.
TEST(SparseImageTest, RangesInAddressOrder) {
  const Walked walked = Walk({{1, 0x300, {1}}, {2, 0x100, {1, 2}}, {3, 0x102, {3}}, {4, 0x1FF, {4, 5}}});
  ASSERT_EQ(walked.summary.ranges.size(), 2u);
  EXPECT_EQ(walked.summary.ranges[0].first, 0x100u);
  EXPECT_EQ(walked.summary.ranges[0].last, 0x102u);
  EXPECT_EQ(walked.summary.ranges[1].first, 0x1FFu);
  EXPECT_EQ(walked.summary.ranges[1].last, 0x200u);
  EXPECT_EQ(walked.summary.rangeCount, 3u);
  // The top address is the end of the last touched block, not the last byte given, which is at
  // 0x300.
  EXPECT_EQ(walked.summary.topAddress, 0x3FFu);
}

}  // namespace

}  // namespace qbxflash
