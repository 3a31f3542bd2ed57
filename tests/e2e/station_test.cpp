// qbxflash station end to end: slots of qbxsim units that a test takes out
// and puts in, as an operator swaps units on a line. Each unit that comes is
// written once, each that leaves is told, and the station ends at its count
// or at Ctrl-C (gently once, at once twice).
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::JsonValue;
using e2e::kImageFile;
using testing::HasSubstr;

constexpr int kDeadlineMs = 60000;

// A station's slots, each a qbxsim without a unit at first, in the folder
// of one session whose image they are given.
struct Line {
  e2e::StationSession session;
  std::vector<std::unique_ptr<e2e::Sim>> slots;
  e2e::BlockMap image;

  testing::AssertionResult Start(size_t count, const std::vector<std::string>& simArgs = {},
                                 uint32_t blocks = 3) {
    const std::vector<e2e::Piece> pieces = session.WriteBinaries({{0x10000, blocks * e2e::kBlockSize}});
    image = e2e::ExpectedBlocks(pieces);
    if (!session.SrecCat(pieces, kImageFile)) return testing::AssertionFailure() << "no image";
    for (size_t i = 0; i < count; ++i) {
      slots.push_back(std::make_unique<e2e::Sim>());
      std::vector<std::string> args = {"--empty", "--flash-out-each", "slot" + std::to_string(i) + "-%n.s37"};
      args.insert(args.end(), simArgs.begin(), simArgs.end());
      const testing::AssertionResult started = slots.back()->Start(session.dir, args, false);
      if (!started) return started;
    }
    return testing::AssertionSuccess();
  }
  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"station", kImageFile,     "--json", "--probe",
                                     "0.2",     "--gone-after", "0.6"};
    for (const std::unique_ptr<e2e::Sim>& slot : slots) args.insert(args.end(), {"--port", slot->device});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string Device(size_t i) const { return slots[i]->device; }
};

std::string EventOn(const std::string& event, const std::string& port) {
  return "{\"event\":\"" + event + "\",\"port\":\"" + port + "\"";
}

std::vector<JsonValue> Parsed(const std::string& output) { return e2e::JsonLines(output); }

// A file of JSON lines (the journal), a value per line.
std::vector<JsonValue> EachLine(const std::string& text) {
  std::vector<JsonValue> values;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    values.push_back(e2e::ParsedJson(text.substr(start, end - start)));
  }
  EXPECT_EQ(start, text.size()) << "a last line without its end";
  return values;
}

std::vector<JsonValue> ResultsOn(const std::vector<JsonValue>& lines, const std::string& port) {
  std::vector<JsonValue> results;
  for (const JsonValue& line : lines) {
    if (line["event"] == "result" && line["port"] == port) results.push_back(line);
  }
  return results;
}

// The image a unit with serial gets: the six digits at 0x10010.
e2e::BlockMap WithSerialAt(e2e::BlockMap image, const std::string& serial) {
  for (size_t i = 0; i < serial.size(); ++i) image[0x10000][0x10 + i] = static_cast<uint8_t>(serial[i]);
  return image;
}

