// Results to a plant's broker, end to end: qbxflash against qbxsim units
// and a real mosquitto that the tests start (a login, a TLS listener, one
// that wants a client certificate). Every event a command tells arrives as
// its JSON line, with the units' retained states and the station's status;
// a broker that is away, refuses the login or is not trusted never fails a
// write, and what it missed waits in the spool until it can have it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"
#include "tests/broker/mosquitto_broker.h"

namespace {

using e2e::JsonValue;
using e2e::kImageFile;
using qbxtest::ReceivedMessage;
using testing::HasSubstr;
using testing::Not;

constexpr int kDeadlineMs = 30000;
const char kStation[] = "st1";
const char kPasswordFile[] = "mqtt.pw";

// A broker started for the test, and a subscriber to all its topics.
struct Plant {
  qbxtest::MosquittoBroker broker;
  qbxtest::Subscriber all;

  bool Prepare() {
    std::string why;
    const std::string missing = qbxtest::MissingBrokerTools();
    if (!missing.empty()) {
      skipped = missing;
      return false;
    }
    if (!qbxtest::PrepareBroker(broker, &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    return true;
  }
  bool Start() {
    std::string why;
    if (!qbxtest::StartBroker(broker, &why) || !qbxtest::StartSubscriber(all, broker, "plant/#", &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    return true;
  }
  std::string Url(const std::string& user, int port, bool tls = false) const {
    return std::string(tls ? "mqtts://" : "mqtt://") + user + "@" + (tls ? "localhost" : "127.0.0.1") + ":" +
           std::to_string(port) + "/plant";
  }
  std::string skipped;
};

#define START_PLANT(plant)                                           \
  do {                                                               \
    if (!(plant).Prepare()) {                                        \
      if (!(plant).skipped.empty()) GTEST_SKIP() << (plant).skipped; \
      return;                                                        \
    }                                                                \
  } while (false)

void WritePassword(const e2e::TempDir& dir, const std::string& password) {
  dir.Write(kPasswordFile, password + "\n");
  ASSERT_EQ(0, chmod(dir.File(kPasswordFile).c_str(), 0600));
}

// The options that send a command's events to the plant's broker.
std::vector<std::string> MqttArgs(const e2e::TempDir& dir, const std::string& url) {
  return {"--mqtt",    url,     "--mqtt-password-file", kPasswordFile, "--spool", dir.File("spool"),
          "--station", kStation};
}

// A JSON write to the unit's port, its events sent to url.
std::vector<std::string> MqttWrite(const e2e::StationSession& unit, const std::string& url) {
  std::vector<std::string> args = {"write", kImageFile, "--json", "--port", unit.sim.device};
  const std::vector<std::string> mqtt = MqttArgs(unit.dir, url);
  args.insert(args.end(), mqtt.begin(), mqtt.end());
  return args;
}

std::string BaseName(const std::string& device) { return device.substr(device.find_last_of('/') + 1); }

bool IsEvent(const ReceivedMessage& message) {
  const std::string leaf = message.topic.substr(message.topic.find_last_of('/') + 1);
  return leaf != "state" && leaf != "status";
}

std::vector<ReceivedMessage> Events(const std::vector<ReceivedMessage>& messages) {
  std::vector<ReceivedMessage> events;
  for (const ReceivedMessage& message : messages) {
    if (IsEvent(message)) events.push_back(message);
  }
  return events;
}

// The events that arrived, each id once (QoS 1 may bring one twice).
std::map<std::string, ReceivedMessage> ById(const std::vector<ReceivedMessage>& messages) {
  std::map<std::string, ReceivedMessage> byId;
  for (const ReceivedMessage& message : Events(messages)) {
    byId.emplace(e2e::ParsedJson(message.payload)["id"], message);
  }
  return byId;
}

// Waits until every id of lines has arrived.
std::map<std::string, ReceivedMessage> AwaitLines(qbxtest::Subscriber& subscriber,
                                                  const std::vector<std::string>& lines) {
  std::set<std::string> wanted;
  for (const std::string& line : lines) wanted.insert(e2e::ParsedJson(line)["id"]);
  const auto all = [&](const std::vector<ReceivedMessage>& messages) {
    const std::map<std::string, ReceivedMessage> byId = ById(messages);
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& id) { return byId.count(id) > 0; });
  };
  return ById(qbxtest::WaitForMessages(subscriber, all, kDeadlineMs));
}

std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  return lines;
}

// Where the event of a line goes: its port's topic, a rack's total the
// station's.
std::string TopicOf(const std::string& line, const std::map<std::string, std::string>& devices) {
  const JsonValue event = e2e::ParsedJson(line);
  const std::string station = std::string("plant/") + kStation + "/";
  if (event["event"] == "result" && event.Has("units")) return station + "result";
  const std::string port = event.Has("port") ? std::string(event["port"]) : devices.begin()->first;
  return station + BaseName(devices.at(port)) + "/" + std::string(event["event"]);
}

// Every line arrived on its topic as it stands, not retained.
void ExpectEveryLineArrived(const std::vector<std::string>& lines,
                            const std::map<std::string, ReceivedMessage>& arrived,
                            const std::map<std::string, std::string>& devices) {
  for (const std::string& line : lines) {
    const auto found = arrived.find(e2e::ParsedJson(line)["id"]);
    ASSERT_NE(arrived.end(), found) << line;
    EXPECT_EQ(line, found->second.payload);
    EXPECT_EQ(TopicOf(line, devices), found->second.topic);
    EXPECT_FALSE(found->second.retain) << found->second.topic;
  }
}

// The payloads on topic, in the order they came.
std::vector<std::string> PayloadsOn(qbxtest::Subscriber& subscriber, const std::string& topic) {
  std::vector<std::string> payloads;
  for (const ReceivedMessage& message : qbxtest::MessagesOn(subscriber, topic)) {
    payloads.push_back(message.payload);
  }
  return payloads;
}

// The events' payloads in the order they first arrived.
std::vector<std::string> ArrivalOrder(const std::vector<ReceivedMessage>& messages) {
  std::set<std::string> seen;
  std::vector<std::string> order;
  for (const ReceivedMessage& message : Events(messages)) {
    if (seen.insert(e2e::ParsedJson(message.payload)["id"]).second) order.push_back(message.payload);
  }
  return order;
}

struct CommandCase {
  const char* name;
  const char* command;
  size_t units;
  std::vector<std::string> simArgs;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

struct BrokerCommandTest : testing::TestWithParam<CommandCase> {};

// Each event's JSON line on its topic, the units' states and the station's
// status retained, and nothing left in the spool.
TEST_P(BrokerCommandTest, EveryEventArrivesWithTheStatesAndTheStatus) {
  Plant plant;
  START_PLANT(plant);
  ASSERT_TRUE(plant.Start());
  std::vector<e2e::StationSession> units(GetParam().units);
  e2e::WriteThreeBlocks(units[0]);
  const std::string image = units[0].dir.File(kImageFile);
  std::vector<std::string> args = {GetParam().command, kImageFile, "--json"};
  std::map<std::string, std::string> devices;
  for (e2e::StationSession& unit : units) {
    std::vector<std::string> simArgs = GetParam().simArgs;
    if (std::string(GetParam().command) == "verify") simArgs.insert(simArgs.end(), {"--flash-in", image});
    ASSERT_TRUE(unit.Start(simArgs));
    args.insert(args.end(), {"--port", unit.sim.device});
    devices[unit.sim.device] = unit.sim.device;
  }
  WritePassword(units[0].dir, plant.broker.password);
  const std::vector<std::string> mqtt = MqttArgs(units[0].dir,
                                                 plant.Url(plant.broker.user, plant.broker.plainPort));
  args.insert(args.end(), mqtt.begin(), mqtt.end());
  const e2e::ScriptedRun run = e2e::RunScripted(units[0].dir, args, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, Not(HasSubstr("warning")));
  const std::vector<std::string> lines = OutputLines(run.output);
  ASSERT_FALSE(lines.empty());
  ExpectEveryLineArrived(lines, AwaitLines(plant.all, lines), devices);
  const std::string verb = std::string(GetParam().command) == "verify" ? "verifying" : "writing";
  for (const auto& [port, device] : devices) {
    EXPECT_THAT(PayloadsOn(plant.all, std::string("plant/st1/") + BaseName(device) + "/state"),
                testing::ElementsAre("handshake", verb, "done"))
        << port;
  }
  EXPECT_THAT(PayloadsOn(plant.all, "plant/st1/status"), testing::ElementsAre("online", "offline"));
  for (const ReceivedMessage& message : qbxtest::MessagesOn(plant.all, "plant/st1/status")) {
    EXPECT_TRUE(message.retain);
  }
  // Acknowledged, so gone from the spool: a publish finds nothing to send.
  const e2e::ScriptedRun publish = e2e::RunScripted(units[0].dir,
                                                    {"publish", "--spool", units[0].dir.File("spool")}, "");
  EXPECT_EQ(0, publish.status) << publish.output << publish.errors;
}

INSTANTIATE_TEST_SUITE_P(Commands, BrokerCommandTest,
                         testing::Values(CommandCase{"Write", "write", 1, {}},
                                         CommandCase{"Verify", "verify", 1, {}},
                                         CommandCase{"RackOfFour", "write", 4, {}}),
                         [](const testing::TestParamInfo<CommandCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// A write long enough for the broker to go away and come back in its middle.
void WriteLongImage(const e2e::StationSession& unit) {
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 24 * e2e::kBlockSize}}), kImageFile));
}

