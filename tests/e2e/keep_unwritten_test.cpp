// --keep-unwritten end to end: a unit whose FLASH holds calibration bytes
// in a block the firmware file gives only in part. With the option the
// block is read first and those bytes survive beside the file's; without it
// the block is 0xFF around the file's data. verify with the option compares
// only the file's bytes. The FLASH and the bytes on the wire are checked
// exactly.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::BlockMap;
using e2e::Bytes;
using e2e::Concat;
using e2e::Hex;
using e2e::kImageFile;
using e2e::ProgramCommand;
using e2e::VerifyCommand;
using testing::ElementsAre;
using testing::HasSubstr;

// The file: block 0x10000 whole, block 0x10100 up to 0x10163 only.
constexpr uint32_t kWhole = 0x10000;
constexpr uint32_t kPart = 0x10100;
constexpr size_t kFileBytes = 0x164;
// The unit's own: calibration at 0x10180 (where the file has nothing),
// old bytes at 0x10100 (where it has), and a block the file does not touch.
constexpr uint32_t kCalibration = 0x10180;
constexpr uint32_t kElsewhere = 0x10400;

struct KeptUnit {
  e2e::StationSession unit;
  std::vector<e2e::Piece> file;
  std::vector<e2e::Piece> own;

  KeptUnit() {
    file = unit.WriteBinaries({{kWhole, kFileBytes}}, 1);
    own = unit.WriteBinaries({{kPart, 16}, {kCalibration, 16}, {kElsewhere, 40}}, 10);
  }
  // qbxsim holding the unit's own bytes, with the file's over them when
  // programmed says so.
  testing::AssertionResult Start(bool programmed, std::vector<std::string> faults = {}) {
    std::vector<e2e::Piece> held = own;
    if (programmed) held = WholeBlocks(Kept());
    const testing::AssertionResult made = unit.SrecCat(held, "UNIT.S19");
    if (!made) return made;
    const testing::AssertionResult written = unit.SrecCat(file, kImageFile);
    if (!written) return written;
    faults.insert(faults.end(), {"--flash-in", "UNIT.S19"});
    return unit.Start(faults);
  }
  // Each block as a binary of its own, for srec_cat.
  std::vector<e2e::Piece> WholeBlocks(const BlockMap& blocks) const {
    std::vector<e2e::Piece> pieces;
    for (const auto& [address, block] : blocks) {
      pieces.push_back({address, block, "block" + std::to_string(address) + ".bin"});
      unit.dir.Write(pieces.back().binary, std::string(block.begin(), block.end()));
    }
    return pieces;
  }
  BlockMap FileBlocks() const { return e2e::ExpectedBlocks(file); }
  // The file's bytes over the unit's: what a write that keeps them leaves.
  BlockMap Kept() const {
    std::vector<e2e::Piece> both = own;
    both.insert(both.end(), file.begin(), file.end());
    return e2e::ExpectedBlocks(both);
  }
  // The unit as a write without the option leaves it: the file's blocks
  // whole, 0xFF around its data.
  BlockMap Overwritten() const {
    BlockMap blocks = e2e::ExpectedBlocks(own);
    for (const auto& [address, block] : FileBlocks()) blocks[address] = block;
    return blocks;
  }
};

Bytes Programmed(uint32_t address, const Bytes& block) {
  return Concat({ProgramCommand(address, block), VerifyCommand(address)});
}

struct WriteCase {
  const char* name;
  std::vector<std::string> options;
  bool keeps;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class KeepUnwrittenWriteTest : public testing::TestWithParam<WriteCase> {};

// Only the block the file gives in part is read, before its Program Block;
// the whole block goes out at once, and the block the file does not touch
// is not sent at all.
TEST_P(KeepUnwrittenWriteTest, KeepsTheUnitsBytesOnlyWithTheOption) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(false));
  std::vector<std::string> args = {"write", kImageFile, "--json"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const e2e::ScriptedRun run = kept.unit.Run(args);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(e2e::BlockEvents(e2e::JsonLines(run.output)),
              ElementsAre("0x10000 programmed 1", "0x10100 programmed 1"));
  const BlockMap wanted = GetParam().keeps ? kept.Kept() : kept.Overwritten();
  EXPECT_EQ(wanted, kept.unit.Flash());
  const Bytes partRead = GetParam().keeps ? VerifyCommand(kPart) : Bytes{};
  EXPECT_EQ(Hex(Concat({e2e::kHandshake, Programmed(kWhole, wanted.at(kWhole)), partRead,
                        Programmed(kPart, wanted.at(kPart))})),
            Hex(kept.unit.sim.ReadWire().toUnit));
}

INSTANTIATE_TEST_SUITE_P(Writes, KeepUnwrittenWriteTest,
                         testing::Values(WriteCase{"Kept", {"--keep-unwritten"}, true},
                                         WriteCase{"Overwritten", {}, false}),
                         [](const testing::TestParamInfo<WriteCase>& c) { return c.param.name; });

