// write and verify on four qbxsim units at once, end to end: every unit
// gets the file's blocks on its own wire, and one unit's trouble (silence,
// a block it never takes, its cable pulled) leaves the others done; Ctrl-C
// and SIGTERM stop them all with every port released. The JSON lines, the
// plain lines and the report tell each unit apart by its port.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::BlockMap;
using e2e::Hex;
using e2e::JsonValue;
using e2e::kImageFile;
using testing::ElementsAre;
using testing::HasSubstr;

// The tests below also spell this count out, in "4" units, "12" programmed blocks, three units
// done, the cursor move \x1b[4A and index sets such as {0, 2, 3}, so they must change along with
// it.
constexpr size_t kUnits = 4;
const char kReport[] = "report.json";

// Four units, each qbxsim in a folder of its own; the image and qbxflash's
// files are in the first unit's folder.
struct Rack {
  // Every test that asks for a port through Port() or Args() calls Start() first, because the name
  // comes from the running simulator's sim.device.
  std::array<e2e::StationSession, kUnits> units;

  const e2e::TempDir& Dir() const { return units[0].dir; }
  std::string Port(size_t i) const { return units[i].sim.device; }

  // Lays down three blocks, 0x10000, 0x10100 and 0x10200, and returns what each unit's FLASH must
  // then hold. EXPECT is used because gtest's ASSERT macros need a function that returns void.
  BlockMap WriteImage() {
    const std::vector<e2e::Piece> pieces = units[0].WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
    EXPECT_TRUE(units[0].SrecCat(pieces, kImageFile));
    return e2e::ExpectedBlocks(pieces);
  }
  // Unit i runs with its own faults; the others as they come.
  testing::AssertionResult Start(const std::map<size_t, std::vector<std::string>>& faults = {}) {
    // Units start one after another and the first failure is returned at once, leaving the later
    // units unstarted. A unit without an entry in faults gets no extra arguments.
    for (size_t i = 0; i < kUnits; ++i) {
      const auto fault = faults.find(i);
      testing::AssertionResult started = units[i].Start(fault == faults.end() ? std::vector<std::string>{}
                                                                              : fault->second);
      if (!started) return started;
    }
    return testing::AssertionSuccess();
  }
  // args, then a --port for every unit.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    for (size_t i = 0; i < kUnits; ++i) {
      args.push_back("--port");
      args.push_back(Port(i));
    }
    return args;
  }
  e2e::ScriptedRun Run(const std::vector<std::string>& args) const {
    return e2e::RunScripted(Dir(), Args(args), "");
  }
};

// The JSON lines of one port, in their order.
std::vector<JsonValue> LinesOf(const std::vector<JsonValue>& lines, const std::string& port) {
  std::vector<JsonValue> own;
  // Lines of different units may be mixed in the output. Picking by port keeps each unit's own
  // order, which the checks on first, second and last event rely on.
  for (const JsonValue& line : lines) {
    if (line["port"] == port) own.push_back(line);
  }
  return own;
}

std::vector<std::string> Events(const std::vector<JsonValue>& lines) {
  std::vector<std::string> events;
  events.reserve(lines.size());
  for (const JsonValue& line : lines) events.push_back(line["event"]);
  return events;
}

std::vector<std::string> Items(const JsonValue& value, const std::string& key) {
  std::vector<std::string> items;
  // A missing key and an empty array both come back as an empty list.
  const auto member = value.members.find(key);
  if (member == value.members.end()) return items;
  for (const JsonValue& item : member->second.items) items.push_back(item.text);
  return items;
}

JsonValue ReadReport(const Rack& rack) {
  JsonValue report;
  std::string error;
  const std::string text = rack.Dir().Read(kReport);
  // A report that does not parse marks the test failed and shows the parser's message with the
  // text, but the test goes on with whatever was parsed.
  EXPECT_TRUE(e2e::ParseJson(text, &report, &error)) << error << ": " << text;
  return report;
}

// The report's units by port: "ok status programmed".
std::map<std::string, std::string> ReportUnits(const JsonValue& report) {
  std::map<std::string, std::string> units;
  const auto list = report.members.find("units");
  // A report without "units" gives an empty map, which callers notice by its size, by an empty
  // string from [], or by at() throwing.
  if (list == report.members.end()) return units;
  for (const JsonValue& unit : list->second.items) {
    // For example "true 0 3" is a unit that ended well with three blocks programmed, and "false
    // 143 1" one stopped by SIGTERM after its first block.
    units[unit["port"]] = unit["ok"] + " " + unit["status"] + " " + unit["programmed"];
  }
  return units;
}

