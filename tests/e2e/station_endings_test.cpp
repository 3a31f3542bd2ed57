// How the command words end, end to end: Ctrl-C, F1, SIGINT and SIGTERM in
// the middle of a write, a unit that never answers, the report of a run that
// went well and of one that failed, usage errors and ports that cannot be
// opened; each with its exit status, and the port released.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "e2e/station_session.h"

namespace {

using e2e::Hex;
using e2e::kImageFile;
using e2e::WriteThreeBlocks;
using testing::ElementsAreArray;
using testing::HasSubstr;

// The same relative name goes to qbxflash as --report and to unit.dir.Read, so the tests count on
// the program writing it into the session's own directory.
const char kReport[] = "report.json";

e2e::JsonValue ReadReport(const e2e::StationSession& unit) { return e2e::ParsedJson(unit.dir.Read(kReport)); }

// Block addresses as the report spells them, in decimal and in its order. A report without
// "written" gives an empty list, so a comparison with expected blocks fails instead of
// dereferencing end().
std::vector<std::string> Written(const e2e::JsonValue& report) {
  std::vector<std::string> written;
  const auto member = report.members.find("written");
  if (member == report.members.end()) return written;
  for (const e2e::JsonValue& item : member->second.items) written.push_back(item.text);
  return written;
}

// The unit answers the first block and then falls silent, so the write is
// still waiting on the second block when it is interrupted.
const std::vector<std::string> kFallsSilent = {"--silent-after", "1"};

// Call it only after unit.Start, since the simulated device's name goes into --port. The 15-second
// timeout keeps the write waiting on the silent unit, so that the interruption ends it and not the
// timeout. --json makes the program print the line that kFirstBlockDone is looked for in.
std::vector<std::string> InterruptedWrite(const e2e::StationSession& unit) {
  return {"write", kImageFile, "--json", "--report", kReport, "--timeout", "15", "--port", unit.sim.device};
}

// Matched against the raw output, so the spelling without a space after the colon counts. Once it
// shows, the first block is written and an interruption falls into the wait for the second.
const char kFirstBlockDone[] = "\"action\":\"programmed\"";

// What an interrupted write leaves: its JSON lines up to the result with
// the status, the report of the block written, and the port released.
void ExpectInterrupted(e2e::StationSession& unit, const std::string& output, int status) {
  EXPECT_EQ(0, unit.sim.WaitExit()) << "qbxsim --once did not see the port closed";
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(output);
  EXPECT_THAT(e2e::BlockEvents(lines), ElementsAreArray({"0x10000 programmed 1"}));
  EXPECT_EQ(std::to_string(status), lines.back()["status"]);
  const e2e::JsonValue report = ReadReport(unit);
  EXPECT_EQ("false", report["ok"]);
  EXPECT_EQ(std::to_string(status), report["status"]);
  EXPECT_EQ("1", report["programmed"]);
  // The report gives the address in decimal where the block event has hex: 65536 is 0x10000. The
  // second block, sent but never answered, must not be listed.
  EXPECT_THAT(Written(report), ElementsAreArray({"65536"}));
}

struct KeyCase {
  const char* name;
  std::string key;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

struct InterruptedByKeyTest : testing::TestWithParam<KeyCase> {};

// The operator's console as standard input and output.
TEST_P(InterruptedByKeyTest, EndsWith130AndReportsTheBlocksWritten) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start(kFallsSilent));
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(unit.dir, InterruptedWrite(unit)));
  // Sending the key earlier could interrupt the run before any block was written, and the report
  // would then lack the one block that ExpectInterrupted wants.
  ASSERT_TRUE(qbx.WaitFor(kFirstBlockDone));
  qbx.Send(GetParam().key);
  EXPECT_EQ(130, qbx.WaitExit()) << qbx.Stderr();
  EXPECT_TRUE(qbx.TerminalRestored());
  ExpectInterrupted(unit, qbx.Transcript(), 130);
}