// Three slots, two units through each in turn: every unit written once
// with a serial number of its own, told as it leaves and journalled; the
// count ends the station.
TEST(StationTest, ThreeSlotsServeTheirUnitsInTurnUntilTheCount) {
  Line line;
  ASSERT_TRUE(line.Start(3));
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, line.session.dir,
                             line.Args({"--count", "6", "--serial-at", "0x10010", "--serial-format", "dec:6",
                                        "--serial-file", "serial.txt", "--serial-start", "100", "--journal",
                                        "units.jsonl"})));
  for (size_t round = 1; round <= 2; ++round) {
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(line.slots[i]->InsertUnit());
      ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", line.Device(i)), round, kDeadlineMs));
      if (round == 2 && i == 2) break;  // the sixth unit ends the station
      ASSERT_TRUE(line.slots[i]->RemoveUnit());
      ASSERT_TRUE(e2e::AwaitLines(station, EventOn("gone", line.Device(i)), round, kDeadlineMs));
    }
  }
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<JsonValue> lines = Parsed(run.output);
  EXPECT_EQ("6", lines.back()["units"]);
  EXPECT_EQ("6", lines.back()["ok_units"]);
  std::set<std::string> serials;
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<JsonValue> results = ResultsOn(lines, line.Device(i));
    ASSERT_EQ(2u, results.size()) << line.Device(i);
    EXPECT_EQ(0, line.slots[i]->Stop());
    for (unsigned unit = 1; unit <= 2; ++unit) {
      const JsonValue& result = results[unit - 1];
      EXPECT_EQ("true", result["ok"]);
      serials.insert(result["serial"]);
      EXPECT_EQ(WithSerialAt(line.image, result["serial"]), e2e::RecordBlocks(line.slots[i]->UnitFlash(unit)))
          << i << " unit " << unit;
    }
  }
  EXPECT_EQ((std::set<std::string>{"000100", "000101", "000102", "000103", "000104", "000105"}), serials);
  EXPECT_EQ("106\n", line.session.dir.Read("serial.txt"));
  const std::vector<JsonValue> journal = EachLine(line.session.dir.Read("units.jsonl"));
  ASSERT_EQ(6u, journal.size());
  std::set<std::string> journalled;
  for (const JsonValue& unit : journal) {
    EXPECT_EQ("true", unit["ok"]);
    EXPECT_EQ("3", unit["programmed"]);
    journalled.insert(unit["serial_text"]);
  }
  EXPECT_EQ(serials, journalled);
}

// A unit left in its slot is never written again; Ctrl-C ends the station
// with nothing at work.
TEST(StationTest, AUnitLeftInItsSlotIsNotWrittenAgain) {
  Line line;
  ASSERT_TRUE(line.Start(1));
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, line.session.dir, line.Args({})));
  ASSERT_TRUE(line.slots[0]->InsertUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", line.Device(0)), 1, kDeadlineMs));
  // Resets go on while the unit stays: wait for a few of them.
  const auto resets = [&] {
    const e2e::Wire wire = line.slots[0]->ReadUnitWire(1);
    size_t count = 0;
    for (const e2e::WireMessage& message : wire.messages) {
      count += message.toUnit && e2e::Hex(message.bytes) == "F1 A5";
    }
    return count;
  };
  for (int i = 0; i < 600 && resets() < 5; ++i) usleep(50000);
  EXPECT_GE(resets(), 5u);
  station.process.Signal(SIGINT);
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("ending: no new unit"));
  const std::vector<JsonValue> lines = Parsed(run.output);
  EXPECT_EQ(1u, ResultsOn(lines, line.Device(0)).size());
  EXPECT_EQ("1", lines.back()["units"]);
  // One write on the wire: its three blocks programmed once.
  size_t programs = 0;
  for (const e2e::WireMessage& message : line.slots[0]->ReadUnitWire(1).messages) {
    programs += message.toUnit && message.bytes.size() > 8;
  }
  EXPECT_EQ(3u, programs);
}

// A unit that fails does not stop the others; the station ends with 1.
TEST(StationTest, AFailingUnitLeavesTheOthersGoingOn) {
  Line line;
  ASSERT_TRUE(line.Start(2));
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, line.session.dir, line.Args({"--count", "2", "--retries", "0"})));
  ASSERT_TRUE(line.slots[0]->InsertUnit({"--program-reply=0=62,3A"}));
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", line.Device(0)), 1, kDeadlineMs));
  ASSERT_TRUE(line.slots[1]->InsertUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", line.Device(1)), 1, kDeadlineMs));
  // A new unit goes in once the slot has seen the failed one leave.
  ASSERT_TRUE(line.slots[0]->RemoveUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("gone", line.Device(0)), 1, kDeadlineMs));
  ASSERT_TRUE(line.slots[0]->InsertUnit());
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(1, run.status) << run.errors;
  const std::vector<JsonValue> lines = Parsed(run.output);
  const std::vector<JsonValue> first = ResultsOn(lines, line.Device(0));
  ASSERT_EQ(2u, first.size());
  EXPECT_EQ("false", first[0]["ok"]);
  EXPECT_EQ("true", first[1]["ok"]);
  EXPECT_EQ("3", lines.back()["units"]);
  EXPECT_EQ("2", lines.back()["ok_units"]);
}

