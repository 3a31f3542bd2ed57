// qbxflash verify and read end to end: verify compares the unit's blocks
// with the file and never programs; read writes what the unit holds as a
// file that the operator's dialogue programs into another unit, and leaves
// nothing behind when it fails.
#include <sys/resource.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::BlockMap;
using e2e::Bytes;
using e2e::Hex;
using e2e::kImageFile;
using testing::ElementsAre;
using testing::HasSubstr;

// Two pieces with gaps, over three blocks from 0x20000.
const std::vector<std::pair<uint32_t, size_t>> kGappedParts = {{0x20010, 0x40}, {0x20100, 300}};

TEST(StationVerifyTest, UnitHoldingTheFileIsTheSameInEveryBlock) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries(kGappedParts);
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run({"verify", kImageFile, "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(e2e::BlockEventsOf(blocks, "same"), e2e::BlockEvents(e2e::JsonLines(run.output)));
  EXPECT_EQ(blocks, unit.Flash());
  EXPECT_EQ(Hex(e2e::ReadBack(blocks)), Hex(unit.sim.ReadWire().toUnit));
}

// The unit holds the file's first block, the second with one bit changed,
// and nothing of the third.
TEST(StationVerifyTest, DifferingBlocksAreToldAndNothingIsProgrammed) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  e2e::Piece held{0x10000, Bytes(pieces[0].data.begin(), pieces[0].data.begin() + 2 * e2e::kBlockSize),
                  "held.bin"};
  held.data[0x123] ^= 0x01;
  unit.dir.Write(held.binary, std::string(held.data.begin(), held.data.end()));
  ASSERT_TRUE(unit.SrecCat({held}, "HELD.S19"));
  ASSERT_TRUE(unit.Start({"--flash-in", "HELD.S19"}));

  const e2e::ScriptedRun run = unit.Run({"verify", kImageFile, "--json"});
  EXPECT_EQ(1, run.status);
  EXPECT_THAT(run.errors, HasSubstr("2 of 3 blocks differ from the file"));
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_THAT(e2e::BlockEvents(lines),
              ElementsAre("0x10000 same 1", "0x10100 different 1", "0x10200 different 1"));
  EXPECT_EQ("2", lines.back()["different"]);
  EXPECT_EQ(e2e::ExpectedBlocks({held}), unit.Flash());
  EXPECT_EQ(Hex(e2e::ReadBack(e2e::ExpectedBlocks(pieces))), Hex(unit.sim.ReadWire().toUnit));
}

// The operator's dialogue programs file (as MAIN305.S19) into a new unit;
// that unit's FLASH.
BlockMap ProgramByTheDialogue(const std::string& file) {
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", file);
  e2e::Sim sim;
  e2e::Console qbx;
  EXPECT_TRUE(sim.Start(dir, {"--flash-out", dir.File("flash.s37")}));
  EXPECT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  EXPECT_TRUE(e2e::GoToUnitOn(qbx));
  qbx.Send("c");
  EXPECT_TRUE(qbx.WaitFor("Program terminated.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_THAT(qbx.Transcript(), testing::Not(HasSubstr("Error")));
  EXPECT_EQ("", qbx.Stderr()) << "the dialogue finds fault with what read wrote";
  return e2e::RecordBlocks(dir.Read("flash.s37"));
}

TEST(StationReadTest, WhatIsReadProgramsAnotherUnitAlike) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries(kGappedParts);
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run({"read", "0x20000", "0x300", "OUT.S19", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(e2e::BlockEventsOf(blocks, "read"), e2e::BlockEvents(e2e::JsonLines(run.output)));
  const BlockMap held = unit.Flash();
  EXPECT_EQ(blocks, held);
  EXPECT_EQ(Hex(e2e::ReadBack(blocks)), Hex(unit.sim.ReadWire().toUnit));
  const std::string out = unit.dir.Read("OUT.S19");
  EXPECT_EQ(blocks, e2e::RecordBlocks(out));
  EXPECT_EQ(held, ProgramByTheDialogue(out));
}

struct FailedRead {
  const char* name;
  std::vector<std::string> simArgs;
  int status;
};

void PrintTo(const FailedRead& c, std::ostream* os) { *os << c.name; }

struct FailedReadTest : testing::TestWithParam<FailedRead> {};

TEST_P(FailedReadTest, LeavesNoFileBehind) {
  e2e::StationSession unit;
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}}), kImageFile));
  ASSERT_TRUE(std::filesystem::create_directory(unit.dir.File("out")));
  ASSERT_TRUE(unit.Start(GetParam().simArgs));
  const e2e::ScriptedRun run = unit.Run({"read", "0x10000", "0x300", "out/OUT.S19", "--timeout", "0.3"});
  EXPECT_EQ(GetParam().status, run.status) << run.errors;
  unit.Flash();
  EXPECT_TRUE(std::filesystem::is_empty(unit.dir.File("out"))) << "read left a file in the folder of OUT";
}

INSTANTIATE_TEST_SUITE_P(
    Units, FailedReadTest,
    testing::Values(FailedRead{"Silent", {"--reset-reply", ""}, 4},
                    // The second block's Verify Block answered wrongly, its bytes left out.
                    FailedRead{"WrongReadBack", {"--flash-in", kImageFile, "--verify-reply", "1=61 38"}, 1}),
    [](const testing::TestParamInfo<FailedRead>& caseInfo) { return std::string(caseInfo.param.name); });

// Past the file size limit (ulimit -f) the write of OUT fails as on a full
// disk, with its reason, rather than end the program by a signal.
TEST(StationReadTest, OutPastTheFileSizeLimitFailsWithItsReason) {
  e2e::StationSession unit;
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}}), kImageFile));
  ASSERT_TRUE(std::filesystem::create_directory(unit.dir.File("out")));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit small = saved;
  small.rlim_cur = 1024;  // less than OUT, more than what goes to standard error
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const e2e::ScriptedRun run = unit.Run({"read", "0x10000", "0x300", "out/OUT.S19"});
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
  EXPECT_EQ(2, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("out/OUT.S19: File too large"));
  unit.Flash();
  EXPECT_TRUE(std::filesystem::is_empty(unit.dir.File("out"))) << "read left a file in the folder of OUT";
}

}  // namespace