INSTANTIATE_TEST_SUITE_P(Keys, InterruptedByKeyTest,
                         testing::Values(KeyCase{"CtrlC", e2e::kCtrlC}, KeyCase{"F1", e2e::kF1}),
                         [](const testing::TestParamInfo<KeyCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

struct HangUpCase {
  const char* name;
  std::vector<std::string> (*args)(const e2e::StationSession& unit);
  const char* firstBlockDone;
  bool controlling;  // the console is its session's terminal: SIGHUP comes too
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

struct HungUpConsoleTest : testing::TestWithParam<HangUpCase> {};

// The console's master closed (the terminal window shut, the ssh link
// lost) is a hang-up, told apart from Ctrl-C by its status as a shell
// tells a job killed by SIGHUP: the report says 129, the port is released.
TEST_P(HungUpConsoleTest, EndsWith129AndTheReportSaysSo) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start(kFallsSilent));
  e2e::Console qbx;
  qbx.controlling = GetParam().controlling;
  ASSERT_TRUE(qbx.Start(unit.dir, GetParam().args(unit)));
  ASSERT_TRUE(qbx.WaitFor(GetParam().firstBlockDone));
  qbx.HangUp();
  EXPECT_EQ(129, qbx.WaitExit()) << qbx.Stderr();
  EXPECT_EQ(0, unit.sim.WaitExit()) << "qbxsim --once did not see the port closed";
  const e2e::JsonValue report = ReadReport(unit);
  EXPECT_EQ("false", report["ok"]);
  EXPECT_EQ("129", report["status"]);
  EXPECT_NE(0, access(unit.dir.File("OUT.S19").c_str(), F_OK)) << "a read cut short leaves no OUT";
}

std::vector<std::string> InterruptedRead(const e2e::StationSession& unit) {
  return {"read",  "0x10000",   "0x300", "OUT.S19", "--json",       "--report",
          kReport, "--timeout", "15",    "--port",  unit.sim.device};
}

const char kFirstBlockRead[] = "\"action\":\"read\"";

INSTANTIATE_TEST_SUITE_P(
    Commands, HungUpConsoleTest,
    testing::Values(HangUpCase{"Write", InterruptedWrite, kFirstBlockDone, true},
                    HangUpCase{"WriteOnAnotherSessionsTerminal", InterruptedWrite, kFirstBlockDone, false},
                    HangUpCase{"Read", InterruptedRead, kFirstBlockRead, true},
                    HangUpCase{"ReadOnAnotherSessionsTerminal", InterruptedRead, kFirstBlockRead, false}),
    [](const testing::TestParamInfo<HangUpCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Waits until the file holds wanted, while process runs.
testing::AssertionResult WaitForText(const e2e::TempDir& dir, const std::string& file,
                                     const std::string& wanted, e2e::Process& process) {
  // Only the sleeps are counted, so the real limit is somewhat above kHangGuardMs. A process that
  // has ended stops the loop early, and the failure then shows at once what the file holds.
  for (int waited = 0; waited < e2e::kHangGuardMs; waited += 10) {
    if (dir.Read(file).find(wanted) != std::string::npos) return testing::AssertionSuccess();
    if (!process.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::AssertionFailure() << "no \"" << wanted << "\" in " << file << ":\n" << dir.Read(file);
}

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

struct SignalledScriptTest : testing::TestWithParam<SignalCase> {};

// A script's qbxflash: no terminal, standard input empty, standard output
// to a file.
TEST_P(SignalledScriptTest, EndsWithItsStatusAndReportsTheBlocksWritten) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start(kFallsSilent));
  // /dev/null gives end of file at once, and the write must still get past its first block: here
  // the end of the input is no abort.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(unit.dir.File("out.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Errors get a file of their own because ExpectInterrupted parses the whole of out.json as JSON
  // lines.
  const int err = open(unit.dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  e2e::Process qbx;
  e2e::StartWithDescriptors(qbx, unit.dir, InterruptedWrite(unit), in, out, err);
  close(in);
  close(out);
  close(err);
  ASSERT_TRUE(WaitForText(unit.dir, "out.json", kFirstBlockDone, qbx));
  qbx.Signal(GetParam().signal);
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  EXPECT_EQ(GetParam().status, qbx.status) << unit.dir.Read("errors");
  ExpectInterrupted(unit, unit.dir.Read("out.json"), GetParam().status);
}

// Both statuses follow the shell's rule of 128 plus the signal number: SIGINT is 2, giving 130,
// and SIGTERM is 15, giving 143.
INSTANTIATE_TEST_SUITE_P(Signals, SignalledScriptTest,
                         testing::Values(SignalCase{"SIGINT", SIGINT, 130},
                                         SignalCase{"SIGTERM", SIGTERM, 143}),
                         [](const testing::TestParamInfo<SignalCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST(StationEndingTest, SilentUnitEndsWithinTheTimeoutNamingLikelyCauses) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start({"--reset-reply", ""}));
  const e2e::ScriptedRun run = unit.Run({"write", kImageFile, "--json", "--timeout", "0.3"});
  EXPECT_EQ(4, run.status);
  for (const char* cause : {"switched on", "this port", "this rate", "RTS/CTS"}) {
    EXPECT_THAT(run.errors, HasSubstr(cause));
  }
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  ASSERT_EQ(2u, lines.size()) << "no unit event, no block event:\n" << run.output;
  EXPECT_EQ("4", lines.back()["status"]);
  unit.Flash();
  // One reset is all the unit was sent: without an answer to it, neither a second reset nor any
  // block data may follow.
  EXPECT_EQ("F1 A5", Hex(unit.sim.ReadWire().toUnit));
}

// Hashes the content in a single update, so the report's file_sha256 has to cover the file byte
// for byte, line ends included.
std::string FileSha256(const std::string& content) {
  qbxflash::Sha256 hash = qbxflash::MakeSha256();
  qbxflash::UpdateSha256(hash, content.data(), content.size());
  return qbxflash::Sha256Text(qbxflash::FinishSha256(hash));
}

// The counts and the baud rate are strings because they are compared with the text of the JSON
// values.
struct ReportCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> args;
  int status;
  std::string baud;
  std::string programmed;
  std::string failed;
  std::vector<std::string> written;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

struct ReportTest : testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, TellsWhatTheWriteDid) {
  const ReportCase& c = GetParam();
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start(c.simArgs));
  std::vector<std::string> args{"write", kImageFile, "--report", kReport};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const e2e::ScriptedRun run = unit.Run(args);
  EXPECT_EQ(c.status, run.status) << run.errors;
  unit.Flash();

  const e2e::JsonValue report = ReadReport(unit);
  // The expected version comes from the program itself, so a new version number needs no change
  // here.
  const e2e::ScriptedRun version = e2e::RunScripted(unit.dir, {"--version"}, "");
  EXPECT_EQ(version.output, "qbxflash " + report["version"] + "\n");
  EXPECT_EQ("write", report["command"]);
  EXPECT_EQ(kImageFile, report["file"]);
  EXPECT_EQ(FileSha256(unit.dir.Read(kImageFile)), report["file_sha256"]);
  EXPECT_EQ(unit.sim.device, report["port"]);
  EXPECT_EQ(c.baud, report["baud"]);
  const std::regex iso("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  EXPECT_TRUE(std::regex_match(report["started"], iso)) << report["started"];
  EXPECT_TRUE(std::regex_match(report["finished"], iso)) << report["finished"];
  // The regex has fixed the width of both times, with the largest unit first, so comparing them as
  // text compares them in time. Equal is allowed, as a run may start and finish within one second.
  EXPECT_LE(report["started"], report["finished"]);
  EXPECT_EQ("3", report["blocks"]);
  EXPECT_EQ(c.programmed, report["programmed"]);
  EXPECT_EQ("0", report["skipped"]);
  EXPECT_EQ("0", report["retries"]);
  EXPECT_EQ(c.failed, report["failed"]);
  EXPECT_EQ("0", report["different"]);
  EXPECT_EQ(c.status == 0 ? "true" : "false", report["ok"]);
  EXPECT_EQ(std::to_string(c.status), report["status"]);
  EXPECT_EQ(c.written, Written(report));
}

// Done writes 0x10000, 0x10100 and 0x10200, which are 65536, 65792 and 66048. In BlockFailed the
// unit gives the block at 0x10100 a different reply, and no retry is allowed: one block is
// programmed, one failed, and the third is in neither count because the write stops there. That
// case passes no --baud, so its 19200 is the default.
INSTANTIATE_TEST_SUITE_P(
    Endings, ReportTest,
    testing::Values(
        ReportCase{"Done", {}, {"--baud", "115200"}, 0, "115200", "3", "0", {"65536", "65792", "66048"}},
        ReportCase{"BlockFailed",
                   {"--program-reply", "@10100=62 3A"},
                   {"--retries", "0"},
                   1,
                   "19200",
                   "1",
                   "1",
                   {"65536"}}),
    [](const testing::TestParamInfo<ReportCase>& caseInfo) { return std::string(caseInfo.param.name); });

// kImageFile with the checksum of its third line made wrong.
std::string WithBadChecksum(const std::string& records) {
  // After the loop, end is just past the third line feed. With lines of 10, 20 and 20 characters,
  // line feeds included, end is 50, the line feed is at 49 and the last checksum digit at 48,
  // which is end - 2. This needs at least three lines, each ended by a bare line feed.
  size_t end = 0;
  for (int line = 0; line < 3; ++line) end = records.find('\n', end) + 1;
  std::string changed = records;
  char& digit = changed[end - 2];
  // The digit always changes and stays a hex digit, so the line is still well formed and only its
  // checksum is wrong.
  digit = digit == '0' ? '1' : '0';
  return changed;
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  bool onTheUnit;  // --port is the unit's; otherwise args name the port
  int status;
  std::string finding;  // on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

struct RefusedCommandTest : testing::TestWithParam<RefusedCase> {};

// Nothing reaches the unit.
TEST_P(RefusedCommandTest, EndsWithItsStatusAndSendsNothing) {
  const RefusedCase& c = GetParam();
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  unit.dir.Write("BAD.S19", WithBadChecksum(unit.dir.Read(kImageFile)));
  ASSERT_TRUE(unit.Start());
  // unit.Run is for the cases on the unit's own port; the others bring their own --port and so are
  // run without the session's help.
  const e2e::ScriptedRun run = c.onTheUnit ? unit.Run(c.args) : e2e::RunScripted(unit.dir, c.args, "");
  EXPECT_EQ(c.status, run.status);
  EXPECT_THAT(run.errors, HasSubstr(c.finding));
  // The unit is stopped here, not waited for as in ExpectInterrupted: a command refused before it
  // opens the port never closes it, and qbxsim would go on serving.
  EXPECT_EQ(0, unit.sim.Stop());
  EXPECT_TRUE(unit.sim.ReadWire().messages.empty()) << unit.sim.Trace();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandTest,
    testing::Values(
        RefusedCase{"UnknownOption", {"write", "IN.S19", "--bogus"}, true, 2, "write does not take --bogus"},
        RefusedCase{"BadBaud", {"write", "IN.S19", "--baud", "12345"}, true, 2, "--baud wants one of"},
        RefusedCase{"ReadPastTheTop", {"read", "0xFFFFFF80", "0x100", "OUT.S19"}, true, 2, "LENGTH wants"},
        RefusedCase{
            "ReadPastTheAddressSpace", {"read", "0x100000000", "0x100", "OUT.S19"}, true, 2, "ADDRESS wants"},
        RefusedCase{"MissingFile", {"write", "NONE.S19"}, true, 2, "NONE.S19: "},
        RefusedCase{"UnsoundFile", {"write", "BAD.S19", "--json"}, true, 2, "BAD.S19:3: "},
        RefusedCase{
            "NoSuchPort", {"write", "IN.S19", "--port", "/nonexistent/tty"}, false, 3, "/nonexistent/tty"},
        RefusedCase{"NotASerialPort",
                    {"verify", "IN.S19", "--port", "COM3", "--com", "3=IN.S19"},
                    false,
                    3,
                    "COM3 (IN.S19): "}),
    [](const testing::TestParamInfo<RefusedCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
