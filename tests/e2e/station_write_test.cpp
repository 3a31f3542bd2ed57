// qbxflash write end to end: files as objcopy and srec_cat write them go
// into qbxsim's FLASH block by block; a block the unit answers wrongly is
// retried and, once its tries are used up, ends the command; blocks the
// unit holds already are skipped; a unit switched on late is waited for.
// The FLASH and the bytes on the wire are checked exactly.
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

// An image made by a tool from binaries at the given addresses.
struct ToolImage {
  const char* name;
  std::vector<std::pair<uint32_t, size_t>> parts;
  // Writes kImageFile from the binaries.
  testing::AssertionResult (*make)(const e2e::StationSession& unit, const std::vector<e2e::Piece>& pieces);
};

void PrintTo(const ToolImage& c, std::ostream* os) { *os << c.name; }

std::string InFolder(const e2e::StationSession& unit, const std::string& command) {
  return "cd '" + unit.dir.path + "' && " + command;
}

// objcopy's S-records with their S0 header, the line ends made LF as
// a Unix toolchain's post-processing leaves them.
testing::AssertionResult ObjcopySrec(const e2e::StationSession& unit, const std::vector<e2e::Piece>& pieces) {
  testing::AssertionResult made = e2e::Shell(
      InFolder(unit, "objcopy -I binary -O srec --change-addresses 0x10000 " + pieces[0].binary +
                         " crlf.srec && tr -d '\\r' < crlf.srec > " + kImageFile));
  const std::string text = unit.dir.Read(kImageFile);
  if (made && (text.rfind("S0", 0) != 0 || text.find('\r') != std::string::npos)) {
    return testing::AssertionFailure() << "not an S0 header and LF line ends:\n" << text;
  }
  return made;
}

testing::AssertionResult SrecCat(const e2e::StationSession& unit, const std::vector<e2e::Piece>& pieces) {
  return unit.SrecCat(pieces, kImageFile);
}

// objcopy's Intel HEX, its extended segment address records crossing 64 KiB.
testing::AssertionResult ObjcopyHex(const e2e::StationSession& unit, const std::vector<e2e::Piece>& pieces) {
  return e2e::Shell(InFolder(unit, "objcopy -I binary -O ihex --change-addresses 0x1FF80 " +
                                       pieces[0].binary + " " + kImageFile));
}

struct WriteFileTest : testing::TestWithParam<ToolImage> {};

TEST_P(WriteFileTest, FlashHoldsTheFileBlockByBlock) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries(GetParam().parts);
  ASSERT_TRUE(GetParam().make(unit, pieces));
  ASSERT_TRUE(unit.Start());
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(e2e::BlockEventsOf(blocks, "programmed"), e2e::BlockEvents(e2e::JsonLines(run.output)));
  EXPECT_EQ(blocks, unit.Flash());
  EXPECT_EQ(Hex(e2e::CleanWrite(blocks)), Hex(unit.sim.ReadWire().toUnit));
}