// The broker stopped in the middle of a write and started again: the write
// ends as it would have, and every event arrives, some perhaps twice.
TEST(BrokerOutageTest, EveryEventArrivesAfterTheBrokerCameBack) {
  Plant plant;
  START_PLANT(plant);
  ASSERT_TRUE(plant.Start());
  e2e::StationSession unit;
  WriteLongImage(unit);
  ASSERT_TRUE(unit.Start({"--baud", "19200"}));
  WritePassword(unit.dir, plant.broker.password);
  std::vector<std::string> args = MqttWrite(unit, plant.Url(plant.broker.user, plant.broker.plainPort));
  e2e::ScriptedRun run;
  std::thread writer([&] { run = e2e::RunScripted(unit.dir, args, ""); });
  // Once the first blocks are out, the broker goes away for a while.
  const auto blocks = [](const std::vector<ReceivedMessage>& messages) {
    size_t count = 0;
    for (const ReceivedMessage& message : messages)
      count += message.topic.find("/block") != std::string::npos;
    return count >= 2;
  };
  qbxtest::WaitForMessages(plant.all, blocks, kDeadlineMs);
  qbxtest::StopBroker(plant.broker);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string why;
  ASSERT_TRUE(qbxtest::StartBroker(plant.broker, &why)) << why;
  writer.join();
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<std::string> lines = OutputLines(run.output);
  ASSERT_EQ(24u + 3, lines.size()) << run.output;  // start, unit, the blocks, result
  const JsonValue result = e2e::ParsedJson(lines.back());
  EXPECT_EQ("true", result["ok"]);
  EXPECT_EQ("24", result["programmed"]);
  // What the write could not hand over in time goes out with publish.
  const e2e::ScriptedRun publish = e2e::RunScripted(
      unit.dir, {"publish", "--spool", unit.dir.File("spool"), "--mqtt-password-file", kPasswordFile}, "");
  EXPECT_EQ(0, publish.status) << publish.output << publish.errors;
  ExpectEveryLineArrived(lines, AwaitLines(plant.all, lines), {{unit.sim.device, unit.sim.device}});
}

