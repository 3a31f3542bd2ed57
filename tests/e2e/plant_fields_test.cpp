// The fields a plant's collector files results by, end to end: every JSON
// event of a write, a verify, a read and a four-unit rack, and the report,
// carry the time, the command's run id, an id of their own, the station
// and, when given, the operator, the work order and the unit's id.
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::JsonValue;
using e2e::kImageFile;
using testing::HasSubstr;
using SystemClock = std::chrono::system_clock;

const char kReport[] = "report.json";

std::string HostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  EXPECT_EQ(0, gethostname(name.data(), name.size() - 1));
  return name.data();
}

// "2027-01-02T01:15:02.123Z" as a time; false when it is not one.
bool ParseIsoMillis(const std::string& text, SystemClock::time_point* time) {
  static const std::regex kForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(\d{3})Z)");
  std::smatch match;
  if (!std::regex_match(text, match, kForm)) return false;
  std::tm parts{};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return false;
  *time = SystemClock::from_time_t(timegm(&parts)) + std::chrono::milliseconds(std::stoi(match[1]));
  return true;
}

// What every line of one command must say of the plant.
struct Expected {
  std::string station;
  std::string operatorName;  // "" for none: the member is then absent
  std::string workOrder;
  std::string unitId;
};

void ExpectOptional(const JsonValue& line, const char* key, const std::string& value) {
  if (value.empty()) {
    EXPECT_FALSE(line.Has(key)) << key;
  } else {
    EXPECT_EQ(value, line[key]) << key;
  }
}

// The lines, the report last, share one random run id; their ids are the
// run and a number that rises line by line; their times lie within the
// command's.
void ExpectPlantFields(const std::vector<JsonValue>& lines, const Expected& expected,
                       SystemClock::time_point before, SystemClock::time_point after) {
  ASSERT_FALSE(lines.empty());
  const std::string run = lines.front()["run"];
  EXPECT_TRUE(std::regex_match(run, std::regex("[0-9a-f]{32}"))) << run;
  long previous = 0;
  for (const JsonValue& line : lines) {
    EXPECT_EQ(run, line["run"]);
    const std::string id = line["id"];
    ASSERT_EQ(0u, id.rfind(run + "-", 0)) << id;
    const long number = std::stol(id.substr(run.size() + 1));
    EXPECT_GT(number, previous) << id;
    previous = number;
    SystemClock::time_point time;
    ASSERT_TRUE(ParseIsoMillis(line["time"], &time)) << line["time"];
    EXPECT_LE(std::chrono::floor<std::chrono::seconds>(before), time) << line["time"];
    EXPECT_GE(after, time) << line["time"];
    EXPECT_EQ(expected.station, line["station"]);
    ExpectOptional(line, "operator", expected.operatorName);
    ExpectOptional(line, "work_order", expected.workOrder);
    ExpectOptional(line, "unit_id", expected.unitId);
  }
}

struct OneUnitCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> plant;  // the plant's options
  Expected expected;
};

void PrintTo(const OneUnitCase& c, std::ostream* os) { *os << c.name; }

struct OneUnitPlantTest : testing::TestWithParam<OneUnitCase> {};

TEST_P(OneUnitPlantTest, EveryEventAndTheReportCarryThePlantsFields) {
  e2e::StationSession unit;
  e2e::WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start());
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--json", "--report", kReport});
  args.insert(args.end(), GetParam().plant.begin(), GetParam().plant.end());
  const SystemClock::time_point before = SystemClock::now();
  const e2e::ScriptedRun run = unit.Run(args);
  const SystemClock::time_point after = SystemClock::now();
  std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  ASSERT_GE(lines.size(), 5u) << run.output << run.errors;  // start, unit, three blocks, result
  lines.push_back(e2e::ParsedJson(unit.dir.Read(kReport)));
  Expected expected = GetParam().expected;
  if (expected.station.empty()) expected.station = HostName();
  ExpectPlantFields(lines, expected, before, after);
}