INSTANTIATE_TEST_SUITE_P(Tools, WriteFileTest,
                         testing::Values(ToolImage{"ObjcopySrecLf", {{0x10000, 600}}, ObjcopySrec},
                                         // Gaps at both ends of the first block and between the pieces.
                                         ToolImage{"SrecCatGaps", {{0x10010, 0x40}, {0x10100, 300}}, SrecCat},
                                         ToolImage{"ObjcopyIntelHex", {{0x1FF80, 600}}, ObjcopyHex}),
                         [](const testing::TestParamInfo<ToolImage>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// Three whole blocks from 0x10000 in an srec_cat file, the unit started
// with simArgs; the blocks.
BlockMap ThreeBlocks(e2e::StationSession& unit, const std::vector<std::string>& simArgs) {
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
  EXPECT_TRUE(unit.SrecCat(pieces, kImageFile));
  EXPECT_TRUE(unit.Start(simArgs));
  return e2e::ExpectedBlocks(pieces);
}

// qbxsim counts Program Block commands: the retry of block 0 is the second
// and is answered rightly.
TEST(StationWriteTest, WrongAnswerOnTheFirstTryIsRetried) {
  e2e::StationSession unit;
  const BlockMap blocks = ThreeBlocks(unit, {"--program-reply", "0=62 3A"});
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_THAT(e2e::BlockEvents(lines), ElementsAre("0x10000 retried 1", "0x10000 programmed 2",
                                                   "0x10100 programmed 1", "0x10200 programmed 1"));
  EXPECT_EQ("1", lines.back()["retries"]);
  EXPECT_EQ(blocks, unit.Flash());
  // A wrong answer to Program Block is not followed by its Verify Block.
  const Bytes block0 = blocks.at(0x10000);
  EXPECT_EQ(Hex(e2e::Concat({e2e::kHandshake, e2e::ProgramCommand(0x10000, block0),
                             e2e::ProgramCommand(0x10000, block0), e2e::VerifyCommand(0x10000),
                             e2e::ProgramCommand(0x10100, blocks.at(0x10100)), e2e::VerifyCommand(0x10100),
                             e2e::ProgramCommand(0x10200, blocks.at(0x10200)), e2e::VerifyCommand(0x10200)})),
            Hex(unit.sim.ReadWire().toUnit));
}

// A unit whose every byte comes on its own at the line's pace (a UART
// without a receive FIFO): the replies are taken whole, the wrong one
// retried, and the wire carries what it carries from any other unit.
TEST(StationWriteTest, AUnitSendingByteByByteIsProgrammedAsAnyOther) {
  e2e::StationSession unit;
  const BlockMap blocks = ThreeBlocks(unit,
                                      {"--baud", "115200", "--byte-pacing", "--program-reply", "1=62 3A"});
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--baud", "115200", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(e2e::BlockEvents(e2e::JsonLines(run.output)),
              ElementsAre("0x10000 programmed 1", "0x10100 retried 1", "0x10100 programmed 2",
                          "0x10200 programmed 1"));
  EXPECT_EQ(blocks, unit.Flash());
  const Bytes block1 = e2e::ProgramCommand(0x10100, blocks.at(0x10100));
  EXPECT_EQ(Hex(e2e::Concat({e2e::kHandshake, e2e::ProgramCommand(0x10000, blocks.at(0x10000)),
                             e2e::VerifyCommand(0x10000), block1, block1, e2e::VerifyCommand(0x10100),
                             e2e::ProgramCommand(0x10200, blocks.at(0x10200)), e2e::VerifyCommand(0x10200)})),
            Hex(unit.sim.ReadWire().toUnit));
}

// Every try of block 0x10100 is answered wrongly: after the first try and
// its two retries the command ends, and no later block is sent.
TEST(StationWriteTest, WrongAnswerOnEveryTryEndsTheCommand) {
  e2e::StationSession unit;
  const BlockMap blocks = ThreeBlocks(unit, {"--program-reply", "@10100=62 3A"});
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--json"});
  EXPECT_EQ(1, run.status);
  EXPECT_THAT(run.errors, HasSubstr("block 0x10100 failed after 3 tries"));
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_THAT(e2e::BlockEvents(lines), ElementsAre("0x10000 programmed 1", "0x10100 retried 1",
                                                   "0x10100 retried 2", "0x10100 failed 3"));
  EXPECT_EQ("1", lines.back()["status"]);
  EXPECT_EQ("false", lines.back()["ok"]);
  unit.Flash();
  const e2e::Wire wire = unit.sim.ReadWire();
  const Bytes block1 = e2e::ProgramCommand(0x10100, blocks.at(0x10100));
  EXPECT_EQ(Hex(e2e::Concat({e2e::kHandshake, e2e::ProgramCommand(0x10000, blocks.at(0x10000)),
                             e2e::VerifyCommand(0x10000), block1, block1, block1})),
            Hex(wire.toUnit));
  // The address selector matched every try: each was answered 62 3A.
  const Bytes handshakeAnswers{0x91, 0x12, 0x92, 0x04, 0x00, 0x91, 0x2E, 0x92, 0x04, 0x00};
  EXPECT_EQ(Hex(e2e::Concat({handshakeAnswers,
                             {0x61, 0x3A, 0x61, 0x37},
                             blocks.at(0x10000),
                             {0x62, 0x3A, 0x62, 0x3A, 0x62, 0x3A}})),
            Hex(wire.toHost));
}

TEST(StationWriteTest, SkipSameSendsNoProgramBlockToAUnitHoldingTheImage) {
  e2e::StationSession unit;
  const BlockMap blocks = ThreeBlocks(unit, {"--flash-in", e2e::kImageFile});
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--skip-same", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_EQ(e2e::BlockEventsOf(blocks, "skipped"), e2e::BlockEvents(lines));
  EXPECT_EQ("3", lines.back()["skipped"]);
  EXPECT_EQ("0", lines.back()["programmed"]);
  EXPECT_EQ(blocks, unit.Flash());
  EXPECT_EQ(Hex(e2e::ReadBack(blocks)), Hex(unit.sim.ReadWire().toUnit));
}

// The unit holds the file's first block already. A dry run reads the
// blocks --skip-same needs and tells the two it would program; not one
// Program Block crosses the line, and the FLASH is as it was.
TEST(StationWriteTest, DryRunTellsTheBlocksItWouldProgramAndProgramsNone) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  const e2e::Piece held{0x10000, Bytes(pieces[0].data.begin(), pieces[0].data.begin() + e2e::kBlockSize),
                        "held.bin"};
  unit.dir.Write(held.binary, std::string(held.data.begin(), held.data.end()));
  ASSERT_TRUE(unit.SrecCat({held}, "HELD.S19"));
  ASSERT_TRUE(unit.Start({"--flash-in", "HELD.S19"}));

  const e2e::ScriptedRun run = unit.Run(
      {"write", kImageFile, "--dry-run", "--skip-same", "--json", "--report", "report.json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_THAT(e2e::BlockEvents(lines),
              ElementsAre("0x10000 skipped 1", "0x10100 would-program 1", "0x10200 would-program 1"));
  EXPECT_EQ("true", lines.back()["dry_run"]);
  EXPECT_EQ("2", lines.back()["would_program"]);
  EXPECT_EQ("0", lines.back()["programmed"]);
  const e2e::JsonValue report = e2e::ParsedJson(unit.dir.Read("report.json"));
  EXPECT_EQ("true", report["dry_run"]);
  EXPECT_EQ("true", report["ok"]);
  EXPECT_THAT(e2e::ItemTexts(report, "would_write"), ElementsAre("65792", "66048"));
  EXPECT_THAT(e2e::ItemTexts(report, "written"), ElementsAre());
  EXPECT_EQ(e2e::ExpectedBlocks({held}), unit.Flash());
  EXPECT_EQ(Hex(e2e::ReadBack(e2e::ExpectedBlocks(pieces))), Hex(unit.sim.ReadWire().toUnit));
}

// Without --skip-same a dry run sends the handshakes alone, and its plain
// lines name every block it would program.
TEST(StationWriteTest, DryRunsPlainLinesNameEveryBlock) {
  e2e::StationSession unit;
  ThreeBlocks(unit, {});
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--dry-run"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.output, HasSubstr(" at 19200 bit/s: 3 blocks.\n"
                                    "Dry run: nothing is programmed.\n"
                                    "Block 0x10000 would be programmed.\n"
                                    "Block 0x10100 would be programmed.\n"
                                    "Block 0x10200 would be programmed.\n"
                                    "Dry run done: 3 blocks would be programmed, 0 skipped, 0 retries in "));
  EXPECT_EQ(BlockMap{}, unit.Flash());
  EXPECT_EQ(Hex(e2e::kHandshake), Hex(unit.sim.ReadWire().toUnit));
}

