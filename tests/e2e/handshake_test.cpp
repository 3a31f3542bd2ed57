// The reset and program-mode handshakes with the unit, end to end: what the
// unit answers, what the console shows, and what goes over the wire.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

// A header record only: once the unit is prepared the run finds no data and
// terminates, so every case ends the same way after the handshake.
const char kHeaderOnlyFirmware[] = "S00600004844521B\r\n";

const char kPreparing[] =
    "Flushing serial buffers, please wait.\n"
    "Resetting the QBX-305.\n";
const char kContinuePrompt[] = "   --->  Press <C> to continue or <Q> to quit.\n";
const char kTerminated[] =
    "Unexpected record found.  -- S0\n"
    "Closing the Input file.\n"
    "Closing the serial port.\n"
    "Program terminated.\n";
const char kAborted[] = "Program aborted.\n";

struct HandshakeCase {
  const char* name;
  std::string resetReply;
  std::string modeReply;
  // Shown after "Resetting the QBX-305." up to the end of the handshake or
  // up to the continue/quit prompt it stops at.
  std::string shown;
  // Typed at that prompt; then the rest of the conversation is shown.
  std::string key;
  std::string shownAfterKey;
  std::string ending;
  std::string toUnit;
};
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

const char kHealthyReset[] = "91 12 92 04 00";
const char kHealthyMode[] = "91 2E 92 04 00";

const HandshakeCase kCases[] = {
    {"Healthy", kHealthyReset, kHealthyMode, "", "", "", kTerminated, "F1 A5 E1 96"},
    {"AlreadyInProgramMode", "91 2E 92 04 7F", kHealthyMode, "", "", "", kTerminated, "F1 A5"},
    {"ClosingByteIsNeverExamined", "91 12 92 04 92", "91 2E 92 04 91", "", "", "", kTerminated,
     "F1 A5 E1 96"},
    {"WrongResetHeader", "90 12 92 04 00", kHealthyMode, "Error #01 -- 90\n", "", "", kTerminated,
     "F1 A5 E1 96"},
    {"WrongResetHeaderThenProgramMode", "90 2E 92 04 00", kHealthyMode, "Error #01 -- 90\n", "", "",
     kTerminated, "F1 A5"},
    {"WrongResetStateContinued", "91 55 92 04 00", kHealthyMode,
     std::string("Error #02 -- 55\n") + kContinuePrompt, "c", "", kTerminated, "F1 A5 E1 96"},
    {"WrongResetStateQuit", "91 55 92 04 00", kHealthyMode,
     std::string("Error #02 -- 55\n") + kContinuePrompt, "Q", "", kAborted, "F1 A5"},
    {"WrongClosingHeader", "91 12 93 04 00", kHealthyMode, "Error #03 -- 93\n", "", "", kTerminated,
     "F1 A5 E1 96"},
    {"WrongClosingStatusShowsOneDigit", "91 12 92 05 00", kHealthyMode, "Error #04 -- 5\n", "", "",
     kTerminated, "F1 A5 E1 96"},
    {"WrongModeHeader", kHealthyReset, "90 2E 92 04 00", "Error #05 -- 90\n", "", "", kTerminated,
     "F1 A5 E1 96"},
    {"WrongModeState", kHealthyReset, "91 2F 92 04 00", "Error #06 -- 2F\n", "", "", kTerminated,
     "F1 A5 E1 96"},
    {"ModeClosingErrorsRepeatTheResetTexts", kHealthyReset, "91 2E 00 0A 00",
     "Error #03 -- 0\nError #04 -- A\n", "", "", kTerminated, "F1 A5 E1 96"},
    // Every byte wrong: each error is reported and not one read is skipped.
    {"EveryByteWrong", "00 FF 00 FF 00", "00 FF 00 FF 00",
     std::string("Error #01 -- 0\nError #02 -- FF\n") + kContinuePrompt, "C",
     "Error #03 -- 0\nError #04 -- FF\nError #05 -- 0\nError #06 -- FF\nError #03 -- 0\n"
     "Error #04 -- FF\n",
     kTerminated, "F1 A5 E1 96"},
};

struct UnitSession : testing::Test {
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;

