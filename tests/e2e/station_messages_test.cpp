// What write, verify and read tell a script and an operator, end to end:
// the start event names what runs where; the result event and the report
// say why a command failed in the words standard error uses; the plain
// lines say what was wrong with a block's tries, how far an interrupted
// read got, and nothing but the error for a file that cannot be read; a
// port is named once, and the default port's failure says where to look.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::Hex;
using e2e::kImageFile;
using e2e::WriteThreeBlocks;
using testing::HasSubstr;
using testing::MatchesRegex;

const char kReport[] = "report.json";

e2e::JsonValue ReadReport(const e2e::StationSession& unit) { return e2e::ParsedJson(unit.dir.Read(kReport)); }

struct StartCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> args;
  std::string command;
  std::string file;
  std::string inProgramMode;  // the unit event's already_in_program_mode
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

struct StartEventTest : testing::TestWithParam<StartCase> {};

// A line read alone, as a database stores it, says what ran where.
TEST_P(StartEventTest, NamesTheCommandFilePortAndRate) {
  const StartCase& c = GetParam();
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start(c.simArgs));
  const e2e::ScriptedRun run = unit.Run(c.args);
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  ASSERT_GE(lines.size(), 3u) << run.output;
  EXPECT_EQ(c.command, lines[0]["command"]);
  EXPECT_EQ(c.file, lines[0]["file"]);
  EXPECT_EQ(unit.sim.device, lines[0]["port"]);
  EXPECT_EQ("57600", lines[0]["baud"]);
  EXPECT_EQ("unit", lines[1]["event"]);
  EXPECT_EQ(c.inProgramMode, lines[1]["already_in_program_mode"]);
  EXPECT_TRUE(lines.back().Has("reason")) << run.output;
  EXPECT_EQ("", lines.back()["reason"]);
  unit.Flash();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StartEventTest,
    testing::Values(
        StartCase{
            "Write", {}, {"write", kImageFile, "--json", "--baud", "57600"}, "write", kImageFile, "false"},
        // A unit left in program mode answers the reset 91 2E.
        StartCase{"WriteOnAUnitInProgramMode",
                  {"--reset-reply", "91 2E 92 04 00"},
                  {"write", kImageFile, "--json", "--baud", "57600"},
                  "write",
                  kImageFile,
                  "true"},
        StartCase{"Read",
                  {"--flash-in", kImageFile},
                  {"read", "0x10000", "0x300", "OUT.S19", "--json", "--baud=57600"},
                  "read",
                  "OUT.S19",
                  "false"}),
    [](const testing::TestParamInfo<StartCase>& caseInfo) { return std::string(caseInfo.param.name); });

struct ReasonCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> args;
  bool onTheUnit;  // --port is the unit's; otherwise args name the port
  int status;
  std::string reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

struct ReasonTest : testing::TestWithParam<ReasonCase> {};