// Ctrl-C once lets the unit at work finish; twice abandons it.
TEST(StationTest, CtrlCOnceFinishesTheUnitTwiceAbandonsIt) {
  for (const int times : {1, 2}) {
    Line line;
    ASSERT_TRUE(line.Start(1, {"--baud", "19200"}, 24));
    e2e::LiveRun station;
    ASSERT_TRUE(e2e::StartLive(station, line.session.dir, line.Args({})));
    ASSERT_TRUE(line.slots[0]->InsertUnit());
    ASSERT_TRUE(e2e::AwaitLines(station, EventOn("unit", line.Device(0)), 1, kDeadlineMs));
    station.process.Signal(SIGINT);
    if (times == 2) {
      for (int i = 0; i < 500 && line.session.dir.Read("qbxflash.stderr").find("ending") == std::string::npos;
           ++i) {
        usleep(10000);
      }
      station.process.Signal(SIGINT);
    }
    const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
    const std::vector<JsonValue> results = ResultsOn(Parsed(run.output), line.Device(0));
    ASSERT_EQ(1u, results.size()) << run.output << run.errors;
    EXPECT_EQ(times == 1 ? 0 : 130, run.status) << run.errors;
    EXPECT_EQ(times == 1 ? "0" : "130", results[0]["status"]);
  }
}

const std::vector<std::string> kSerials = {"--serial-at",   "0x10010",    "--serial-format", "dec:6",
                                           "--serial-file", "serial.txt", "--serial-start",  "1"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Two stations sharing one serial file never give a number twice.
TEST(StationTest, TwoStationsSharingASerialFileNeverGiveANumberTwice) {
  Line first;
  Line second;
  ASSERT_TRUE(first.Start(2));
  ASSERT_TRUE(second.Start(2));
  const std::string serialFile = first.session.dir.File("serial.txt");
  std::vector<std::string> serials = kSerials;
  serials[5] = serialFile;
  e2e::LiveRun a;
  e2e::LiveRun b;
  ASSERT_TRUE(e2e::StartLive(a, first.session.dir, With(first.Args({"--count", "4"}), serials)));
  ASSERT_TRUE(e2e::StartLive(b, second.session.dir, With(second.Args({"--count", "4"}), serials)));
  for (size_t round = 1; round <= 2; ++round) {
    for (Line* line : {&first, &second}) {
      for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(line->slots[i]->InsertUnit());
    }
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(e2e::AwaitLines(a, EventOn("result", first.Device(i)), round, kDeadlineMs));
      ASSERT_TRUE(e2e::AwaitLines(b, EventOn("result", second.Device(i)), round, kDeadlineMs));
    }
    if (round == 2) break;
    for (Line* line : {&first, &second}) {
      for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(line->slots[i]->RemoveUnit());
    }
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(e2e::AwaitLines(a, EventOn("gone", first.Device(i)), 1, kDeadlineMs));
      ASSERT_TRUE(e2e::AwaitLines(b, EventOn("gone", second.Device(i)), 1, kDeadlineMs));
    }
  }
  std::set<std::string> given;
  for (e2e::LiveRun* run : {&a, &b}) {
    const e2e::ScriptedRun ended = e2e::FinishLive(*run, kDeadlineMs);
    EXPECT_EQ(0, ended.status) << ended.errors;
    for (const JsonValue& event : Parsed(ended.output)) {
      if (event["event"] == "result" && event.Has("serial")) given.insert(event["serial"]);
    }
  }
  EXPECT_EQ((std::set<std::string>{"000001", "000002", "000003", "000004", "000005", "000006", "000007",
                                   "000008"}),
            given);
}

