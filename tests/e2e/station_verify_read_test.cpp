// qbxflash verify and read end to end: verify compares the unit's blocks
// with the file and never programs; read writes what the unit holds as a
// file that the operator's dialogue programs into another unit, and leaves
// nothing behind when it fails.
#include <sys/resource.h>

#include <filesystem>
#include <ostream>
#include <sstream>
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
  // The unit is loaded from the very file it is then compared with, so each block must be reported
  // as the same.
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run({"verify", kImageFile, "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(e2e::BlockEventsOf(blocks, "same"), e2e::BlockEvents(e2e::JsonLines(run.output)));
  EXPECT_EQ(blocks, unit.Flash());
  // Only the handshake and Verify Block commands may have been sent; a single Program Block would
  // make the bytes differ.
  EXPECT_EQ(Hex(e2e::ReadBack(blocks)), Hex(unit.sim.ReadWire().toUnit));
}

// The unit holds the file's first block, the second with one bit changed,
// and nothing of the third.
TEST(StationVerifyTest, DifferingBlocksAreToldAndNothingIsProgrammed) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  // The first 512 of the file's 768 bytes, which leaves block 0x10200 without data in the unit.
  e2e::Piece held{0x10000, Bytes(pieces[0].data.begin(), pieces[0].data.begin() + 2 * e2e::kBlockSize),
                  "held.bin"};
  // Offset 0x123 lies in the second block, at 0x10123, so one flipped bit there must be enough to
  // make 0x10100 differ.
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
  // Compared with the two blocks the unit was loaded with, not the file's three: a repaired bit or
  // an added third block would fail here.
  EXPECT_EQ(e2e::ExpectedBlocks({held}), unit.Flash());
  // Built from the file's blocks, so all three must have been asked for: verify goes on after the
  // first difference and also asks for the block the unit doesn't hold.
  EXPECT_EQ(Hex(e2e::ReadBack(e2e::ExpectedBlocks(pieces))), Hex(unit.sim.ReadWire().toUnit));
}

// The lines of write --help that show how to compare a whole range, each
// without its "  qbxflash ": two reads, then "&& cmp ..." after the second.
std::vector<std::string> CompareRecipe() {
  e2e::TempDir dir;
  const e2e::ScriptedRun help = e2e::RunScripted(dir, {"write", "--help"}, "");
  std::vector<std::string> recipe;
  std::istringstream lines(help.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  qbxflash read ", 0) == 0) recipe.push_back(line.substr(11));
  }
  return recipe;
}

// Words split at blanks, P1 and P2 the ports given.
std::vector<std::string> Words(const std::string& text, const std::string& p1, const std::string& p2) {
  std::vector<std::string> words;
  std::istringstream split(text);
  std::string word;
  while (split >> word) words.push_back(word == "P1" ? p1 : word == "P2" ? p2 : word);
  return words;
}

