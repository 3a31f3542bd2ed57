// The plant's fields at the end of a JSON event: their exact text for what
// is given and what is not, the time to the millisecond, the run id's
// form, and ids that rise from one event to the next.
#include "station/plant_fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "station/event_outlet.h"
#include "station/json_lines_sink.h"

namespace qbxflash {

namespace {

using SystemClock = std::chrono::system_clock;

struct StampCase {
  const char* name;
  PlantFields plant;
  const char* object;
  const char* expected;
};

// 2027-01-02T01:15:02.045Z
SystemClock::time_point SomeTime() {
  return SystemClock::from_time_t(1798852502) + std::chrono::milliseconds(45);
}

PlantFields Plant(const char* operatorName, const char* workOrder, const char* unitId) {
  PlantFields plant;
  plant.run = "0123456789abcdef0123456789abcdef";
  plant.station = "st\"1";
  plant.operatorName = operatorName;
  plant.workOrder = workOrder;
  plant.unitId = unitId;
  return plant;
}

const char kCommon[] = R"("time":"2027-01-02T01:15:02.045Z","run":"0123456789abcdef0123456789abcdef",)"
                       R"("id":"0123456789abcdef0123456789abcdef-1","station":"st\"1")";

TEST(PlantFieldsTest, FieldsCloseTheObjectAsGiven) {
  const StampCase cases[] = {
      {"none given", Plant("", "", ""), "{\"event\":\"unit\"", ""},
      {"all given", Plant("Ana", "WO-1", "SN\n2"), "{\"event\":\"unit\"",
       R"(,"operator":"Ana","work_order":"WO-1","unit_id":"SN\n2")"},
      {"work order only", Plant("", "WO-1", ""), "{\"event\":\"unit\"", R"(,"work_order":"WO-1")"},
  };
  for (const StampCase& c : cases) {
    PlantFields plant = c.plant;
    JsonLine line;
    line.text = c.object;
    AddPlantFields(line, plant, SomeTime());
    EXPECT_EQ(std::string(c.object) + "," + kCommon + c.expected + "}", JsonText(line)) << c.name;
  }
}

void KeepLine(void* context, const std::string& line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// The outlet numbers the events it stamps as they leave it; the displays'
// progress takes no number.
TEST(PlantFieldsTest, StampedEventsNumberedInTurn) {
  EventOutlet outlet;
  outlet.plant = Plant("", "", "");
  std::vector<std::string> lines;
  JsonLines json{LineOut{&lines, KeepLine}, &outlet.plant};
  AddSink(outlet, JsonLinesSink(json));
  StationEvent start;
  start.kind = EventKind::Start;
  TellEvent(outlet, start);
  StationEvent progress;
  progress.kind = EventKind::Progress;
  TellEvent(outlet, progress);
  StationEvent unit;
  unit.kind = EventKind::Unit;
  TellEvent(outlet, unit);
  ASSERT_EQ(2u, lines.size());
  const std::string& first = lines[0];
  const std::string& second = lines[1];
  const std::regex form(
      R"re(\{"event":"(start|unit)",.*"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",)re"
      R"re("run":"0123456789abcdef0123456789abcdef","id":"0123456789abcdef0123456789abcdef-(\d+)",)re"
      R"re("station":"st\\"1"\})re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, form)) << first;
  EXPECT_EQ("1", match[2].str());
  ASSERT_TRUE(std::regex_match(second, match, form)) << second;
  EXPECT_EQ("2", match[2].str());
}

TEST(PlantFieldsTest, TimeToTheMillisecond) {
  const struct {
    SystemClock::time_point time;
    const char* expected;
  } cases[] = {
      {SystemClock::from_time_t(0), "1970-01-01T00:00:00.000Z"},
      {SomeTime(), "2027-01-02T01:15:02.045Z"},
      {SystemClock::from_time_t(1798852502) + std::chrono::microseconds(999999), "2027-01-02T01:15:02.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, IsoUtcMillis(c.time));
}

TEST(PlantFieldsTest, RunIdsAreRandom128BitHex) {
  const std::string a = NewRunId();
  const std::string b = NewRunId();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
}

}  // namespace

}  // namespace qbxflash