// Every event but the command's last carries a port of the rack, and each
// unit's lines read as one unit's alone: start, unit, its blocks, result.
void ExpectEachUnitTold(const Rack& rack, const std::vector<JsonValue>& lines,
                        const std::set<size_t>& handshaken) {
  std::set<std::string> ports;
  for (size_t i = 0; i < kUnits; ++i) ports.insert(rack.Port(i));
  // The bound i + 1 leaves out the last line, the command's own summary, which is checked
  // separately for having no port.
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(1u, ports.count(lines[i]["port"])) << i;
  EXPECT_FALSE(lines.back().Has("port"));
  for (size_t i = 0; i < kUnits; ++i) {
    const std::vector<std::string> events = Events(LinesOf(lines, rack.Port(i)));
    // Guards front(), back() and events[1] below. A failure here returns from this helper only, so
    // the calling test still runs its remaining checks.
    ASSERT_GE(events.size(), 2u) << rack.Port(i);
    EXPECT_EQ("start", events.front());
    EXPECT_EQ("result", events.back());
    // The caller lists the units that must show "unit" as their second event. The trouble test
    // leaves out unit 1 because in one of its cases that unit never answers the reset.
    if (handshaken.count(i) != 0) {
      EXPECT_EQ("unit", events[1]) << rack.Port(i);
    }
  }
}

TEST(RackTest, FourUnitsAllGetTheFileEachOnItsOwnWire) {
  Rack rack;
  const BlockMap blocks = rack.WriteImage();
  ASSERT_TRUE(rack.Start());
  const e2e::ScriptedRun run = rack.Run({"write", kImageFile, "--json", "--report", kReport});
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  ExpectEachUnitTold(rack, lines, {0, 1, 2, 3});
  EXPECT_EQ("true", lines.back()["ok"]);
  EXPECT_EQ("4", lines.back()["units"]);
  EXPECT_EQ("4", lines.back()["ok_units"]);
  EXPECT_TRUE(Items(lines.back(), "failed_units").empty());
  const JsonValue report = ReadReport(rack);
  EXPECT_EQ("true", report["ok"]);
  EXPECT_EQ("12", report["programmed"]);  // three blocks on each of four units
  EXPECT_EQ(4u, ReportUnits(report).size());
  for (size_t i = 0; i < kUnits; ++i) {
    EXPECT_THAT(e2e::BlockEvents(LinesOf(lines, rack.Port(i))),
                testing::ElementsAreArray(e2e::BlockEventsOf(blocks, "programmed")));
    // ReportUnits returns a temporary map, so [] on a port the report lacks just yields an empty
    // string and the comparison fails.
    EXPECT_EQ("true 0 3", ReportUnits(report)[rack.Port(i)]);
    EXPECT_EQ(blocks, rack.units[i].Flash()) << rack.Port(i);
    // Comparing as hex text makes a mismatch readable. The bytes must match exactly, so a repeated
    // command or another unit's traffic on this wire would fail here.
    EXPECT_EQ(Hex(e2e::CleanWrite(blocks)), Hex(rack.units[i].sim.ReadWire().toUnit)) << rack.Port(i);
  }
}

TEST(RackTest, VerifyComparesEveryUnitAndNamesTheOneThatDiffers) {
  Rack rack;
  rack.WriteImage();
  const std::string image = rack.Dir().File(kImageFile);
  // All four units begin with the image already in FLASH, so the only difference verify can find
  // is the one set up in unit 2 at block 0x10100.
  ASSERT_TRUE(rack.Start({{0, {"--flash-in", image}},
                          {1, {"--flash-in", image}},
                          {2, {"--flash-in", image, "--corrupt-verify", "@10100=1"}},
                          {3, {"--flash-in", image}}}));
  const e2e::ScriptedRun run = rack.Run({"verify", kImageFile, "--json"});
  EXPECT_EQ(1, run.status) << run.errors;
  const std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  ExpectEachUnitTold(rack, lines, {0, 1, 2, 3});
  EXPECT_THAT(Items(lines.back(), "failed_units"), ElementsAre(rack.Port(2)));
  // The difference is reported on the first try, without a retry, and the comparison carries on to
  // 0x10200.
  EXPECT_THAT(e2e::BlockEvents(LinesOf(lines, rack.Port(2))),
              ElementsAre("0x10000 same 1", "0x10100 different 1", "0x10200 same 1"));
  for (size_t i = 0; i < kUnits; ++i) rack.units[i].Flash();
}