// With the broker down the write is done all the same, with a warning;
// publish then sends the backlog, in the order it happened.
TEST(BrokerOutageTest, ABrokerDownAtTheStartLeavesTheBacklogForPublish) {
  Plant plant;
  START_PLANT(plant);
  e2e::StationSession unit;
  e2e::WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start());
  WritePassword(unit.dir, plant.broker.password);
  const std::string url = plant.Url(plant.broker.user, plant.broker.plainPort);
  std::vector<std::string> args = MqttWrite(unit, url);
  const e2e::ScriptedRun run = e2e::RunScripted(unit.dir, args, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("warning: "));
  EXPECT_THAT(run.errors, HasSubstr("qbxflash publish"));
  const std::vector<std::string> spool = {"publish",    "--spool", unit.dir.File("spool"),
                                          "--mqtt",     url,       "--mqtt-password-file",
                                          kPasswordFile};
  const e2e::ScriptedRun unreachable = e2e::RunScripted(unit.dir, spool, "");
  EXPECT_EQ(4, unreachable.status) << unreachable.output << unreachable.errors;
  ASSERT_TRUE(plant.Start());
  // Each command's events go to the broker it named, the password from the file.
  const e2e::ScriptedRun publish = e2e::RunScripted(
      unit.dir, {"publish", "--spool", unit.dir.File("spool"), "--mqtt-password-file", kPasswordFile}, "");
  EXPECT_EQ(0, publish.status) << publish.output << publish.errors;
  EXPECT_THAT(publish.output, HasSubstr("the spool is empty"));
  const std::vector<std::string> lines = OutputLines(run.output);
  AwaitLines(plant.all, lines);
  const auto all = [&](const std::vector<ReceivedMessage>& messages) {
    return ArrivalOrder(messages).size() >= lines.size();
  };
  EXPECT_EQ(lines, ArrivalOrder(qbxtest::WaitForMessages(plant.all, all, kDeadlineMs)));
  // Nothing is left: publish again finds the spool empty.
  EXPECT_EQ(0, e2e::RunScripted(unit.dir, spool, "").status);
}

