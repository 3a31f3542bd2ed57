// The firmware formats end to end: a raw binary placed by --base, a file
// told apart by its first bytes or forced by --format, and read writing
// S-records, Intel HEX or a raw binary that write programs back alike.
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::BlockMap;
using e2e::Hex;
using testing::HasSubstr;

constexpr uint32_t kBase = 0x10010;
constexpr size_t kLength = 700;  // three blocks, the first and last in part

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A build's raw binary goes where --base says, the blocks around its bytes
// 0xFF as for any file, and check names it for what it is.
TEST(FirmwareFormatsTest, ARawBinaryIsProgrammedAtItsBase) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{kBase, kLength}});
  const std::string base = "0x10010";
  const e2e::ScriptedRun check = e2e::RunScripted(unit.dir, {"check", pieces[0].binary, "--base", base}, "");
  EXPECT_EQ(0, check.status) << check.errors;
  EXPECT_EQ((std::vector<std::string>{pieces[0].binary + ": raw binary, 700 bytes at 0x10010-0x102CB",
                                      pieces[0].binary + ": write sends 3 blocks at 0x10000-0x102FF"}),
            Lines(check.output));
  ASSERT_TRUE(unit.Start());
  const e2e::ScriptedRun run = unit.Run({"write", pieces[0].binary, "--base", base});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(blocks, unit.Flash());
  EXPECT_EQ(Hex(e2e::CleanWrite(blocks)), Hex(unit.sim.ReadWire().toUnit));
  // prepare makes of it the S-records the dialogue programs.
  const e2e::ScriptedRun prepare = e2e::RunScripted(unit.dir,
                                                    {"prepare", pieces[0].binary, "OUT.S19", "--base", base},
                                                    "");
  EXPECT_EQ(0, prepare.status) << prepare.errors;
  EXPECT_EQ(blocks, e2e::RecordBlocks(unit.dir.Read("OUT.S19")));
}

// A file that is none of the formats, or whose format --base does not
// suit, is refused by every command that takes a firmware file before it
// touches a port; so is a command line that asks for what cannot be.
TEST(FirmwareFormatsTest, WhatIsNoFirmwareFileOrNoRawBinaryIsRefused) {
  e2e::TempDir dir;
  dir.Write("IN.bin", std::string("\x00\x10\x00\x20\x41\x01\x00\x08", 8));
  dir.Write("IN.S19", "S1050100AABB94\r\nS9030000FC\r\n");
  const std::string noPort = dir.File("no-such-port");
  const struct {
    const char* name;
    std::vector<std::string> args;  // after the command word and the file
    std::string file;
    std::string complaint;  // the whole of standard error's first line
  } cases[] = {
      {"NoneOfTheFormats", {}, "IN.bin", ""},
      {"BaseForAnSRecordFile",
       {"--base", "0x100"},
       "IN.S19",
       "qbxflash: IN.S19 is an S-record file; --base places a raw binary only: give --format bin to read it "
       "as "
       "one"},
      {"BinWithoutBase",
       {"--format", "bin"},
       "IN.bin",
       "qbxflash: --format bin wants --base ADDRESS: where the file's first byte goes"},
      {"BaseWithAnotherFormat",
       {"--format", "ihex", "--base", "0"},
       "IN.bin",
       "qbxflash: --base places a raw binary; it does not go with --format ihex"},
      {"UnknownWord", {"--format", "coff"}, "IN.bin", "qbxflash: --format wants srec, ihex"},
      {"BaseTooHigh",
       {"--base", "0x100000000"},
       "IN.bin",
       "qbxflash: --base wants an address below 2^32, not: 0x100000000"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"write", "verify", "station", "check", "prepare"}) {
      SCOPED_TRACE(c.name + (" " + command));
      std::vector<std::string> args = {command, c.file};
      if (command == "prepare") args.emplace_back("OUT.S19");
      if (command != "check" && command != "prepare") {
        args.insert(args.end(), {"--port", noPort});
      }
      args.insert(args.end(), c.args.begin(), c.args.end());
      const e2e::ScriptedRun run = e2e::RunScripted(dir, args, "");
      EXPECT_EQ(2, run.status) << run.errors;
      EXPECT_EQ("", run.output);
      const std::string first = run.errors.substr(0, run.errors.find('\n'));
      if (c.complaint.empty()) {
        // The list of formats is the table's; the hint is the same.
        EXPECT_THAT(first, testing::StartsWith("qbxflash: IN.bin is not an S-record"));
        EXPECT_THAT(first, testing::EndsWith(" file; give --base ADDRESS for a raw binary"));
      } else {
        EXPECT_THAT(first, testing::StartsWith(c.complaint));
      }
      EXPECT_THAT(run.errors, testing::Not(HasSubstr("no-such-port")));
      EXPECT_EQ("", dir.Read("OUT.S19"));
    }
  }
}

