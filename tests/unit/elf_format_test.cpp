// The ELF row read over bytes in memory: where each segment's bytes go,
// in every class and byte order, and why a file is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "tests/support/elf_builder.h"

namespace qbxflash {

namespace {

namespace eb = elf_builder;
using testing::HasSubstr;

struct Read {
  std::map<uint32_t, uint8_t> bytes;  // address: value, the later piece's
  std::vector<uint64_t> lines;        // of the pieces, as they came
  std::vector<Finding> findings;
  std::vector<std::string> checkLines;
  uint32_t entry = 0;
};

void KeepPiece(void* context, uint64_t line, uint32_t address, const uint8_t* bytes, int count) {
  Read& read = *static_cast<Read*>(context);
  if (count < 1 || count > 255) ADD_FAILURE() << "a piece of " << count;
  for (int i = 0; i < count; ++i) read.bytes[address + static_cast<uint32_t>(i)] = bytes[i];
  if (read.lines.empty() || read.lines.back() != line) read.lines.push_back(line);
}

void KeepFinding(void* context, Finding finding) {
  static_cast<Read*>(context)->findings.push_back(std::move(finding));
}

Read ReadElfText(const std::string& file) {
  Read read;
  MemoryInput memory{{file}};
  FormatReading reading;
  reading.input = InputOf(memory);
  reading.findings = {&read, KeepFinding};
  reading.data = {&read, KeepPiece};
  const std::string name = "FW.ELF";
  reading.checkLines = &read.checkLines;
  reading.name = &name;
  read.entry = kElfFormat.read(reading);
  return read;
}

std::string Counting(size_t count, int from) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(from + static_cast<int>(i)));
  return bytes;
}

std::map<uint32_t, uint8_t> Placed(uint32_t address, const std::string& bytes) {
  std::map<uint32_t, uint8_t> placed;
  for (size_t i = 0; i < bytes.size(); ++i)
    placed[address + static_cast<uint32_t>(i)] = static_cast<uint8_t>(bytes[i]);
  return placed;
}

// Code loaded and run at 0x08000000, initialised data loaded after it and
// run from RAM, .bss without bytes, a note: in every class and byte order,
// the loaded bytes at their physical addresses, nothing of the others.
TEST(ElfFormatTest, LoadedSegmentsGoToTheirPhysicalAddressesInEveryKind) {
  const std::string code = Counting(700, 1);  // more than a piece
  const std::string data = Counting(16, 0xA0);
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " big" : " little"));
      eb::Layout layout{wide, big, 0x08000101, {}};
      layout.segments.push_back({0x08000000, 0x08000000, code});
      layout.segments.push_back({0, 0, "NOTE", eb::kNote});
      layout.segments.push_back({0x080002BC, 0x20000000, data, eb::kLoad, eb::kReadWrite, 0x40});
      layout.segments.push_back({0x080002CC, 0x20000010, "", eb::kLoad, eb::kReadWrite, 0x100});
      const Read read = ReadElfText(eb::Build(layout));
      EXPECT_TRUE(read.findings.empty()) << read.findings[0].text;
      std::map<uint32_t, uint8_t> expected = Placed(0x08000000, code);
      const std::map<uint32_t, uint8_t> moved = Placed(0x080002BC, data);
      expected.insert(moved.begin(), moved.end());
      EXPECT_EQ(expected, read.bytes);
      EXPECT_EQ((std::vector<uint64_t>{1, 3}), read.lines);
      EXPECT_EQ(0x08000101u, read.entry);
      ASSERT_EQ(5u, read.checkLines.size());
      EXPECT_EQ(std::string("FW.ELF: ELF ") + (wide ? "64" : "32") + "-bit " + (big ? "big" : "little") +
                    "-endian, 4 program headers; loaded segments placed at their physical addresses",
                read.checkLines[0]);
      EXPECT_EQ("FW.ELF: segment 3: LOAD, offset " +
                    std::string(wide ? "0x3E0" : "0x374") +  // after the headers, the code and the note
                    ", physical 0x80002BC, virtual 0x20000000, 0x10 bytes in the file, 0x50 in memory, RW-; "
                    "sent at 0x80002BC-0x80002CB",
                read.checkLines[3]);
      EXPECT_THAT(read.checkLines[2], HasSubstr(": NOTE, "));
      EXPECT_THAT(read.checkLines[2], HasSubstr("; not sent: not a loadable segment"));
      EXPECT_THAT(read.checkLines[4], HasSubstr("; not sent: no bytes in the file"));
    }
  }
}