struct RefusalCase {
  const char* name;
  bool tls;  // to the TLS listener, trusting a CA that signed nothing there
  bool wrongPassword;
  const char* warning;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

struct BrokerRefusalTest : testing::TestWithParam<RefusalCase> {};

// A broker that refuses the login, or that the station cannot trust: the
// write is done, a clear warning says why, and its events wait in the
// spool for a publish with the right settings.
TEST_P(BrokerRefusalTest, TheWriteIsDoneAndItsEventsWaitInTheSpool) {
  Plant plant;
  START_PLANT(plant);
  ASSERT_TRUE(plant.Start());
  e2e::StationSession unit;
  e2e::WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start());
  WritePassword(unit.dir, GetParam().wrongPassword ? "not-" + plant.broker.password : plant.broker.password);
  const RefusalCase& c = GetParam();
  std::vector<std::string> args = MqttWrite(
      unit, plant.Url(plant.broker.user, c.tls ? plant.broker.tlsPort : plant.broker.plainPort, c.tls));
  if (c.tls) args.insert(args.end(), {"--mqtt-ca", plant.broker.otherCaFile});
  const e2e::ScriptedRun run = e2e::RunScripted(unit.dir, args, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("warning: "));
  EXPECT_THAT(run.errors, HasSubstr(c.warning));
  EXPECT_THAT(run.errors, Not(HasSubstr(plant.broker.password)));
  EXPECT_EQ(e2e::ExpectedBlocks(unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}})), unit.Flash());
  EXPECT_TRUE(
      Events(qbxtest::MessagesOn(plant.all, "plant/st1/" + BaseName(unit.sim.device) + "/start")).empty());
  WritePassword(unit.dir, plant.broker.password);
  const e2e::ScriptedRun publish = e2e::RunScripted(unit.dir,
                                                    {"publish", "--spool", unit.dir.File("spool"), "--mqtt",
                                                     plant.Url(plant.broker.user, plant.broker.plainPort),
                                                     "--mqtt-password-file", kPasswordFile},
                                                    "");
  EXPECT_EQ(0, publish.status) << publish.output << publish.errors;
  const std::vector<std::string> lines = OutputLines(run.output);
  ExpectEveryLineArrived(lines, AwaitLines(plant.all, lines), {{unit.sim.device, unit.sim.device}});
}