// A unit that holds the file's one block and other bytes in a block beyond
// it is the same as far as verify goes; the reads and cmp that --help shows
// find the difference.
TEST(StationVerifyTest, BlocksOutsideTheFileAreNotComparedAndTheHelpsReadsFindThem) {
  const std::vector<std::pair<uint32_t, size_t>> parts = {{0x10000, 0x1000}};
  e2e::StationSession good;
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = good.WriteBinaries(parts);
  unit.WriteBinaries(parts);
  ASSERT_TRUE(good.SrecCat(pieces, "GOOD.S19"));
  e2e::Piece changed = pieces[0];
  changed.binary = "changed.bin";
  changed.data[0x567] ^= 0x10;
  unit.dir.Write(changed.binary, std::string(changed.data.begin(), changed.data.end()));
  ASSERT_TRUE(unit.SrecCat({changed}, "THIS.S19"));
  const e2e::Piece small{0x10000, Bytes(pieces[0].data.begin(), pieces[0].data.begin() + e2e::kBlockSize),
                         "small.bin"};
  unit.dir.Write(small.binary, std::string(small.data.begin(), small.data.end()));
  ASSERT_TRUE(unit.SrecCat({small}, "small.srec"));

  ASSERT_TRUE(unit.Start({"--flash-in", "THIS.S19"}));
  const e2e::ScriptedRun verify = unit.Run({"verify", "small.srec"});
  EXPECT_EQ(0, verify.status) << verify.errors;
  EXPECT_THAT(verify.output, HasSubstr("Done: 1 block the same"));
  unit.Flash();

  const std::vector<std::string> recipe = CompareRecipe();
  ASSERT_EQ(2u, recipe.size());
  const size_t cmp = recipe[1].find(" && ");
  ASSERT_NE(std::string::npos, cmp) << recipe[1];
  ASSERT_TRUE(good.Start({"--flash-in", "GOOD.S19"}));
  ASSERT_TRUE(unit.Start({"--flash-in", "THIS.S19"}));
  for (const std::string& read : {recipe[0], recipe[1].substr(0, cmp)}) {
    const e2e::ScriptedRun run = e2e::RunScripted(unit.dir, Words(read, good.sim.device, unit.sim.device),
                                                  "");
    EXPECT_EQ(0, run.status) << read << ": " << run.errors;
  }
  EXPECT_FALSE(e2e::Shell("cd '" + unit.dir.path + "' && " + recipe[1].substr(cmp + 4) + " >/dev/null"));
  BlockMap expected = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(expected, e2e::RecordBlocks(unit.dir.Read("good.s19")));
  expected[0x10500][0x67] ^= 0x10;
  EXPECT_EQ(expected, e2e::RecordBlocks(unit.dir.Read("this.s19")));
  good.Flash();
  unit.Flash();
}

