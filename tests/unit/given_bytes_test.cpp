#include "station/given_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbxflash {

namespace {

std::string Text(const std::vector<Span>& spans) {
  std::string text;
  for (const Span& span : spans) text += std::to_string(span.first) + "-" + std::to_string(span.last) + " ";
  return text;
}

// A serial number's bytes added to the file's spans: apart, touching one
// or both neighbours, inside one, over several, at the ends of the address
// space. The spans stay merged and ascending, as the mask's lookup needs.
TEST(GivenBytesTest, AddedBytesMergeWithTheSpansTheyTouch) {
  const struct {
    std::vector<Span> given;
    uint32_t address;
    size_t count;
    const char* wanted;
  } cases[] = {
      {{}, 100, 4, "100-103 "},
      {{{10, 19}, {40, 49}}, 30, 4, "10-19 30-33 40-49 "},
      {{{10, 19}, {40, 49}}, 20, 4, "10-23 40-49 "},
      {{{10, 19}, {40, 49}}, 36, 4, "10-19 36-49 "},
      {{{10, 19}, {24, 29}}, 20, 4, "10-29 "},
      {{{10, 49}}, 20, 4, "10-49 "},
      {{{10, 19}, {24, 29}, {40, 49}}, 5, 40, "5-49 "},
      {{{0, 3}}, 0, 2, "0-3 "},
      {{{4, 9}}, 0, 4, "0-9 "},
      {{{0xFFFFFFF0u, 0xFFFFFFF7u}}, 0xFFFFFFFCu, 4, "4294967280-4294967287 4294967292-4294967295 "},
      {{{0xFFFFFFF0u, 0xFFFFFFFBu}}, 0xFFFFFFFCu, 4, "4294967280-4294967295 "},
  };
  for (const auto& c : cases) {
    std::vector<Span> given = c.given;
    AddGiven(given, c.address, c.count);
    EXPECT_EQ(c.wanted, Text(given)) << Text(c.given) << "+ " << c.address << " " << c.count;
  }
}

// A block's mask from spans that begin before it, end in it, lie inside it
// and run past it; the bytes kept and compared follow the mask, not the
// values (the file's own 0xFF is the file's).
TEST(GivenBytesTest, TheMaskSaysWhichBytesAreTheFilesWhateverTheirValues) {
  const std::vector<Span> given = {{0x0F0, 0x10F}, {0x140, 0x140}, {0x1F0, 0x2FF}};
  const BlockMask mask = GivenMask(given, 0x100);
  for (size_t i = 0; i < kBlockSize; ++i) {
    const bool wanted = i <= 0x0F || i == 0x40 || i >= 0xF0;
    EXPECT_EQ(wanted, mask.test(i)) << i;
  }
  EXPECT_TRUE(GivenMask(given, 0x200).all());
  EXPECT_TRUE(GivenMask(given, 0x300).none());

  BlockBuffer block;
  block.startAddress = 0x100;
  block.bytes.fill(0xFF);  // the file's where the mask says so
  std::array<uint8_t, kBlockSize> unit{};
  unit.fill(0x5A);
  BlockBuffer merged = block;
  KeepUnitBytes(merged, unit, mask);
  for (size_t i = 0; i < kBlockSize; ++i) EXPECT_EQ(mask.test(i) ? 0xFF : 0x5A, merged.bytes[i]) << i;
  EXPECT_TRUE(SameWhereGiven(block, merged.bytes, mask));
  EXPECT_FALSE(SameWhereGiven(block, unit, mask));
  unit = merged.bytes;
  unit[0x40] = 0x00;
  EXPECT_FALSE(SameWhereGiven(block, unit, mask));
}

}  // namespace

}  // namespace qbxflash