  void StartAtUnitOn(const std::vector<std::string>& simArgs) {
    dir.Write("MAIN305.S19", kHeaderOnlyFirmware);
    ASSERT_TRUE(sim.Start(dir, simArgs));
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
    ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  }
};

struct HandshakeTest : UnitSession, testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, ReportsEveryUnexpectedByteAndSendsTheRightCommands) {
  const HandshakeCase& c = GetParam();
  StartAtUnitOn({"--reset-reply", c.resetReply, "--mode-reply", c.modeReply});
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor(kPreparing));
  const std::size_t from = qbx.mark;
  if (!c.key.empty()) {
    ASSERT_TRUE(qbx.WaitFor(c.shown));
    // Nothing more goes to the unit until the operator has answered.
    EXPECT_EQ("F1 A5", e2e::Hex(sim.ReadWire().toUnit));
    qbx.Send(c.key);
  }
  const std::string rest = c.key.empty() ? c.shown + c.ending : c.shown + c.shownAfterKey + c.ending;
  ASSERT_TRUE(qbx.WaitFor(c.ending));
  EXPECT_EQ(rest, qbx.Transcript().substr(from));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ(c.toUnit, e2e::Hex(sim.ReadWire().toUnit));
}

INSTANTIATE_TEST_SUITE_P(UnitAnswers, HandshakeTest, testing::ValuesIn(kCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A C typed while the program is still busy is taken by the next prompt.
TEST_F(UnitSession, KeyTypedAheadAnswersTheNextPrompt) {
  StartAtUnitOn({"--reset-reply", "91 55 92 04 00"});
  qbx.Send("cc");
  ASSERT_TRUE(qbx.WaitFor(std::string(kPreparing) + "Error #02 -- 55\n" + kContinuePrompt + kTerminated));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ("F1 A5 E1 96", e2e::Hex(sim.ReadWire().toUnit));
}

// A unit that never answers: the program waits after the reset command,
// with no time limit, until the operator gets out.
struct SilentUnitTest : UnitSession, testing::WithParamInterface<e2e::Interruption> {};

TEST_P(SilentUnitTest, WaitsUntilTheOperatorGetsOut) {
  StartAtUnitOn({"--reset-reply", ""});
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor(kPreparing));
  EXPECT_FALSE(qbx.WaitFor("\n", 1000)) << "went on without an answer";
  ASSERT_TRUE(qbx.process.Running());
  GetParam().act(qbx);
  if (!GetParam().hangsUp) {
    ASSERT_TRUE(qbx.WaitFor(kAborted));
    EXPECT_EQ("", qbx.Rest());
  }
  EXPECT_EQ(0, qbx.WaitExit());
  if (!GetParam().hangsUp) {
    EXPECT_TRUE(qbx.TerminalRestored());
  }
  EXPECT_EQ(0, sim.WaitExit()) << "the port was not given back";
  EXPECT_EQ("F1 A5", e2e::Hex(sim.ReadWire().toUnit));
}

// After a while of silence standard error says what is awaited and why it
// may never come; the console shows nothing of it.
TEST_F(UnitSession, SilentUnitIsExplainedOnStandardErrorOnce) {
  StartAtUnitOn({"--reset-reply", ""});
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor(kPreparing));
  const std::string before = qbx.Stderr();  // the firmware file's findings
  ASSERT_TRUE(qbx.WaitForStderr("F1 ends the program.\n"));
  const std::string note = qbx.Stderr().substr(before.size());
  EXPECT_EQ(1, std::count(note.begin(), note.end(), '\n')) << note;
  for (const char* said : {"qbxflash: COM2: (", "no reply from the unit", "its answer to F1 A5.",
                           "switched off", "another port", "19200 bit/s", "RTS/CTS"}) {
    EXPECT_THAT(note, testing::HasSubstr(said));
  }
  EXPECT_EQ("", qbx.Rest());
  qbx.Send(e2e::kF1);
  ASSERT_TRUE(qbx.WaitFor(kAborted));
  EXPECT_EQ("", qbx.Rest());
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(before + note, qbx.Stderr());
  EXPECT_EQ(0, sim.WaitExit());
}

INSTANTIATE_TEST_SUITE_P(Ways, SilentUnitTest, testing::ValuesIn(e2e::kInterruptions),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
