/*
 * Runs the S-record checker over small files held in memory and compares what it reports: the kind
 * and line of the findings, the finding lines with their limits, and the summary of the data and
 * of the 256-byte blocks the run sends. Check hands the same text to the checker three times and
 * returns one report, which Kinds, FindingLines and SummaryLines turn into text to compare. The
 * last test works on the block set alone.
 */
#include "formats/run_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/firmware_test_support.h"

namespace qbxflash {

namespace {

using firmware_test::Pattern;
using firmware_test::Record;

// Indexed by the number of a finding's kind, so the order must follow the enum's. A name left out
// at the end would leave a null pointer, which Kinds cannot turn into a string.
const char* const kKindNames[kFindingKinds] = {"NotARecord",    "BadType",  "BadDigit",     "Length",
                                               "ShortCount",    "Checksum", "Cut",          "Count",
                                               "AfterEnd",      "PastTop",  "LineEnd",      "Layout",
                                               "LowerCase",     "RunStops", "RunAborts",    "RunPastEnd",
                                               "RunByte",       "RunExtra", "RunOutOfStep", "RunAgain",
                                               "NotAHexRecord", "HexCount", "NoData",       "Overlap",
                                               "Note"};

// Each of the three sources gets a TextSource of its own over the same text, so none depends on
// how far another has read. "F" is the file name that starts the report's lines.
CheckReport Check(const std::string& text) {
  TextSource run{text}, strict{text}, again{text};
  return CheckSRecords("F", SourceOf(run), SourceOf(strict), SourceOf(again));
}

// "RunAgain@2 Checksum@3": the kinds and lines of the findings kept.
std::string Kinds(const CheckReport& report) {
  std::string kinds;
  for (const Finding& f : report.findings) {
    kinds += (kinds.empty() ? "" : " ") + std::string(kKindNames[static_cast<int>(f.kind)]) + "@" +
             std::to_string(f.line);
  }
  return kinds;
}

// An end record with address 0: the bytes add up to 04, and the checksum FB is the complement.
const std::string kS8 = "S804000000FB\r\n";

struct CheckCase {
  const char* name;
  std::string text;
  const char* kinds;  // "" for a file the run programs exactly
};

TEST(RunCheckTest, FindingsOfTheRunAndTheFile) {
  const auto a = Pattern(512, 0x11);
  const auto b = Pattern(64, 0x80);
  const std::vector<uint8_t> first(a.begin(), a.begin() + 32);
  const std::vector<uint8_t> second(a.begin() + 32, a.begin() + 48);
  std::string manyChecksums;
  for (uint32_t r = 0; r < 20; ++r) {
    std::string line = Record("S1", 0x100 * r, {1, 2});
    // The third character from the end is the checksum's last digit, before "\r\n". Swapping it
    // for a digit it is not makes the checksum wrong and leaves the rest of the record valid.
    line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0';
    manyChecksums += line;
  }
  // Line numbers count from 1. The same record twice gives RunAgain alone, while other bytes over
  // earlier ones give Overlap as well. The gap case leaves 0x140 to 0x15F empty within one block
  // and aborts the run, whereas a jump to another block is fine. Of the 20 wrong checksums only
  // the first ten are kept.
  const CheckCase cases[] = {
      {"worked example", Record("S2", 0x010000, first) + Record("S2", 0x010100, second) + kS8, ""},
      {"blocks in descending order", Record("S1", 0x0200, b) + Record("S1", 0x0100, b) + kS8, ""},
      {"a stretch across blocks in records of 20",
       [&] {
         // 20 does not divide 256, so the record at offset 240 runs over into the next block,
         // which must raise no finding.
         std::string text;
         for (uint32_t at = 0; at < 500; at += 20) {
           text += Record("S3", 0x80000000u + at, std::vector<uint8_t>(a.begin() + at, a.begin() + at + 20));
         }
         return text;
       }(),
       ""},
      {"a record repeated", Record("S1", 0x0100, b) + Record("S1", 0x0100, b) + kS8, "RunAgain@2"},
      {"a shorter record over an earlier one",
       Record("S1", 0x0100, first) + Record("S1", 0x0100, second) + kS8, "RunAgain@2 Overlap@2"},
      {"an overlap across the stretch",
       Record("S1", 0x0100, b) + Record("S1", 0x0300, b) + Record("S1", 0x0100, b) + kS8, "RunAgain@3"},
      {"a gap inside a block", Record("S1", 0x0100, b) + Record("S1", 0x0160, b) + kS8, "RunAborts@2"},
      {"S0 first", "S00600004844521B\r\n" + Record("S1", 0x0100, b) + kS8, "RunStops@1"},
      {"S0 alone", "S00600004844521B\r\n", ""},
      {"Ctrl-Z and garbage after the data",
       Record("S1", 0x0100, b) + "\x1A"
                                 "garbage",
       ""},
      {"a blank line after the data ends the run past the end of the file", Record("S1", 0x0100, b) + "\r\n",
       "RunPastEnd@2"},
      {"a blank line between records", Record("S1", 0x0100, b) + "\r\n" + Record("S1", 0x0200, b),
       "RunStops@2 Layout@2"},
      {"a bad digit", "S1050100AGBB94\r\n" + kS8, "BadDigit@1 RunOutOfStep@2"},
      {"data after the end record", Record("S1", 0x0100, b) + kS8 + Record("S1", 0x0200, b), "AfterEnd@3"},
      {"the file cut inside the last record", Record("S1", 0x0100, b) + Record("S1", 0x0140, b).substr(0, 20),
       "Cut@2 RunPastEnd@2"},
      {"many checksum mismatches", manyChecksums,
       "Checksum@1 Checksum@2 Checksum@3 Checksum@4 Checksum@5 Checksum@6 Checksum@7 Checksum@8 Checksum@9 "
       "Checksum@10"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckReport report = Check(c.text);
    EXPECT_EQ(Kinds(report), c.kinds);
    // An empty list of kinds must also mean a count of 0, so that no finding is counted without
    // being kept.
    EXPECT_EQ(report.findingCount == 0, std::string(c.kinds).empty());
  }
}

TEST(RunCheckTest, SummaryAndCappedFindingLines) {
  const auto data = Pattern(300, 1);
  const CheckReport report = Check(
      Record("S2", 0x010000, std::vector<uint8_t>(data.begin(), data.begin() + 200)) +
      Record("S2", 0x0100C8, std::vector<uint8_t>(data.begin() + 200, data.end())) +
      Record("S1", 0x0400, {1}) + kS8);
  // Ranges come in address order although the byte at 0x400 is last in the file. The first two
  // records join: 300 bytes from 0x10000 end at 0x1012B. The blocks sent are whole, so that range
  // grows to 0x101FF and the single byte to 0x4FF.
  EXPECT_EQ(
      SummaryLines(report),
      (std::vector<std::string>{"F: 3 data records (S1 S2), 301 bytes in 2 ranges: 0x400, 0x10000-0x1012B",
                                "F: the run sends 3 blocks in 2 ranges: 0x400-0x4FF, 0x10000-0x101FF"}));
  EXPECT_TRUE(FindingLines(report).empty());

  std::string text;
  for (uint32_t r = 0; r < 14; ++r) {
    std::string line = Record("S1", 0x100 * r, {1, 2});
    line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0';
    text += line;
  }
  const std::vector<std::string> lines = FindingLines(Check(text));
  // Ten lines for the findings kept and one for the other four of the 14.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[10], "F: and 4 more checksum mismatches");
  // A limit of 5 for the lines leaves 9 of 14 to the last line, which then speaks of findings in
  // general.
  const std::vector<std::string> firstFive = FindingLines(Check(text), 5);
  ASSERT_EQ(firstFive.size(), 6u);
  EXPECT_EQ(firstFive[4].substr(0, 20), "F:5: checksum mismat");
  EXPECT_EQ(firstFive[5], "F: and 9 more findings");
}

// The summary: the data in address order, each byte once, the bytes given
// again; the blocks as the run sends them, whatever it misreads.
TEST(RunCheckTest, SummaryOfTheDataAndOfTheBlocksSent) {
  const auto data = Pattern(32, 0);
  std::string fourBlocks;
  for (uint32_t at = 0x10000; at < 0x10400; at += 32) fourBlocks += Record("S2", at, data);
  // A record here is 78 characters: 2 for the type, 2 count, 6 address, 64 data, 2 checksum and
  // the line end. This hits a data digit of the tenth record, at 0x10120, so the summary loses 32
  // bytes from there, yet the run still sends all four blocks.
  fourBlocks[9 * 78 + 20] = 'G';  // in the second block
  // A record that starts over at 0x100 makes the run send the block again; one at 0x110, inside
  // the data just given, does not.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> summary;
  } cases[] = {
      {"a bad digit inside a record",
       fourBlocks + kS8,
       {"F: 31 data records (S2), 992 bytes in 2 ranges: 0x10000-0x1011F, 0x10140-0x103FF",
        "F: the run sends 4 blocks at 0x10000-0x103FF"}},
      {"bytes given again with other values",
       Record("S1", 0x0100, data) + Record("S1", 0x0110, std::vector<uint8_t>(16, 0xAA)) + kS8,
       {"F: 2 data records (S1), 32 bytes at 0x100-0x11F; 16 bytes given again with other values",
        "F: the run sends 1 block at 0x100-0x1FF"}},
      {"a record given twice",
       Record("S1", 0x0100, data) + Record("S1", 0x0100, data) + kS8,
       {"F: 2 data records (S1), 32 bytes at 0x100-0x11F; 32 bytes given again with the same values",
        "F: the run sends 2 blocks (1 of them again) at 0x100-0x1FF"}},
      {"no data", "S00600004844521B\r\n" + kS8, {"F: no data records", "F: the run sends 0 blocks"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryLines(Check(c.text)), c.summary);
  }
}

// Only a bit per block the run sends is kept, whatever the file's size.
TEST(BlockSetTest, InsertsOnceAndListsRanges) {
  BlockSet set;
  EXPECT_TRUE(InsertBlock(set, 0x1000));
  EXPECT_FALSE(InsertBlock(set, 0x10FF)) << "the same block";
  EXPECT_TRUE(InsertBlock(set, 0x1100));
  EXPECT_TRUE(InsertBlock(set, 0xFFFFFF00u));
  EXPECT_TRUE(InsertBlock(set, 0));
  uint64_t count = 0;
  // The limit of 2 cuts the list but not the count: the third range, the block at 0xFFFFFF00, is
  // counted and not listed. The neighbours 0x1000 and 0x1100 merge into one range.
  const std::vector<AddressRange> ranges = BlockRanges(set, 2, &count);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, 0u);
  EXPECT_EQ(ranges[0].last, 0xFFu);
  EXPECT_EQ(ranges[1].first, 0x1000u);
  EXPECT_EQ(ranges[1].last, 0x11FFu);
  // Counts blocks, not calls: the second insert into the block at 0x1000 added nothing.
  EXPECT_EQ(set.count, 4u);
}

}  // namespace

}  // namespace qbxflash