// --format reads a file as the format named whatever its first bytes say;
// --format bin with --base reads one that begins like an S-record file as
// the binary it is.
TEST(FirmwareFormatsTest, FormatForcesTheReading) {
  e2e::TempDir dir;
  // A blank line before the records: told by its first bytes it is text,
  // an S-record file with findings; Intel HEX passes blank lines over.
  dir.Write("IN.HEX", "\n:020100000102FA\n:00000001FF\n");
  const e2e::ScriptedRun told = e2e::RunScripted(dir, {"check", "IN.HEX"}, "");
  EXPECT_EQ(1, told.status) << told.output;
  const e2e::ScriptedRun forced = e2e::RunScripted(dir, {"check", "IN.HEX", "--format", "ihex"}, "");
  EXPECT_EQ(0, forced.status) << forced.output << forced.errors;
  EXPECT_THAT(Lines(forced.output),
              testing::Contains("IN.HEX: 1 data record (Intel HEX), 2 bytes at 0x100-0x101"));
  dir.Write("S.bin", "S1");
  const e2e::ScriptedRun binary = e2e::RunScripted(dir,
                                                   {"check", "S.bin", "--format", "bin", "--base", "0x2000"},
                                                   "");
  EXPECT_EQ(0, binary.status) << binary.errors;
  EXPECT_THAT(Lines(binary.output), testing::Contains("S.bin: raw binary, 2 bytes at 0x2000-0x2001"));
}

struct ReadInto {
  const char* name;
  std::string out;
  std::vector<std::string> args;       // read's own, after OUT
  std::vector<std::string> writeArgs;  // write's, after the file
  char first;                          // OUT's first character; 0: a raw binary
};

void PrintTo(const ReadInto& c, std::ostream* os) { *os << c.name; }

struct ReadIntoTest : testing::TestWithParam<ReadInto> {};

// What read writes in each format, write programs into another unit
// alike: the same blocks in its FLASH as in the first unit's.
TEST_P(ReadIntoTest, WriteProgramsWhatReadWrote) {
  const ReadInto& c = GetParam();
  e2e::StationSession held;
  const std::vector<e2e::Piece> pieces = held.WriteBinaries({{kBase, kLength}}, 7);
  ASSERT_TRUE(held.SrecCat(pieces, e2e::kImageFile));
  ASSERT_TRUE(held.Start({"--flash-in", e2e::kImageFile}));
  std::vector<std::string> read = {"read", "0x10010", std::to_string(kLength), c.out};
  read.insert(read.end(), c.args.begin(), c.args.end());
  const e2e::ScriptedRun run = held.Run(read);
  EXPECT_EQ(0, run.status) << run.errors;
  held.Flash();
  const std::string out = held.dir.Read(c.out);
  ASSERT_FALSE(out.empty());
  if (c.first == 0) {
    EXPECT_EQ(Hex(pieces[0].data), Hex(e2e::Bytes(out.begin(), out.end())));
  } else {
    EXPECT_EQ(c.first, out[0]);
  }

  e2e::StationSession fresh;
  fresh.dir.Write(c.out, out);
  ASSERT_TRUE(fresh.Start());
  std::vector<std::string> write = {"write", c.out};
  write.insert(write.end(), c.writeArgs.begin(), c.writeArgs.end());
  const e2e::ScriptedRun written = fresh.Run(write);
  EXPECT_EQ(0, written.status) << written.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(blocks, fresh.Flash());
  EXPECT_EQ(Hex(e2e::CleanWrite(blocks)), Hex(fresh.sim.ReadWire().toUnit));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadIntoTest,
    testing::Values(ReadInto{"SRecords", "OUT.s19", {}, {}, 'S'},
                    ReadInto{"IntelHexByEnding", "OUT.HEX", {}, {}, ':'},
                    ReadInto{"IntelHexByFormat", "OUT.dat", {"--format", "ihex"}, {}, ':'},
                    ReadInto{"RawBinaryByEnding", "OUT.bin", {}, {"--base", "0x10010"}, 0},
                    ReadInto{"RawBinaryByFormat", "OUT.img", {"--format", "bin"}, {"--base", "65552"}, 0}),
    [](const testing::TestParamInfo<ReadInto>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