INSTANTIATE_TEST_SUITE_P(Brokers, BrokerRefusalTest,
                         testing::Values(RefusalCase{"WrongPassword", false, true, "not authori"},
                                         RefusalCase{"UntrustedCertificate", true, false, "certificate"}),
                         [](const testing::TestParamInfo<RefusalCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// The listener that wants the station's own certificate takes it.
TEST(BrokerTlsTest, AClientCertificateOpensTheListenerThatWantsOne) {
  Plant plant;
  START_PLANT(plant);
  ASSERT_TRUE(plant.Start());
  e2e::StationSession unit;
  e2e::WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start());
  WritePassword(unit.dir, plant.broker.password);
  std::vector<std::string> args = MqttWrite(unit, plant.Url(plant.broker.user, plant.broker.certPort, true));
  args.insert(args.end(), {"--mqtt-ca", plant.broker.caFile, "--mqtt-cert", plant.broker.clientCert,
                           "--mqtt-key", plant.broker.clientKey});
  const e2e::ScriptedRun run = e2e::RunScripted(unit.dir, args, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, Not(HasSubstr("warning")));
  const std::vector<std::string> lines = OutputLines(run.output);
  ExpectEveryLineArrived(lines, AwaitLines(plant.all, lines), {{unit.sim.device, unit.sim.device}});
}

// The password is never on a command line (ps shows them all), in the
// command's output, its report or its spool.
TEST(BrokerPasswordTest, ThePasswordIsNeverShownNorWritten) {
  Plant plant;
  START_PLANT(plant);
  ASSERT_TRUE(plant.Start());
  e2e::StationSession unit;
  WriteLongImage(unit);
  ASSERT_TRUE(unit.Start());
  ASSERT_EQ(0, setenv("QBXFLASH_MQTT_PASSWORD", plant.broker.password.c_str(), 1));
  const std::vector<std::string> args = {"write",     kImageFile,
                                         "--port",    unit.sim.device,
                                         "--report",  "report.json",
                                         "--mqtt",    plant.Url(plant.broker.user, plant.broker.plainPort),
                                         "--spool",   unit.dir.File("spool"),
                                         "--station", kStation};
  e2e::ScriptedRun run;
  std::thread writer([&] { run = e2e::RunScripted(unit.dir, args, ""); });
  std::string processes;
  const auto online = [](const std::vector<ReceivedMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const ReceivedMessage& m) {
      return m.topic == "plant/st1/status" && m.payload == "online";
    });
  };
  qbxtest::WaitForMessages(plant.all, online, kDeadlineMs);
  EXPECT_TRUE(e2e::Shell("ps -eo args > " + unit.dir.File("ps.txt")));
  processes = unit.dir.Read("ps.txt");
  writer.join();
  unsetenv("QBXFLASH_MQTT_PASSWORD");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(processes, HasSubstr("--mqtt"));  // the write was seen running
  EXPECT_THAT(processes, Not(HasSubstr(plant.broker.password)));
  EXPECT_THAT(run.output + run.errors, Not(HasSubstr(plant.broker.password)));
  EXPECT_THAT(unit.dir.Read("report.json"), Not(HasSubstr(plant.broker.password)));
  EXPECT_TRUE(e2e::Shell("! grep -r -F -e '" + plant.broker.password + "' " + unit.dir.File("spool")));
}

// A spool too full for one more command's results: the command refuses to
// start rather than lose them, and the unit is not touched.
TEST(BrokerSpoolTest, AFullSpoolRefusesTheCommand) {
  Plant plant;
  START_PLANT(plant);
  e2e::StationSession unit;
  e2e::WriteThreeBlocks(unit);
  ASSERT_TRUE(unit.Start());
  WritePassword(unit.dir, plant.broker.password);
  std::vector<std::string> args = MqttWrite(unit, plant.Url(plant.broker.user, plant.broker.plainPort));
  EXPECT_EQ(0, e2e::RunScripted(unit.dir, args, "").status);  // the broker is down: all spooled
  unit.Flash();
  ASSERT_TRUE(unit.Start());
  args.insert(args.end(), {"--spool-max", "1K", "--report", "report.json"});
  const e2e::ScriptedRun refused = e2e::RunScripted(unit.dir, args, "");
  EXPECT_EQ(2, refused.status) << refused.errors;
  EXPECT_THAT(refused.errors, HasSubstr("spool"));
  const JsonValue result = e2e::ParsedJson(refused.output);
  EXPECT_EQ("result", result["event"]);
  EXPECT_THAT(std::string(result["reason"]), HasSubstr("spool"));
  const JsonValue report = e2e::ParsedJson(unit.dir.Read("report.json"));
  EXPECT_EQ("2", report["status"]);
  EXPECT_EQ(result["reason"], report["reason"]);
  EXPECT_EQ("", e2e::Hex(unit.sim.ReadWire().toUnit));
}

