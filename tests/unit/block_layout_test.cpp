/*
 * Checks S-record text laid out into blocks and written out again as records. LayOut gathers
 * findings through Collect, so a test sees the blocks and the complaints together. The writer
 * tests gather output through Append, then compare it with expected records or lay it out once
 * more.
 */
#include "formats/block_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/image_writer.h"
#include "tests/unit/firmware_test_support.h"

namespace qbxflash {

namespace {

using firmware_test::Record;

// The context has to be the vector that LayOut passes beside this function; the cast checks
// nothing.
void Collect(void* context, Finding finding) {
  static_cast<std::vector<Finding>*>(context)->push_back(std::move(finding));
}

BlockLayout LayOut(const std::string& text, std::vector<Finding>* found) {
  TextSource source{text};
  return LayOutBlocks(SourceOf(source), {found, Collect});
}

// Entries of a block as "offset=value" for those that are not 0xFF.
std::string Filled(const BlockBuffer& block) {
  std::string text;
  for (size_t i = 0; i < block.bytes.size(); ++i) {
    // A data byte of 0xFF is skipped like an unfilled one, so records checked through this text
    // use other values.
    if (block.bytes[i] == 0xFF) continue;
    text += (text.empty() ? "" : " ") + std::to_string(i) + "=" + std::to_string(block.bytes[i]);
  }
  return text;
}

TEST(BlockLayoutTest, AscendingBlocksWithTheLaterRecordWinning) {
  std::vector<Finding> found;
  // 0x0210 lies 16 bytes into the block at 0x0200; the last data record puts 9 over the 2 at
  // 0x0211, offset 17.
  const BlockLayout layout = LayOut(Record("S1", 0x0210, {1, 2}) + Record("S1", 0x0100, {3}) +
                                        Record("S1", 0x0211, {9}) + "S9030123D8\r\n",
                                    &found);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(layout.blocks.size(), 2u);
  EXPECT_EQ(layout.blocks[0].startAddress, 0x0100u);
  EXPECT_EQ(Filled(layout.blocks[0]), "0=3");
  EXPECT_EQ(layout.blocks[1].startAddress, 0x0200u);
  EXPECT_EQ(Filled(layout.blocks[1]), "16=1 17=9");
  EXPECT_EQ(layout.entryAddress, 0x0123u);
}

TEST(BlockLayoutTest, TheStrictReadingsFindingsComeThrough) {
  std::vector<Finding> found;
  // 05 01 00 AA BB sum to 0x16B, whose low byte inverted is 0x94, so the 95 given is one off.
  const BlockLayout layout = LayOut("S1050100AABB95\r\n", &found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, FindingKind::Checksum);
  EXPECT_EQ(found[0].line, 1u);
  ASSERT_EQ(layout.blocks.size(), 1u) << "a checksum mismatch keeps the data";
  EXPECT_EQ(Filled(layout.blocks[0]), "0=170 1=187");
}

bool Append(void* context, std::string_view text) {
  static_cast<std::string*>(context)->append(text);
  return true;
}

// Whole blocks in records of 32 of the one type wide enough, its end
// record last: read again, the same blocks.
TEST(ImageWriterTest, WritesWholeBlocksThatReadBackTheSame) {
  std::vector<Finding> found;
  const BlockLayout layout = LayOut(Record("S2", 0x010020, {7, 8}) + "S804010000FA\r\n", &found);
  std::string text;
  ASSERT_TRUE(WriteImage(layout, {&text, Append}));
  const std::string ff32(64, 'F');
  // Count 0x24 is 3 address bytes, 32 data bytes and the checksum; with type and line end that
  // makes 78 characters.
  EXPECT_EQ(text.substr(0, 78), "S224010000" + ff32 + "FA\r\n");
  EXPECT_EQ(text.substr(78, 14), "S2240100200708");
  EXPECT_EQ(text.substr(text.size() - 14), "S804010000FA\r\n");
  EXPECT_EQ(text.size(), 8 * 78 + 14u);
  // Still the first reading's vector, so its being empty speaks for both readings.
  const BlockLayout again = LayOut(text, &found);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(again.blocks.size(), 1u);
  EXPECT_EQ(again.blocks[0].bytes, layout.blocks[0].bytes);
  EXPECT_EQ(again.entryAddress, 0x010000u);
}

// A range off the blocks' edges: the records at its ends cut to it, the
// record type the one its last byte needs, nothing outside it.
TEST(ImageWriterTest, WritesExactlyARangeWithinItsBlocks) {
  BlockLayout layout;
  for (uint32_t start : {0xFF00u, 0x10000u}) {
    BlockBuffer block;
    block.startAddress = start;
    // Each byte equals the low byte of its address, so a misplaced one shows.
    const std::vector<uint8_t> bytes = firmware_test::Pattern(kBlockSize, 0);
    std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    layout.blocks.push_back(block);
  }
  std::string text;
  // The end is exclusive: the last byte is 0x10020, whose 24-bit address makes even the record at
  // 0xFFFE an S2.
  ASSERT_TRUE(WriteImageRange(layout, 0xFFFE, 0x10021, {&text, Append}));
  EXPECT_EQ(text, Record("S2", 0xFFFE, {0xFE, 0xFF}) + Record("S2", 0x10000, firmware_test::Pattern(32, 0)) +
                      Record("S2", 0x10020, {0x20}) + Record("S8", 0, {}));
  text.clear();
  ASSERT_TRUE(WriteImageRange(layout, 0xFF01, 0xFF02, {&text, Append}));
  EXPECT_EQ(text, Record("S1", 0xFF01, {0x01}) + Record("S9", 0, {})) << "a single byte";
}

}  // namespace

}  // namespace qbxflash