// The operator's dialogue programs file (as MAIN305.S19) into a new unit;
// that unit's FLASH.
BlockMap ProgramByTheDialogue(const std::string& file) {
  // A folder and simulator of its own, so this unit starts without the first one's FLASH and its
  // dump can't be mistaken for the other.
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", file);
  e2e::Sim sim;
  e2e::Console qbx;
  EXPECT_TRUE(sim.Start(dir, {"--flash-out", dir.File("flash.s37")}));
  // The simulator has to be started first, since its device is part of this argument.
  EXPECT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  EXPECT_TRUE(e2e::GoToUnitOn(qbx));
  qbx.Send("c");
  EXPECT_TRUE(qbx.WaitFor("Program terminated.\n"));
  // The dialogue's exit comes before the wait for qbxsim, which ends once it has seen the port
  // closed. The dump is read after both.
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
  // 0x300 bytes are 768, the three blocks from 0x20000 that the two pieces touch: the second
  // piece's 300 bytes end at 0x2022B.
  const e2e::ScriptedRun run = unit.Run({"read", "0x20000", "0x300", "OUT.S19", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(e2e::BlockEventsOf(blocks, "read"), e2e::BlockEvents(e2e::JsonLines(run.output)));
  // Kept in a variable because it is needed twice: against the image here and against the second
  // unit at the end.
  const BlockMap held = unit.Flash();
  EXPECT_EQ(blocks, held);
  EXPECT_EQ(Hex(e2e::ReadBack(blocks)), Hex(unit.sim.ReadWire().toUnit));
  const std::string out = unit.dir.Read("OUT.S19");
  // Equal whether the file spells out the gaps as 0xFF or leaves them out, since RecordBlocks
  // fills what no record covers with 0xFF.
  EXPECT_EQ(blocks, e2e::RecordBlocks(out));
  EXPECT_EQ(held, ProgramByTheDialogue(out));
}

// The data bytes of an S-record text from its address on, in the order its
// records give them; a record that does not go on from the one before
// fails the test.
Bytes RecordData(const std::string& text, uint32_t address) {
  Bytes data;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') continue;
    const size_t addressDigits = 2 * (static_cast<size_t>(line[1] - '0') + 1);
    const size_t count = std::stoul(line.substr(2, 2), nullptr, 16);
    EXPECT_EQ(address + data.size(), std::stoul(line.substr(4, addressDigits), nullptr, 16)) << line;
    for (size_t at = 4 + addressDigits; at < 2 + 2 * count; at += 2) {  // up to the checksum
      data.push_back(static_cast<uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
    }
  }
  return data;
}

struct RangeRead {
  const char* name;
  uint32_t address;
  uint32_t length;
  std::vector<uint32_t> blocks;  // the blocks read for it
};

void PrintTo(const RangeRead& c, std::ostream* os) { *os << c.name; }

struct RangeReadTest : testing::TestWithParam<RangeRead> {};

// A range off the blocks' edges is read as the blocks covering it, and OUT
// holds exactly the bytes asked for.
TEST_P(RangeReadTest, OutHoldsExactlyTheRange) {
  const RangeRead& c = GetParam();
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run(
      {"read", std::to_string(c.address), std::to_string(c.length), "OUT.S19", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  BlockMap read;
  for (uint32_t block : c.blocks) read[block] = e2e::ExpectedBlocks(pieces).at(block);
  EXPECT_EQ(e2e::BlockEventsOf(read, "read"), e2e::BlockEvents(e2e::JsonLines(run.output)));
  const auto from = pieces[0].data.begin() + (c.address - 0x10000);
  EXPECT_EQ(Hex(Bytes(from, from + c.length)), Hex(RecordData(unit.dir.Read("OUT.S19"), c.address)));
  unit.Flash();
  EXPECT_EQ(Hex(e2e::ReadBack(read)), Hex(unit.sim.ReadWire().toUnit));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeReadTest,
    testing::Values(RangeRead{"AcrossThreeBlocks", 0x100F0, 0x121, {0x10000, 0x10100, 0x10200}},
                    RangeRead{"OneByte", 0x10105, 1, {0x10100}},
                    RangeRead{"ABlockAndOneByte", 0x10000, 0x101, {0x10000, 0x10100}},
                    RangeRead{"EndingOnAnEdge", 0x10101, 0x1FF, {0x10100, 0x10200}}),
    [](const testing::TestParamInfo<RangeRead>& caseInfo) { return std::string(caseInfo.param.name); });

// The read-back carries no checksum: a byte garbled on the line goes into
// OUT unless --confirm reads each block until two reads agree.
struct GarbledRead {
  const char* name;
  std::vector<std::string> corrupt;  // qbxsim's --corrupt-verify selections
  std::vector<std::string> options;
  int status;
  std::vector<std::string> events;
  std::vector<uint32_t> wire;  // the blocks of the Verify Block commands, in order
  bool garbledInOut;           // the second block's first byte inverted in OUT
};

void PrintTo(const GarbledRead& c, std::ostream* os) { *os << c.name; }

struct GarbledReadTest : testing::TestWithParam<GarbledRead> {};

TEST_P(GarbledReadTest, ConfirmKeepsGarbledReadBacksOutOfOut) {
  const GarbledRead& c = GetParam();
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  std::vector<std::string> simArgs = {"--flash-in", kImageFile};
  for (const std::string& selection : c.corrupt)
    simArgs.insert(simArgs.end(), {"--corrupt-verify", selection});
  ASSERT_TRUE(unit.Start(simArgs));
  std::vector<std::string> args = {"read", "0x10000", "0x300", "OUT.S19", "--json"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const e2e::ScriptedRun run = unit.Run(args);
  EXPECT_EQ(c.status, run.status) << run.errors;
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_EQ(c.events, e2e::BlockEvents(lines));
  BlockMap held = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(held, unit.Flash());
  Bytes wire = e2e::kHandshake;
  for (uint32_t block : c.wire) wire = e2e::Concat({wire, e2e::VerifyCommand(block)});
  EXPECT_EQ(Hex(wire), Hex(unit.sim.ReadWire().toUnit));
  if (c.status != 0) {
    EXPECT_THAT(run.errors, HasSubstr("no two of the 3 reads of block 0x10000 agree"));
    EXPECT_FALSE(std::filesystem::exists(unit.dir.File("OUT.S19")));
    return;
  }
  if (c.garbledInOut) held[0x10100][0] ^= 0xFF;
  EXPECT_EQ(held, e2e::RecordBlocks(unit.dir.Read("OUT.S19")));
}

const std::vector<uint32_t> kEachOnce = {0x10000, 0x10100, 0x10200};

INSTANTIATE_TEST_SUITE_P(
    Reads, GarbledReadTest,
    testing::Values(
        // What read alone guarantees: what came, garbled or not.
        GarbledRead{"TrustedWithoutConfirm",
                    {"1=1"},
                    {},
                    0,
                    {"0x10000 read 1", "0x10100 read 1", "0x10200 read 1"},
                    kEachOnce,
                    true},
        GarbledRead{"ConfirmedByTwoReads",
                    {},
                    {"--confirm"},
                    0,
                    {"0x10000 read 2", "0x10100 read 2", "0x10200 read 2"},
                    {0x10000, 0x10000, 0x10100, 0x10100, 0x10200, 0x10200},
                    false},
        // The first block's second read garbled: a third agrees with the first.
        GarbledRead{"ThirdReadAgreesWithTheFirst",
                    {"1=1"},
                    {"--confirm"},
                    0,
                    {"0x10000 retried 2", "0x10000 read 3", "0x10100 read 2", "0x10200 read 2"},
                    {0x10000, 0x10000, 0x10000, 0x10100, 0x10100, 0x10200, 0x10200},
                    false},
        // The first read garbled whole: the second and third agree.
        GarbledRead{"FirstReadGarbled",
                    {"0=256"},
                    {"--confirm"},
                    0,
                    {"0x10000 retried 2", "0x10000 read 3", "0x10100 read 2", "0x10200 read 2"},
                    {0x10000, 0x10000, 0x10000, 0x10100, 0x10100, 0x10200, 0x10200},
                    false},
        // Three reads, each garbled otherwise, and --retries 1 allows no fourth.
        GarbledRead{"NoTwoAgree",
                    {"0=1", "1=2", "2=3"},
                    {"--confirm", "--retries", "1"},
                    1,
                    {"0x10000 retried 2", "0x10000 failed 3"},
                    {0x10000, 0x10000, 0x10000},
                    false}),
    [](const testing::TestParamInfo<GarbledRead>& caseInfo) { return std::string(caseInfo.param.name); });

struct FailedRead {
  const char* name;
  std::vector<std::string> simArgs;
  int status;
};

// GoogleTest finds this by argument type and prints the case's name in messages instead of a dump
// of the struct's bytes.
void PrintTo(const FailedRead& c, std::ostream* os) { *os << c.name; }

struct FailedReadTest : testing::TestWithParam<FailedRead> {};

TEST_P(FailedReadTest, LeavesNoFileBehind) {
  e2e::StationSession unit;
  // Made for both cases, though only WrongReadBack loads it into the unit.
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}}), kImageFile));
  // The output gets a folder of its own because the session's folder already holds the binary and
  // the image, so it could never be found empty.
  ASSERT_TRUE(std::filesystem::create_directory(unit.dir.File("out")));
  ASSERT_TRUE(unit.Start(GetParam().simArgs));
  // The short timeout keeps the case of the silent unit from waiting long for an answer.
  const e2e::ScriptedRun run = unit.Run({"read", "0x10000", "0x300", "out/OUT.S19", "--timeout", "0.3"});
  EXPECT_EQ(GetParam().status, run.status) << run.errors;
  // The blocks are not needed; the call waits for qbxsim to end and checks that it did so cleanly
  // after the failed read.
  unit.Flash();
  // Looking for an empty folder rather than a missing OUT.S19 also catches a partial file left
  // under another name.
  EXPECT_TRUE(std::filesystem::is_empty(unit.dir.File("out"))) << "read left a file in the folder of OUT";
}

// The two failures have different exit statuses: 4 when the reset gets no answer, 1 when a block's
// answer is wrong. The case names become part of the test names, so they may hold only letters,
// digits and underscores.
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