// kill -9 in the middle of a unit: the next start removes the journal's
// unfinished line (if any) with a note, and gives the next unit a number
// the killed one did not have.
TEST(StationTest, AfterAKillTheJournalIsWholeAndNoNumberIsGivenAgain) {
  Line line;
  ASSERT_TRUE(line.Start(1, {"--baud", "19200"}, 24));
  const std::vector<std::string> args = With(line.Args({"--journal", "units.jsonl"}), kSerials);
  {
    e2e::LiveRun station;
    ASSERT_TRUE(e2e::StartLive(station, line.session.dir, args));
    ASSERT_TRUE(line.slots[0]->InsertUnit());
    ASSERT_TRUE(e2e::AwaitLines(station, EventOn("block", line.Device(0)), 2, kDeadlineMs));
    station.process.Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, e2e::FinishLive(station, kDeadlineMs).status);
  }
  // As a crash mid-write would leave it.
  line.session.dir.Write("units.jsonl", line.session.dir.Read("units.jsonl") + "{\"started\":\"2027-");
  ASSERT_TRUE(line.slots[0]->RemoveUnit());
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, line.session.dir, With(args, {"--count", "1"})));
  ASSERT_TRUE(line.slots[0]->InsertUnit());
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("units.jsonl"));
  const std::vector<JsonValue> results = ResultsOn(Parsed(run.output), line.Device(0));
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ("000002", results[0]["serial"]);  // 000001 went with the killed unit
  const std::vector<JsonValue> journal = EachLine(line.session.dir.Read("units.jsonl"));
  ASSERT_EQ(1u, journal.size());
  EXPECT_EQ("000002", journal[0]["serial_text"]);
}

// The example profile of doc/ runs, its slots replaced by this test's and
// its files by the test's folder's; a unit gets its u32le serial.
TEST(StationProfileTest, TheExampleProfileRuns) {
  Line line;
  ASSERT_TRUE(line.Start(1));
  ASSERT_TRUE(
      e2e::Shell("cp " + line.session.dir.File(kImageFile) + " " + line.session.dir.File("MAIN305.S19")));
  line.session.dir.Write("pw", "secret\n");
  ASSERT_TRUE(e2e::Shell("chmod 600 " + line.session.dir.File("pw")));
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, line.session.dir,
                             {"station",
                              "--profile",
                              std::string(QBX_SOURCE_DIR) + "/doc/station-profile.toml",
                              "--port",
                              line.Device(0),
                              "--json",
                              "--count",
                              "1",
                              "--probe",
                              "0.2",
                              "--serial-file",
                              "serial.txt",
                              "--journal",
                              "units.jsonl",
                              "--report",
                              "report.json",
                              "--metrics",
                              "qbx.prom",
                              "--spool",
                              "spool",
                              "--mqtt-password-file",
                              "pw",
                              "--mqtt",
                              "mqtt://station3@127.0.0.1:1/plant",
                              "--mqtt-ca",
                              "ca.pem",
                              "--mqtt-cert",
                              "c.pem",
                              "--mqtt-key",
                              "k.pem"}));
  ASSERT_TRUE(line.slots[0]->InsertUnit());
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<JsonValue> results = ResultsOn(Parsed(run.output), line.Device(0));
  ASSERT_EQ(1u, results.size()) << run.output;
  EXPECT_EQ("100000", results[0]["serial"]);
  EXPECT_EQ("line3-st1", results[0]["station"]);
  EXPECT_EQ("WO-2027-0142", results[0]["work_order"]);
  EXPECT_EQ(0, line.slots[0]->Stop());
  e2e::BlockMap expected = line.image;
  expected[0x1FF00] = e2e::Bytes(e2e::kBlockSize, 0xFF);
  for (int i = 0; i < 4; ++i) expected[0x1FF00][0xF0 + i] = static_cast<uint8_t>((100000 >> (8 * i)) & 0xFF);
  EXPECT_EQ(expected, e2e::RecordBlocks(line.slots[0]->UnitFlash(1)));
  EXPECT_EQ("100001\n", line.session.dir.Read("serial.txt"));
}