// The result event's and the report's reason is standard error's line.
TEST_P(ReasonTest, IsWhatStandardErrorSays) {
  const ReasonCase& c = GetParam();
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start(c.simArgs));
  std::vector<std::string> args = c.args;
  for (const char* arg : {"--json", "--report", kReport, "--timeout", "0.3"}) args.emplace_back(arg);
  const e2e::ScriptedRun run = c.onTheUnit ? unit.Run(args) : e2e::RunScripted(unit.dir, args, "");
  EXPECT_EQ(c.status, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("qbxflash: " + c.reason + "\n"));
  // A command refused before it began has its result event alone.
  const size_t last = run.output.rfind('\n', run.output.size() - 2);
  e2e::JsonValue result;
  std::string error;
  ASSERT_TRUE(e2e::ParseJson(run.output.substr(last == std::string::npos ? 0 : last + 1), &result, &error))
      << error << ": " << run.output;
  EXPECT_EQ("result", result["event"]);
  EXPECT_EQ(c.reason, result["reason"]);
  const e2e::JsonValue report = ReadReport(unit);
  EXPECT_TRUE(report.Has("reason"));
  EXPECT_EQ(c.reason, report["reason"]);
  EXPECT_EQ(std::to_string(c.status), report["status"]);
  unit.sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReasonTest,
    testing::Values(
        ReasonCase{"WrongReplyOnItsOnlyTry",
                   {"--program-reply", "@10100=62 3A"},
                   {"write", kImageFile, "--retries", "0"},
                   true,
                   1,
                   "block 0x10100 failed after 1 try: the unit answered Program Block with 62 3A, not 61 3A"},
        ReasonCase{
            "WrongReplyToVerifyBlock",
            {"--verify-reply", "@10100=61 38"},
            {"write", kImageFile, "--retries", "1"},
            true,
            1,
            "block 0x10100 failed after 2 tries: the unit answered Verify Block with 61 38, not 61 37"},
        ReasonCase{"ReadBackDiffers",
                   {"--corrupt-verify", "@10100=3"},
                   {"write", kImageFile, "--retries", "1"},
                   true,
                   1,
                   "block 0x10100 failed after 2 tries: the read-back differs from the block in 3 bytes, the "
                   "first at 0x10100"},
        ReasonCase{"WrongProgramModeAnswer",
                   {"--mode-reply", "91 2F 92 04 00"},
                   {"write", kImageFile},
                   true,
                   1,
                   "the unit answered the program-mode handshake with 92 04 00 91 2F 92 04 00 after the "
                   "reset's 91 12, not 92 04 xx 91 2E 92 04 xx"},
        ReasonCase{"WrongClosingMessageInProgramMode",
                   {"--reset-reply", "91 2E 93 04 00"},
                   {"verify", kImageFile},
                   true,
                   1,
                   "the unit answered the program-mode handshake with 93 04 00 after the reset's 91 2E, not "
                   "92 04 xx"},
        ReasonCase{
            "SilentUnit",
            {"--reset-reply", ""},
            {"read", "0x10000", "0x300", "OUT.S19"},
            true,
            4,
            "the unit did not answer the reset within 300 ms: is it switched on, on this port, at this "
            "rate, and does the cable carry RTS/CTS?"},
        ReasonCase{"MissingFile", {}, {"write", "NONE.S19"}, true, 2, "NONE.S19: No such file or directory"},
        ReasonCase{"PortThatIsItsOwnDevice",
                   {},
                   {"write", kImageFile, "--port", "/nonexistent/tty"},
                   false,
                   3,
                   "/nonexistent/tty: No such file or directory"},
        ReasonCase{"DefaultPort",
                   {},
                   {"verify", kImageFile, "--com", "2=/nonexistent/tty"},
                   false,
                   3,
                   "COM2 (/nonexistent/tty): No such file or directory (COM2 is only the default port: "
                   "'qbxflash ports' lists the serial ports, --port names the unit's)"}),
    [](const testing::TestParamInfo<ReasonCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(StationMessagesTest, ARetryLineSaysWhatWasWrongWithTheTry) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start({"--program-reply", "0=62 3A"}));
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.output,
              MatchesRegex("Writing IN\\.S19 to [^ ]+ at 19200 bit/s: 3 blocks\\.\n"
                           "Block 0x10000: retrying after 1 try: the unit answered Program Block with 62 3A, "
                           "not 61 3A\\.\n"
                           "Done: 3 blocks programmed, 0 skipped, 1 retry in [0-9]+\\.[0-9] s\\.\n"));
  unit.Flash();
}

// A file that cannot be read is that error alone: no result line with
// counts of blocks that were never to be sent.
TEST(StationMessagesTest, AMissingFileIsItsErrorAlone) {
  e2e::StationSession unit;
  ASSERT_TRUE(unit.Start());
  const e2e::ScriptedRun run = unit.Run({"write", "NONE.S19"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ("qbxflash: NONE.S19: No such file or directory\n", run.errors);
  EXPECT_EQ(0, unit.sim.Stop());
  EXPECT_TRUE(unit.sim.ReadWire().messages.empty()) << unit.sim.Trace();
}

// Waits until qbxsim's trace holds wanted, while process runs.
testing::AssertionResult WaitForTrace(const e2e::Sim& sim, const std::string& wanted, e2e::Process& process) {
  for (int waited = 0; waited < e2e::kHangGuardMs; waited += 10) {
    if (sim.Trace().find(wanted) != std::string::npos) return testing::AssertionSuccess();
    if (!process.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::AssertionFailure() << "no \"" << wanted << "\" in the trace:\n" << sim.Trace();
}

// The unit answers the first Verify Block and not the second: SIGTERM
// comes while the read waits for it.
TEST(StationMessagesTest, AnInterruptedReadSaysSoAndHowFarItGot) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile, "--verify-reply", "1="}));
  e2e::Process qbx;
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(unit.dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(unit.dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  e2e::StartWithDescriptors(qbx, unit.dir,
                            {"read", "0x10000", "0x300", "OUT.S19", "--timeout", "15", "--port",
                             unit.sim.device},
                            in, out, err);
  close(in);
  close(out);
  close(err);
  ASSERT_TRUE(WaitForTrace(unit.sim, "> " + Hex(e2e::VerifyCommand(0x10100)), qbx));
  qbx.Signal(SIGTERM);
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  EXPECT_EQ(143, qbx.status) << unit.dir.Read("errors");
  EXPECT_THAT(unit.dir.Read("out"),
              MatchesRegex("Reading 3 blocks from [^ ]+ at 19200 bit/s into OUT\\.S19\\.\n"
                           "Interrupted: 1 of 3 blocks read, 0 retries in [0-9]+\\.[0-9] s\\.\n"));
  EXPECT_FALSE(std::filesystem::exists(unit.dir.File("OUT.S19")));
  EXPECT_EQ(0, unit.sim.WaitExit());
}

}  // namespace