// A dry run on every unit at once: the unit that holds the image already
// skips its blocks, the others would have them all programmed; not one
// Program Block on any wire, and the report names each unit's blocks.
TEST(RackTest, DryRunProgramsNoUnitAndTellsEachOnesBlocks) {
  Rack rack;
  const BlockMap blocks = rack.WriteImage();
  ASSERT_TRUE(rack.Start({{1, {"--flash-in", rack.Dir().File(kImageFile)}}}));
  const e2e::ScriptedRun run = rack.Run(
      {"write", kImageFile, "--dry-run", "--skip-same", "--json", "--report", kReport});
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  ExpectEachUnitTold(rack, lines, {0, 1, 2, 3});
  const JsonValue report = ReadReport(rack);
  EXPECT_EQ("true", report["dry_run"]);
  EXPECT_EQ("9", report["would_program"]);
  EXPECT_EQ("0", report["programmed"]);
  const auto units = report.members.find("units");
  ASSERT_NE(units, report.members.end());
  std::map<std::string, std::vector<std::string>> wouldWrite;
  for (const JsonValue& unit : units->second.items) wouldWrite[unit["port"]] = Items(unit, "would_write");
  const std::vector<std::string> all = {"65536", "65792", "66048"};
  for (size_t i = 0; i < kUnits; ++i) {
    const bool held = i == 1;
    EXPECT_THAT(e2e::BlockEvents(LinesOf(lines, rack.Port(i))),
                testing::ElementsAreArray(e2e::BlockEventsOf(blocks, held ? "skipped" : "would-program")));
    EXPECT_EQ(held ? std::vector<std::string>{} : all, wouldWrite[rack.Port(i)]) << rack.Port(i);
    EXPECT_EQ(held ? blocks : BlockMap{}, rack.units[i].Flash()) << rack.Port(i);
    EXPECT_EQ(Hex(e2e::ReadBack(blocks)), Hex(rack.units[i].sim.ReadWire().toUnit)) << rack.Port(i);
  }
}

// One unit in trouble: its own status, the others done with the right FLASH.
struct TroubleCase {
  const char* name;
  std::vector<std::string> simArgs;
  // The status of the unit itself in the JSON lines and the report. The command as a whole exits
  // with 1 in either case.
  int status;
  // Compared in full and in order, so an empty list means the unit must report no block at all.
  std::vector<std::string> blockEvents;  // the unit's own
};

// gtest finds this by argument-dependent lookup when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

struct RackTroubleTest : testing::TestWithParam<TroubleCase> {};

TEST_P(RackTroubleTest, LeavesTheOtherUnitsDone) {
  const TroubleCase& c = GetParam();
  Rack rack;
  const BlockMap blocks = rack.WriteImage();
  ASSERT_TRUE(rack.Start({{1, c.simArgs}}));
  const e2e::ScriptedRun run = rack.Run(
      {"write", kImageFile, "--json", "--report", kReport, "--timeout", "0.5"});
  EXPECT_EQ(1, run.status) << run.errors;
  const std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  ExpectEachUnitTold(rack, lines, {0, 2, 3});
  EXPECT_EQ("3", lines.back()["ok_units"]);
  EXPECT_THAT(Items(lines.back(), "failed_units"), ElementsAre(rack.Port(1)));
  const std::vector<JsonValue> own = LinesOf(lines, rack.Port(1));
  EXPECT_EQ(std::to_string(c.status), own.back()["status"]);
  EXPECT_THAT(e2e::BlockEvents(own), testing::ElementsAreArray(c.blockEvents));
  // Seven characters hold "false", a space and a one-digit status: "false 1 1" is cut to "false
  // 1". The programmed count is dropped because it differs between the cases, and a two-digit
  // status would need a longer cut.
  EXPECT_EQ("false " + std::to_string(c.status), ReportUnits(ReadReport(rack))[rack.Port(1)].substr(0, 7));
  EXPECT_THAT(run.errors, HasSubstr(rack.Port(1) + ": failed: "));
  // Unit 1 is left out, since its FLASH and wire depend on the kind of trouble.
  for (size_t i : {0, 2, 3}) {
    EXPECT_EQ(blocks, rack.units[i].Flash()) << rack.Port(i);
    EXPECT_EQ(Hex(e2e::CleanWrite(blocks)), Hex(rack.units[i].sim.ReadWire().toUnit)) << rack.Port(i);
  }
  rack.units[1].sim.WaitExit();
}