// The unit is switched on only after several resets have been lost; the
// reset is repeated until it is answered, and the write goes on as usual.
// (Power comes well after the first reset, which follows the line's
// flush pause of about a second.)
TEST(StationWriteTest, WaitUnitRepeatsTheResetUntilTheUnitIsOn) {
  e2e::StationSession unit;
  const BlockMap blocks = ThreeBlocks(unit, {"--power-on-after", "3"});
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--wait-unit", "5"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(blocks, unit.Flash());
  const e2e::Wire wire = unit.sim.ReadWire();
  size_t dropped = 0;
  while (dropped < wire.messages.size() && wire.messages[dropped].note == "unit off, dropped") {
    EXPECT_EQ("F1 A5", Hex(wire.messages[dropped].bytes));
    ++dropped;
  }
  EXPECT_GE(dropped, 2u) << unit.sim.Trace();
  Bytes resets;
  for (size_t i = 0; i < dropped; ++i) resets = e2e::Concat({resets, {0xF1, 0xA5}});
  EXPECT_EQ(Hex(e2e::Concat({resets, e2e::CleanWrite(blocks)})), Hex(wire.toUnit));
}

}  // namespace

namespace {

struct RateCase {
  const char* name;
  std::string programRate;
  bool matches;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

struct LineRateTest : testing::TestWithParam<RateCase> {};

// qbxsim --baud is the unit's rate: a write set to another rate is heard
// garbled and hears garbage, so it fails as it would on a real line, with
// nothing programmed; at the unit's rate the same write goes through.
TEST_P(LineRateTest, AWriteAtAnotherRateThanTheUnitsFails) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 300}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  ASSERT_TRUE(unit.Start({"--baud", "19200"}));
  const e2e::ScriptedRun run = unit.Run(
      {"write", kImageFile, "--baud", GetParam().programRate, "--timeout", "1", "--retries", "0"});
  const std::string note =
      "qbxsim: the client's end of the line is set to 9600 bit/s, the unit's to 19200: bytes both ways are "
      "garbled\n";
  if (GetParam().matches) {
    EXPECT_EQ(0, run.status) << run.errors;
    EXPECT_EQ(e2e::ExpectedBlocks(pieces), unit.Flash());
    EXPECT_THAT(unit.sim.Trace(), testing::Not(HasSubstr("garbled")));
  } else {
    EXPECT_THAT(run.status, testing::AnyOf(1, 4)) << run.errors;
    EXPECT_EQ(BlockMap{}, unit.Flash());
    EXPECT_THAT(unit.sim.Trace(), HasSubstr(note));
    EXPECT_THAT(unit.sim.Trace(), HasSubstr("qbxsim: the client sent F1 A5 at 9600 bit/s, heard as "));
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, LineRateTest,
                         testing::Values(RateCase{"Matching", "19200", true},
                                         RateCase{"Other", "9600", false}),
                         [](const testing::TestParamInfo<RateCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