INSTANTIATE_TEST_SUITE_P(Commands, OneUnitPlantTest,
                         testing::Values(OneUnitCase{"WriteAllGiven",
                                                     {"write", kImageFile},
                                                     {"--operator", "Ana \"night\"", "--work-order",
                                                      "WO-4711", "--unit-id", "SN 0042"},
                                                     {"", "Ana \"night\"", "WO-4711", "SN 0042"}},
                                         OneUnitCase{"WriteNoneGiven", {"write", kImageFile}, {}, {}},
                                         OneUnitCase{"VerifyNamedStation",
                                                     {"verify", kImageFile},
                                                     {"--station", "line3-st07", "--unit-id", "SN 0043"},
                                                     {"line3-st07", "", "", "SN 0043"}},
                                         OneUnitCase{"Read",
                                                     {"read", "0x10000", "0x300", "OUT.S19"},
                                                     {"--operator", "bo", "--work-order", "WO-9"},
                                                     {"", "bo", "WO-9", ""}}),
                         [](const testing::TestParamInfo<OneUnitCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// Two commands are two runs, even when both fail before any unit (their
// file is missing).
TEST(PlantFieldsTest, EachCommandHasARunOfItsOwn) {
  e2e::TempDir dir;
  const e2e::ScriptedRun first = e2e::RunScripted(dir, {"write", "missing.S19", "--json"}, "");
  const e2e::ScriptedRun second = e2e::RunScripted(dir, {"write", "missing.S19", "--json"}, "");
  EXPECT_EQ(2, first.status);
  const JsonValue a = e2e::ParsedJson(first.output);  // the result event alone
  const JsonValue b = e2e::ParsedJson(second.output);
  EXPECT_EQ("result", a["event"]);
  EXPECT_TRUE(std::regex_match(a["run"], std::regex("[0-9a-f]{32}"))) << first.output;
  EXPECT_EQ(a["run"] + "-1", a["id"]);
  EXPECT_NE(a["run"], b["run"]);
}

constexpr size_t kUnits = 4;

TEST(PlantFieldsTest, RackOfFourSharesTheRunAndEachEventHasItsOwnId) {
  std::array<e2e::StationSession, kUnits> units;
  e2e::WriteThreeBlocks(units[0]);
  std::vector<std::string> args = {"write",      kImageFile, "--json",       "--report", kReport,
                                   "--operator", "cy",       "--work-order", "WO-12"};
  for (e2e::StationSession& unit : units) {
    ASSERT_TRUE(unit.Start());
    args.insert(args.end(), {"--port", unit.sim.device});
  }
  const SystemClock::time_point before = SystemClock::now();
  const e2e::ScriptedRun run = e2e::RunScripted(units[0].dir, args, "");
  const SystemClock::time_point after = SystemClock::now();
  EXPECT_EQ(0, run.status) << run.errors;
  std::vector<JsonValue> lines = e2e::JsonLines(run.output);
  // Each unit's start, unit, three blocks and result, and the command's result.
  ASSERT_EQ(kUnits * 6 + 1, lines.size()) << run.output;
  lines.push_back(e2e::ParsedJson(units[0].dir.Read(kReport)));
  ExpectPlantFields(lines, {HostName(), "cy", "WO-12", ""}, before, after);
}

TEST(PlantFieldsTest, UnitIdIsRefusedWithSeveralPorts) {
  std::array<e2e::StationSession, 2> units;
  e2e::WriteThreeBlocks(units[0]);
  std::vector<std::string> args = {"write", kImageFile, "--json", "--unit-id", "SN 1"};
  for (e2e::StationSession& unit : units) {
    ASSERT_TRUE(unit.Start());
    args.insert(args.end(), {"--port", unit.sim.device});
  }
  const e2e::ScriptedRun run = e2e::RunScripted(units[0].dir, args, "");
  EXPECT_EQ(2, run.status);
  EXPECT_THAT(run.errors, HasSubstr("--unit-id names one unit: it cannot be given with several --port"));
  EXPECT_EQ("", run.output);
}

TEST(PlantFieldsTest, AnEmptyNameIsRefused) {
  e2e::TempDir dir;
  for (const char* option : {"--station", "--operator", "--work-order", "--unit-id"}) {
    const e2e::ScriptedRun run = e2e::RunScripted(dir, {"write", "IN.S19", option, ""}, "");
    EXPECT_EQ(2, run.status) << option;
    EXPECT_THAT(run.errors, HasSubstr(std::string(option) + " wants a name, not an empty one"));
  }
}

}  // namespace