// A raw binary gives exactly its own bytes, as an S-record file does.
TEST(KeepUnwrittenTest, ARawBinaryKeepsTheUnitsBytesAfterItsEnd) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(false));
  const e2e::ScriptedRun run = kept.unit.Run(
      {"write", kept.file[0].binary, "--base", "0x10000", "--keep-unwritten"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(kept.Kept(), kept.unit.Flash());
}

// With --skip-same the read that the merge takes is the comparison too:
// one Verify Block per block, and the unit that holds the file's bytes
// beside its own is left alone.
TEST(KeepUnwrittenTest, SkipSameComparesTheMergedBlockWithItsOneRead) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(true));
  const e2e::ScriptedRun run = kept.unit.Run(
      {"write", kImageFile, "--keep-unwritten", "--skip-same", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(e2e::BlockEvents(e2e::JsonLines(run.output)),
              ElementsAre("0x10000 skipped 1", "0x10100 skipped 1"));
  EXPECT_EQ(kept.Kept(), kept.unit.Flash());
  EXPECT_EQ(Hex(e2e::ReadBack(kept.FileBlocks())), Hex(kept.unit.sim.ReadWire().toUnit));
}

TEST(KeepUnwrittenTest, SkipSameProgramsTheMergedBlockAfterItsOneRead) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(false));
  const e2e::ScriptedRun run = kept.unit.Run({"write", kImageFile, "--keep-unwritten", "--skip-same"});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap wanted = kept.Kept();
  EXPECT_EQ(wanted, kept.unit.Flash());
  EXPECT_EQ(Hex(Concat({e2e::kHandshake, VerifyCommand(kWhole), Programmed(kWhole, wanted.at(kWhole)),
                        VerifyCommand(kPart), Programmed(kPart, wanted.at(kPart))})),
            Hex(kept.unit.sim.ReadWire().toUnit));
}

// Without the unit's bytes the block cannot be merged: it fails, and is not
// programmed (0xFF there would lose what the option is to keep).
TEST(KeepUnwrittenTest, ABlockWhoseReadFailsIsNotProgrammed) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(false, {"--verify-reply", "@10100=62 37"}));
  const e2e::ScriptedRun run = kept.unit.Run({"write", kImageFile, "--keep-unwritten", "--json"});
  EXPECT_EQ(1, run.status);
  EXPECT_THAT(e2e::BlockEvents(e2e::JsonLines(run.output)),
              ElementsAre("0x10000 programmed 1", "0x10100 failed 1"));
  BlockMap wanted = e2e::ExpectedBlocks(kept.own);
  wanted[kWhole] = kept.FileBlocks().at(kWhole);
  EXPECT_EQ(wanted, kept.unit.Flash());
  EXPECT_EQ(Hex(Concat({e2e::kHandshake, Programmed(kWhole, wanted.at(kWhole)), VerifyCommand(kPart)})),
            Hex(kept.unit.sim.ReadWire().toUnit));
}

// A dry run without --skip-same has no use for the unit's bytes: it sends
// the handshakes alone, as it does without the option.
TEST(KeepUnwrittenTest, DryRunReadsNothing) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(false));
  const e2e::ScriptedRun run = kept.unit.Run({"write", kImageFile, "--keep-unwritten", "--dry-run"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(e2e::ExpectedBlocks(kept.own), kept.unit.Flash());
  EXPECT_EQ(Hex(e2e::kHandshake), Hex(kept.unit.sim.ReadWire().toUnit));
}

struct VerifyCase {
  const char* name;
  std::vector<std::string> options;
  int status;
  const char* partAction;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class KeepUnwrittenVerifyTest : public testing::TestWithParam<VerifyCase> {};

// The unit holds the file's bytes and its calibration beside them: only a
// verify that compares the file's bytes alone finds it right.
TEST_P(KeepUnwrittenVerifyTest, ComparesOnlyTheFilesBytesWithTheOption) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(true));
  std::vector<std::string> args = {"verify", kImageFile, "--json"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const e2e::ScriptedRun run = kept.unit.Run(args);
  EXPECT_EQ(GetParam().status, run.status) << run.errors;
  EXPECT_THAT(e2e::BlockEvents(e2e::JsonLines(run.output)),
              ElementsAre("0x10000 same 1", std::string("0x10100 ") + GetParam().partAction + " 1"));
  EXPECT_EQ(kept.Kept(), kept.unit.Flash());
  EXPECT_EQ(Hex(e2e::ReadBack(kept.FileBlocks())), Hex(kept.unit.sim.ReadWire().toUnit));
}

INSTANTIATE_TEST_SUITE_P(Verifies, KeepUnwrittenVerifyTest,
                         testing::Values(VerifyCase{"FilesBytesOnly", {"--keep-unwritten"}, 0, "same"},
                                         VerifyCase{"WholeBlocks", {}, 1, "different"}),
                         [](const testing::TestParamInfo<VerifyCase>& c) { return c.param.name; });

// A station's serial number in the block the file gives in part counts as
// the file's: it is written, the calibration beside it kept. The option
// comes from the station's profile, as every station option may.
TEST(KeepUnwrittenTest, StationWritesTheSerialNumberAndKeepsTheRest) {
  KeptUnit kept;
  ASSERT_TRUE(kept.Start(false));
  kept.unit.dir.Write("profile.toml", "file = \"IN.S19\"\nkeep-unwritten = true\ncount = 1\n");
  const e2e::ScriptedRun run = kept.unit.Run({"station", "--profile", "profile.toml", "--serial-at",
                                              "0x101F0", "--serial-format", "u32le", "--serial-file",
                                              "serial.txt", "--serial-start", "0x12345678"});
  EXPECT_EQ(0, run.status) << run.errors;
  BlockMap wanted = kept.Kept();
  const Bytes serial{0x78, 0x56, 0x34, 0x12};
  std::copy(serial.begin(), serial.end(), wanted[kPart].begin() + 0xF0);
  EXPECT_EQ(wanted, kept.unit.Flash());
  EXPECT_THAT(Hex(kept.unit.sim.ReadWire().toUnit),
              HasSubstr(Hex(Concat({VerifyCommand(kPart), Programmed(kPart, wanted.at(kPart))}))));
}

}  // namespace