// In the second case 0x10100 is tried three times and then given up. The list ends there, so
// 0x10200 must not be attempted on that unit.
INSTANTIATE_TEST_SUITE_P(Units, RackTroubleTest,
                         testing::Values(TroubleCase{"Silent", {"--reset-reply", ""}, 4, {}},
                                         TroubleCase{"FailsABlockOnEveryTry",
                                                     {"--program-reply", "@10100=62 3A"},
                                                     1,
                                                     {"0x10000 programmed 1", "0x10100 retried 1",
                                                      "0x10100 retried 2", "0x10100 failed 3"}}),
                         [](const testing::TestParamInfo<TroubleCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// Waits until the file holds wanted count times, while process runs.
testing::AssertionResult WaitForCount(const e2e::TempDir& dir, const std::string& file,
                                      const std::string& wanted, size_t count, e2e::Process& process) {
  // Only the sleeps are counted, so the real limit is kHangGuardMs plus the time spent reading the
  // file.
  for (int waited = 0; waited < e2e::kHangGuardMs; waited += 10) {
    // The whole file is read afresh each round because qbxflash is still writing it; a
    // half-written line does not match yet and is found in a later round.
    const std::string text = dir.Read(file);
    size_t found = 0;
    for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) ++found;
    if (found >= count) return testing::AssertionSuccess();
    // A process that has ended writes nothing more, so there is no point in waiting out the guard.
    if (!process.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::AssertionFailure() << count << " times \"" << wanted << "\" not in " << file << ":\n"
                                     << dir.Read(file);
}

// Names no port, so it matches any unit's line. Four matches mean one from each unit only because
// every unit falls silent after its first block. The text must match the JSON output to the
// character, without spaces.
const char kFirstBlockDone[] = "\"action\":\"programmed\"";

// qbxflash as a script runs it: standard output and error to files.
void StartScripted(e2e::Process& qbx, const Rack& rack, const std::vector<std::string>& args) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(rack.Dir().File("out.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(rack.Dir().File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The output goes to files in the first unit's folder, where WaitForCount can follow it while
  // the command is still running.
  e2e::StartWithDescriptors(qbx, rack.Dir(), rack.Args(args), in, out, err);
  // These are the test's own copies; they can go as soon as the process has been started with
  // them.
  close(in);
  close(out);
  close(err);
}

TEST(RackTest, AUnitWhoseCableIsPulledFailsAloneWithThePortsStatus) {
  Rack rack;
  const BlockMap blocks = rack.WriteImage();
  // Unit 3 takes its first block, then falls silent until its qbxsim is killed.
  ASSERT_TRUE(rack.Start({{3, {"--silent-after", "1"}}}));
  e2e::Process qbx;
  // The long timeout keeps unit 3 waiting on its second block while its simulator is killed, so
  // the failure comes from the lost port and not from the wait running out.
  StartScripted(qbx, rack, {"write", kImageFile, "--json", "--timeout", "15"});
  // JSON gives the address in decimal: 65536 is 0x10000, the first block. Including the port keeps
  // another unit's first block from ending the wait early.
  const std::string firstBlock = "\"port\":\"" + rack.Port(3) + "\",\"address\":65536";
  ASSERT_TRUE(WaitForCount(rack.Dir(), "out.json", firstBlock, 1, qbx));
  rack.units[3].sim.process.Kill();
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  EXPECT_EQ(1, qbx.status) << rack.Dir().Read("errors");
  const std::vector<JsonValue> lines = e2e::JsonLines(rack.Dir().Read("out.json"));
  EXPECT_THAT(Items(lines.back(), "failed_units"), ElementsAre(rack.Port(3)));
  EXPECT_EQ("3", LinesOf(lines, rack.Port(3)).back()["status"]);
  for (size_t i : {0, 1, 2}) EXPECT_EQ(blocks, rack.units[i].Flash()) << rack.Port(i);
}

// Every unit has taken its first block and waits on the second when the
// command is stopped: each unit's result, the command's status, every
// qbxsim seeing its port closed.
void ExpectAllStopped(Rack& rack, const std::string& output, int status) {
  const std::vector<JsonValue> lines = e2e::JsonLines(output);
  EXPECT_EQ(std::to_string(status), lines.back()["status"]);
  EXPECT_EQ("0", lines.back()["ok_units"]);
  EXPECT_EQ(4u, Items(lines.back(), "failed_units").size());
  const std::map<std::string, std::string> units = ReportUnits(ReadReport(rack));
  for (size_t i = 0; i < kUnits; ++i) {
    EXPECT_EQ(std::to_string(status), LinesOf(lines, rack.Port(i)).back()["status"]) << rack.Port(i);
    // The report must still count the one block programmed before the stop, as in "false 130 1".
    EXPECT_EQ("false " + std::to_string(status) + " 1", units.at(rack.Port(i)));
    EXPECT_EQ(0, rack.units[i].sim.WaitExit())
        << rack.Port(i) << ": qbxsim --once did not see the port closed";
  }
}

// No unit can finish its three blocks, so all four are still busy when the stop arrives and none
// can count as done.
const std::map<size_t, std::vector<std::string>> kAllFallSilent = {{0, {"--silent-after", "1"}},
                                                                   {1, {"--silent-after", "1"}},
                                                                   {2, {"--silent-after", "1"}},
                                                                   {3, {"--silent-after", "1"}}};

TEST(RackTest, CtrlCOnTheConsoleStopsEveryUnit) {
  Rack rack;
  rack.WriteImage();
  ASSERT_TRUE(rack.Start(kAllFallSilent));
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(rack.Dir(),
                        rack.Args({"write", kImageFile, "--json", "--report", kReport, "--timeout", "15"})));
  // Each WaitFor carries on after the previous match, so four calls need four separate lines, one
  // for each unit.
  for (size_t i = 0; i < kUnits; ++i) ASSERT_TRUE(qbx.WaitFor(kFirstBlockDone));
  qbx.Send(e2e::kCtrlC);
  // 130 is 128 plus 2, the number of SIGINT, the usual shell convention for a command ended by
  // that signal.
  EXPECT_EQ(130, qbx.WaitExit()) << qbx.Stderr();
  EXPECT_TRUE(qbx.TerminalRestored());
  ExpectAllStopped(rack, qbx.Transcript(), 130);
}

// A console that hangs up ends the rack as SIGHUP would, whether or not
// the kernel sends that signal: it is the terminal of the session or only
// the command's standard input and output.
TEST(RackTest, AHungUpConsoleStopsEveryUnitWith129) {
  for (const bool controlling : {true, false}) {
    SCOPED_TRACE(controlling ? "the session's terminal" : "another session's terminal");
    Rack rack;
    rack.WriteImage();
    ASSERT_TRUE(rack.Start(kAllFallSilent));
    e2e::Console qbx;
    qbx.controlling = controlling;
    ASSERT_TRUE(qbx.Start(rack.Dir(), rack.Args({"write", kImageFile, "--json", "--report", kReport,
                                                 "--timeout", "15"})));
    for (size_t i = 0; i < kUnits; ++i) ASSERT_TRUE(qbx.WaitFor(kFirstBlockDone));
    qbx.HangUp();
    EXPECT_EQ(129, qbx.WaitExit()) << qbx.Stderr();
    const JsonValue report = ReadReport(rack);
    EXPECT_EQ("129", report["status"]);
    const std::map<std::string, std::string> units = ReportUnits(report);
    for (size_t i = 0; i < kUnits; ++i) {
      EXPECT_EQ("false 129 1", units.at(rack.Port(i)));
      EXPECT_EQ(0, rack.units[i].sim.WaitExit()) << rack.Port(i) << ": qbxsim did not see the port closed";
    }
  }
}

TEST(RackTest, SigtermStopsEveryUnit) {
  Rack rack;
  rack.WriteImage();
  ASSERT_TRUE(rack.Start(kAllFallSilent));
  e2e::Process qbx;
  StartScripted(qbx, rack, {"write", kImageFile, "--json", "--report", kReport, "--timeout", "15"});
  ASSERT_TRUE(WaitForCount(rack.Dir(), "out.json", kFirstBlockDone, kUnits, qbx));
  qbx.Signal(SIGTERM);
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  // 143 is 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(143, qbx.status) << rack.Dir().Read("errors");
  ExpectAllStopped(rack, rack.Dir().Read("out.json"), 143);
}

TEST(RackTest, PlainLinesTellEachUnitAndTheTotal) {
  Rack rack;
  rack.WriteImage();
  ASSERT_TRUE(rack.Start({{0, {"--reset-reply", ""}}}));
  const e2e::ScriptedRun run = rack.Run({"write", kImageFile, "--timeout", "0.3"});
  EXPECT_EQ(1, run.status);
  EXPECT_THAT(run.output, HasSubstr("Writing IN.S19 to 4 units at 19200 bit/s: 3 blocks.\n"));
  for (size_t i : {1, 2, 3}) {
    EXPECT_THAT(run.output,
                HasSubstr(rack.Port(i) + ": Done: 3 blocks programmed, 0 skipped, 0 retries in "));
    EXPECT_THAT(run.errors, HasSubstr(rack.Port(i) + ": done: 3 blocks in "));
  }
  EXPECT_THAT(run.output, HasSubstr(rack.Port(0) + ": Failed: 0 of 3 blocks programmed"));
  EXPECT_THAT(run.errors, HasSubstr(rack.Port(0) + ": failed: the unit did not answer the reset"));
  // Takes the last line. The search starts at size - 2 to step over the final newline: in "a\nb\n"
  // it finds index 1 and the cut gives "b\n". With a single line rfind returns npos, and adding 1
  // wraps to 0, the whole output.
  const std::string last = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
  EXPECT_THAT(last, testing::StartsWith("4 units: 3 done, 1 failed (" + rack.Port(0) + ") in "));
  for (size_t i = 0; i < kUnits; ++i) rack.units[i].Flash();
}

// Each line a unit has on standard output names its port: only the
// command's first and last lines are the rack's own.
TEST(RackTest, EveryPlainLineOfAUnitNamesItsPort) {
  Rack rack;
  rack.WriteImage();
  ASSERT_TRUE(rack.Start({{1, {"--program-reply", "0=62 3A"}}, {3, {"--corrupt-verify", "@10200=1"}}}));
  const e2e::ScriptedRun run = rack.Run({"write", kImageFile, "--retries", "1"});
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_THAT(run.output, HasSubstr("\n" + rack.Port(1) +
                                    ": Block 0x10000: retrying after 1 try: the unit answered Program Block "
                                    "with 62 3A, not 61 3A.\n"));
  EXPECT_THAT(run.output, HasSubstr("\n" + rack.Port(3) +
                                    ": Block 0x10200 failed after 2 tries: the read-back differs from the "
                                    "block in 1 byte, the first at 0x10200.\n"));
  std::vector<std::string> lines;
  for (size_t at = 0, end = 0; at < run.output.size(); at = end + 1) {
    end = run.output.find('\n', at);
    lines.push_back(run.output.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 2 + kUnits) << run.output;
  EXPECT_THAT(lines.front(), testing::StartsWith("Writing IN.S19 to 4 units"));
  EXPECT_THAT(lines.back(), testing::StartsWith("4 units: 3 done, 1 failed (" + rack.Port(3) + ")"));
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    bool named = false;
    for (size_t u = 0; u < kUnits; ++u) named = named || lines[i].rfind(rack.Port(u) + ": ", 0) == 0;
    EXPECT_TRUE(named) << lines[i];
  }
  for (size_t i = 0; i < kUnits; ++i) rack.units[i].Flash();
}

// A unit's result event and its part of the report say why it failed as
// standard error does; the command's own result and report name every
// unit that failed, with its reason. Each unit's start names what runs.
TEST(RackTest, ReasonsAreStandardErrorsWords) {
  Rack rack;
  rack.WriteImage();
  ASSERT_TRUE(rack.Start({{2, {"--reset-reply", ""}}}));
  const e2e::ScriptedRun run = rack.Run(
      {"write", kImageFile, "--json", "--report", kReport, "--timeout", "0.3", "--baud", "38400"});
  EXPECT_EQ(1, run.status) << run.errors;
  const std::string why =
      "the unit did not answer the reset within 300 ms: is it switched on, on this port, "
      "at this rate, and does the cable carry RTS/CTS?";
  EXPECT_THAT(run.errors, HasSubstr(rack.Port(2) + ": failed: " + why + "\n"));
  const std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  const JsonValue report = ReadReport(rack);
  std::map<std::string, std::string> reasons;
  for (const JsonValue& unit : report.members.at("units").items) reasons[unit["port"]] = unit["reason"];
  for (size_t i = 0; i < kUnits; ++i) {
    const std::vector<JsonValue> own = LinesOf(lines, rack.Port(i));
    EXPECT_EQ("write", own.front()["command"]);
    EXPECT_EQ(kImageFile, own.front()["file"]);
    EXPECT_EQ("38400", own.front()["baud"]);
    EXPECT_TRUE(own.back().Has("reason"));
    EXPECT_EQ(i == 2 ? why : "", own.back()["reason"]) << rack.Port(i);
    EXPECT_EQ(i == 2 ? why : "", reasons[rack.Port(i)]) << rack.Port(i);
  }
  EXPECT_EQ(rack.Port(2) + ": " + why, lines.back()["reason"]);
  EXPECT_EQ(rack.Port(2) + ": " + why, report["reason"]);
  for (size_t i = 0; i < kUnits; ++i) rack.units[i].Flash();
}

// A file that cannot be read is that error alone, as for one unit.
TEST(RackTest, AMissingFileIsItsErrorAlone) {
  Rack rack;
  ASSERT_TRUE(rack.Start());
  const e2e::ScriptedRun run = rack.Run({"write", "NONE.S19"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ("qbxflash: NONE.S19: No such file or directory\n", run.errors);
  for (size_t i = 0; i < kUnits; ++i) {
    EXPECT_EQ(0, rack.units[i].sim.Stop());
    EXPECT_TRUE(rack.units[i].sim.ReadWire().messages.empty()) << rack.Port(i);
  }
}

// Standard error on the operator's terminal too: each unit's line is
// redrawn in place while the units run, left showing how each ended, and
// standard output's lines are written below it.
TEST(RackTest, OnATerminalEachUnitHasALineRedrawnInPlace) {
  Rack rack;
  rack.WriteImage();
  ASSERT_TRUE(rack.Start({{2, {"--reset-reply", ""}}}));
  e2e::Console qbx;
  std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" 2>&1", QBXFLASH_PATH};
  for (const std::string& arg : rack.Args({"write", kImageFile, "--timeout", "1"})) args.push_back(arg);
  ASSERT_TRUE(qbx.Start(rack.Dir(), args, "/bin/sh"));
  ASSERT_TRUE(qbx.WaitFor("4 units: 3 done, 1 failed (" + rack.Port(2) + ") in "));
  EXPECT_EQ(1, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  const std::string screen = qbx.Transcript();
  EXPECT_THAT(screen, HasSubstr("\r\x1b[4A"));  // back up over the four lines to redraw them
  size_t width = 0;
  for (size_t i = 0; i < kUnits; ++i) width = std::max(width, rack.Port(i).size());
  for (size_t i = 0; i < kUnits; ++i) {
    const std::string port = rack.Port(i) + std::string(width - rack.Port(i).size(), ' ');
    EXPECT_THAT(screen, HasSubstr(port + "  handshake  [--------------------]   0%  -- KB/s\x1b[K"));
    if (i != 2) {
      EXPECT_THAT(screen, HasSubstr(port + "  done       [####################] 100%  "));
    }
  }
  const std::string failed = rack.Port(2) + std::string(width - rack.Port(2).size(), ' ');
  EXPECT_THAT(screen, HasSubstr(failed + "  failed: the unit did not answer the reset within 1000 ms"));
  for (size_t i = 0; i < kUnits; ++i) rack.units[i].Flash();
}

TEST(RackTest, APortNamedTwiceIsAUsageError) {
  Rack rack;
  rack.WriteImage();
  // No simulator is started and Rack::Run is bypassed, since it would add the rack's own ports.
  // The command must stop at its arguments with status 2 and nothing on standard output.
  const e2e::ScriptedRun run =
      e2e::RunScripted(rack.Dir(), {"write", kImageFile, "--port", "/dev/null", "--port", "/dev/null"}, "");
  EXPECT_EQ(2, run.status);
  EXPECT_THAT(run.errors, HasSubstr("--port /dev/null is given twice"));
  EXPECT_EQ("", run.output);
}

}  // namespace