// The station's will: a command killed outright leaves the station
// offline, and what it had spooled goes out with publish.
TEST(BrokerWillTest, AKilledCommandLeavesTheStationOfflineAndNothingLost) {
  Plant plant;
  START_PLANT(plant);
  ASSERT_TRUE(plant.Start());
  e2e::StationSession unit;
  WriteLongImage(unit);
  ASSERT_TRUE(unit.Start({"--baud", "19200"}));
  WritePassword(unit.dir, plant.broker.password);
  std::vector<std::string> args = MqttWrite(unit, plant.Url(plant.broker.user, plant.broker.plainPort));
  e2e::ScriptedRun run;
  std::thread writer([&] { run = e2e::RunScripted(unit.dir, args, ""); });
  const auto blocks = [](const std::vector<ReceivedMessage>& messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [](const ReceivedMessage& m) { return m.topic.find("/block") != std::string::npos; });
  };
  qbxtest::WaitForMessages(plant.all, blocks, kDeadlineMs);
  // "[-]" keeps the shell that runs pkill from matching its own pattern.
  EXPECT_TRUE(e2e::Shell("pkill -KILL -f -- '[-]-spool " + unit.dir.File("spool") + "'"));
  writer.join();
  EXPECT_EQ(128 + SIGKILL, run.status);
  const auto offline = [](const std::vector<ReceivedMessage>& messages) {
    return !messages.empty() && messages.back().topic == "plant/st1/status" &&
           messages.back().payload == "offline";
  };
  const std::vector<ReceivedMessage> seen = qbxtest::WaitForMessages(plant.all, offline, kDeadlineMs);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ("offline", seen.back().payload);
  EXPECT_TRUE(seen.back().retain);
  const std::vector<std::string> lines = OutputLines(run.output);
  const e2e::ScriptedRun publish = e2e::RunScripted(
      unit.dir, {"publish", "--spool", unit.dir.File("spool"), "--mqtt-password-file", kPasswordFile}, "");
  EXPECT_EQ(0, publish.status) << publish.output << publish.errors;
  ExpectEveryLineArrived(lines, AwaitLines(plant.all, lines), {{unit.sim.device, unit.sim.device}});
}

// --metrics: the station's counts after each unit, adding up over commands
// (the port's label its device's base name: a link of qbxsim's, the same
// for both commands).
TEST(MetricsFileTest, CountsAddUpOverCommands) {
  e2e::StationSession unit;
  e2e::WriteThreeBlocks(unit);
  const std::string link = unit.dir.File("qbx0");
  const std::string labels = "{station=\"st1\",port=\"qbx0\"}";
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(unit.Start({"--link", link}));
    const e2e::ScriptedRun run = e2e::RunScripted(
        unit.dir, {"write", kImageFile, "--port", link, "--metrics", "qbx.prom", "--station", kStation}, "");
    EXPECT_EQ(0, run.status) << run.errors;
    const std::string text = unit.dir.Read("qbx.prom");
    EXPECT_THAT(text, HasSubstr("qbxflash_units_done_total" + labels + " " + std::to_string(i) + "\n"))
        << text;
    EXPECT_THAT(text,
                HasSubstr("qbxflash_blocks_programmed_total" + labels + " " + std::to_string(3 * i) + "\n"));
    EXPECT_THAT(text, HasSubstr("qbxflash_units_failed_total" + labels + " 0\n"));
    EXPECT_THAT(text, HasSubstr("qbxflash_unit_seconds_count" + labels + " " + std::to_string(i) + "\n"));
    unit.Flash();
  }
}

// Broker options that cannot work are usage errors, before any port or
// file is touched; a password written into the address is not repeated.
TEST(BrokerOptionsTest, AreRefusedWithAReason) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--mqtt", "mqtt://st:Secret-77@host"}, "a password does not belong in the address"},
      {{"--mqtt", "http://host"}, "--mqtt: a broker's address starts with mqtt:// or mqtts://"},
      {{"--mqtt", "mqtt://"}, "--mqtt: the address names no host"},
      {{"--spool", "spool"}, "--spool is for --mqtt, which is not given"},
      {{"--mqtt-password-file", "pw"}, "--mqtt-password-file is for --mqtt, which is not given"},
      {{"--mqtt", "mqtts://host", "--mqtt-cert", "c.pem"}, "--mqtt-cert and --mqtt-key go together"},
      {{"--mqtt", "mqtt://host", "--spool-max", "0"}, "--spool-max wants a size such as 256M, not: 0"},
  };
  e2e::TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"write", "IN.S19"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::ScriptedRun run = e2e::RunScripted(dir, args, "");
    EXPECT_EQ(2, run.status) << c.error;
    EXPECT_THAT(run.errors, HasSubstr(c.error));
    EXPECT_THAT(run.errors, Not(HasSubstr("Secret-77")));
    EXPECT_EQ("", run.output);
  }
  // publish without --mqtt uses the TLS files each command named.
  const e2e::ScriptedRun publish = e2e::RunScripted(dir, {"publish", "--mqtt-ca", "ca.pem"}, "");
  EXPECT_EQ(2, publish.status);
  EXPECT_THAT(publish.errors, HasSubstr("--mqtt-ca is for --mqtt, which is not given"));
}

}  // namespace