// Linkers that leave every physical address 0: the virtual ones place the
// bytes. One segment with a physical address keeps them all physical.
TEST(ElfFormatTest, AllPhysicalAddressesZeroPlaceAtTheVirtualOnes) {
  eb::Layout layout{false, false, 0, {{0, 0x1000, "AB"}, {0, 0x2000, "CD"}}};
  EXPECT_EQ((std::map<uint32_t, uint8_t>{{0x1000, 'A'}, {0x1001, 'B'}, {0x2000, 'C'}, {0x2001, 'D'}}),
            ReadElfText(eb::Build(layout)).bytes);
  layout.segments[1].physical = 0x300;
  EXPECT_EQ((std::map<uint32_t, uint8_t>{{0x0, 'A'}, {0x1, 'B'}, {0x300, 'C'}, {0x301, 'D'}}),
            ReadElfText(eb::Build(layout)).bytes);
}

// An ELF header of type ET_REL, without program headers.
std::string ObjectFile() {
  std::string file = eb::Build({false, false, 0, {}});
  file[16] = 1;  // e_type, little-endian
  return file;
}

// Each refusal names its reason, and the segment when it is one's; a
// segment that is refused gives no bytes, the others still do.
TEST(ElfFormatTest, RefusalsSayWhy) {
  eb::Layout beyondEnd{true, false, 0, {{0x100, 0x100, "ok"}, {0x200, 0x200, "cut"}}};
  beyondEnd.segments[1].claimedExtra = 10;
  const struct {
    const char* name;
    std::string file;
    FindingKind kind;
    uint64_t line;
    std::string text;
    size_t bytes;
  } cases[] = {
      {"Garbage",
       std::string("\x7f"
                   "ELF\x09junk",
                   9),
       FindingKind::NotARecord, 0, "not an ELF file libelf can read", 0},
      {"NoLoadableData",
       eb::Build({false, true, 0, {{0, 0, "NOTE", eb::kNote}, {0x100, 0x100, "", eb::kLoad, 6, 4}}}),
       FindingKind::NoData, 0, "the file holds no loadable data: no LOAD segment has bytes in the file", 0},
      {"ObjectFile", ObjectFile(), FindingKind::NoData, 0,
       "the file holds no loadable data: it is an object file, not linked into a program", 0},
      {"BeyondTheEnd", eb::Build(beyondEnd), FindingKind::Cut, 2,
       "segment 2's 13 bytes from offset 0xB2 run past the file's end at 0xB5", 2},
      {"BeyondAddressSpace", eb::Build({true, false, 0, {{0xFFFFFFFE, 0, "abc"}, {0x10, 0, "d"}}}),
       FindingKind::PastTop, 1, "segment 1's 3 bytes at 0xFFFFFFFE reach beyond address 0xFFFFFFFF", 1},
      {"Above4GiB", eb::Build({true, false, 0, {{0x100000000, 0, "abc"}}}), FindingKind::PastTop, 1,
       "segment 1's 3 bytes at 0x100000000 reach beyond address 0xFFFFFFFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadElfText(c.file);
    ASSERT_EQ(1u, read.findings.size());
    EXPECT_EQ(c.kind, read.findings[0].kind);
    EXPECT_EQ(c.line, read.findings[0].line);
    EXPECT_THAT(read.findings[0].text, testing::StartsWith(c.text));
    EXPECT_EQ(c.bytes, read.bytes.size());
  }
}

TEST(ElfFormatTest, TheMagicClaimsIt) {
  const std::string head = eb::Build({false, false, 0, {}});
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  EXPECT_EQ(FormatClaim::Sure, kElfFormat.claim(bytes, head.size()));
  EXPECT_EQ(FormatClaim::None, kElfFormat.claim(bytes, 3));
  EXPECT_EQ(FormatClaim::None, kElfFormat.claim(reinterpret_cast<const uint8_t*>("S00600004844521B"), 16));
  EXPECT_EQ(&kElfFormat, FormatOfWord("elf"));
}

}  // namespace

}  // namespace qbxflash