// The last number the format holds goes to a unit; the next unit gets none
// and the station ends as after its count; one that does not fit at the
// start is a usage error.
TEST(StationTest, ANumberThatDoesNotFitEndsTheStation) {
  Line line;
  ASSERT_TRUE(line.Start(1));
  line.session.dir.Write("serial.txt", "65535\n");
  const std::vector<std::string> args = line.Args(
      {"--serial-at", "0x10010", "--serial-format", "u16le", "--serial-file", "serial.txt"});
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, line.session.dir, args));
  ASSERT_TRUE(line.slots[0]->InsertUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", line.Device(0)), 1, kDeadlineMs));
  ASSERT_TRUE(line.slots[0]->RemoveUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("gone", line.Device(0)), 1, kDeadlineMs));
  ASSERT_TRUE(line.slots[0]->InsertUnit());
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("no serial number for the next unit"));
  const std::vector<JsonValue> results = ResultsOn(Parsed(run.output), line.Device(0));
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ("65535", results[0]["serial"]);
  const e2e::ScriptedRun refused = e2e::RunScripted(line.session.dir, args, "");
  EXPECT_EQ(2, refused.status);
  // The second unit answered, got no number and was not programmed.
  for (const e2e::WireMessage& message : line.slots[0]->ReadUnitWire(2).messages) {
    EXPECT_FALSE(message.toUnit && message.bytes.size() > 8) << e2e::Hex(message.bytes);
  }
}

// The journal and the serial file are files of their own: one that is the
// firmware is refused before any port is opened.
TEST(StationTest, AJournalOrSerialFileThatIsTheFirmwareIsRefused) {
  e2e::StationSession session;
  e2e::WriteThreeBlocks(session);
  for (const char* option : {"--journal", "--serial-file"}) {
    std::vector<std::string> args = {"station", kImageFile, "--port", "/dev/null", option, kImageFile};
    if (std::string(option) == "--serial-file")
      args.insert(args.end(), {"--serial-at", "0", "--serial-format", "u16le"});
    const e2e::ScriptedRun run = e2e::RunScripted(session.dir, args, "");
    EXPECT_EQ(2, run.status) << option;
    EXPECT_THAT(run.errors, HasSubstr("are one file")) << option;
  }
}

// A profile's wrong key or value is a usage error naming its line.
TEST(StationProfileTest, AWrongKeyOrValueNamesItsLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"file = \"IN.S19\"\nbaud = 1234\n", "profile.toml:2: baud: --baud wants one of"},
      {"file = \"IN.S19\"\n\nserial-formt = \"u32le\"\n", "profile.toml:3: serial-formt: not a key"},
      {"file = \"IN.S19\"\nskip-same = \"yes\"\n", "profile.toml:2: skip-same: wants true or false"},
  };
  e2e::TempDir dir;
  for (const auto& c : cases) {
    dir.Write("profile.toml", c.text);
    const e2e::ScriptedRun run = e2e::RunScripted(dir, {"station", "--profile", "profile.toml"}, "");
    EXPECT_EQ(2, run.status) << c.text;
    EXPECT_THAT(run.errors, HasSubstr(c.error));
  }
}

// A port that vanishes (an adapter unplugged) is tried again until it is
// back; the slot then serves its next unit.
TEST(StationTest, APortThatVanishesAndComesBackServesAgain) {
  e2e::StationSession session;
  e2e::WriteThreeBlocks(session);
  const std::string link = session.dir.File("slot-a");
  auto first = std::make_unique<e2e::Sim>();
  ASSERT_TRUE(first->Start(session.dir, {"--empty", "--link", link}, false));
  e2e::LiveRun station;
  ASSERT_TRUE(e2e::StartLive(station, session.dir,
                             {"station", kImageFile, "--json", "--port", link, "--probe", "0.2",
                              "--gone-after", "0.6"}));
  ASSERT_TRUE(first->InsertUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", link), 1, kDeadlineMs));
  EXPECT_EQ(0, first->Stop());  // the device and its link are gone
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("gone", link), 1, kDeadlineMs));
  e2e::Sim second;
  ASSERT_TRUE(second.Start(session.dir, {"--empty", "--link", link}, false));
  ASSERT_TRUE(second.InsertUnit());
  ASSERT_TRUE(e2e::AwaitLines(station, EventOn("result", link), 2, kDeadlineMs));
  station.process.Signal(SIGINT);
  const e2e::ScriptedRun run = e2e::FinishLive(station, kDeadlineMs);
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<JsonValue> results = ResultsOn(Parsed(run.output), link);
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ("true", results[1]["ok"]);
  EXPECT_THAT(run.errors, HasSubstr(link + ": the port failed"));
  EXPECT_THAT(run.errors, HasSubstr("it is tried again every 2 s"));
}

}  // namespace
