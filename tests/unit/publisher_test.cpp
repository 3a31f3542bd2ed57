#include "broker/publisher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>

#include "broker/publish_backlog.h"
#include "broker/spool_folder.h"
#include "tests/broker/mosquitto_broker.h"

namespace qbxflash {
namespace {

using qbxtest::ReceivedMessage;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kDeadlineMs = 30000;
constexpr int kDrainMs = 20000;

// A broker (prepared, started by the test) and a spool folder of its own.
struct BrokerTest : ::testing::Test {
  qbxtest::MosquittoBroker broker;
  qbxtest::Subscriber subscriber;
  std::string spoolDir;
  std::string why;
  void SetUp() override {
    std::string missing = qbxtest::MissingBrokerTools();
    if (!missing.empty()) GTEST_SKIP() << "no MQTT broker to test with: missing " << missing;
    ASSERT_TRUE(qbxtest::PrepareBroker(broker, &why)) << why;
    spoolDir = broker.dir + "/spool";
  }
  void Start() {
    ASSERT_TRUE(qbxtest::StartBroker(broker, &why)) << why;
    if (subscriber.handle == nullptr) {
      ASSERT_TRUE(qbxtest::StartSubscriber(subscriber, broker, "#", &why)) << why;
    }
  }
  MqttSettings Settings(const std::string& prefix = "plant") const {
    MqttSettings settings;
    settings.url.host = "127.0.0.1";
    settings.url.port = broker.plainPort;
    settings.url.user = broker.user;
    settings.url.prefix = prefix;
    settings.password = broker.password;
    settings.hasPassword = true;
    settings.station = "st1";
    return settings;
  }
  static SpoolHeader HeaderFor(const MqttSettings& settings) {
    return SpoolHeader{MqttUrlText(settings.url), settings.caFile, settings.certFile, settings.keyFile};
  }
  static SpoolMessage Event(int n, bool retain = false) {
    std::string payload = "{\"id\":\"run-" + std::to_string(n) + "\",\"event\":\"block\"," + "\"pad\":\"" +
                          std::string(200, 'x') + "\"}";
    return SpoolMessage{"st1/ttyS0/block", payload, retain};
  }
  std::vector<ReceivedMessage> WaitFor(const std::string& topic, size_t count) {
    auto done = [&](const std::vector<ReceivedMessage>& messages) {
      std::set<std::string> distinct;
      for (const ReceivedMessage& message : messages) {
        if (message.topic == topic) distinct.insert(message.payload);
      }
      return distinct.size() >= count;
    };
    qbxtest::WaitForMessages(subscriber, done, kDeadlineMs);
    return qbxtest::MessagesOn(subscriber, topic);
  }
  std::vector<std::string> SpoolFiles() const {
    std::vector<std::string> names;
    DIR* dir = opendir(spoolDir.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }
  std::string SpoolText() const {
    std::string text;
    for (const std::string& name : SpoolFiles()) {
      std::ifstream file(spoolDir + "/" + name);
      std::stringstream content;
      content << file.rdbuf();
      text += content.str();
    }
    return text;
  }
};

// The events' ids in the order they first arrived: QoS 1 may repeat one.
std::vector<std::string> FirstArrivals(const std::vector<ReceivedMessage>& messages) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const ReceivedMessage& message : messages) {
    std::string id = message.payload.substr(7, message.payload.find('"', 7) - 7);
    if (seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> Ids(int from, int to) {
  std::vector<std::string> ids;
  for (int n = from; n < to; ++n) ids.push_back("run-" + std::to_string(n));
  return ids;
}

PublisherEnd Publish(const MqttSettings& settings, const std::string& spoolDir, int from, int to,
                     const std::function<void()>& between = nullptr) {
  Spool spool;
  std::string why;
  EXPECT_TRUE(
      OpenSpool(spool, spoolDir, 1 << 30,
                SpoolHeader{MqttUrlText(settings.url), settings.caFile, settings.certFile, settings.keyFile},
                &why))
      << why;
  Publisher publisher;
  EXPECT_TRUE(StartPublisher(publisher, settings, spool, &why)) << why;
  for (int n = from; n < to; ++n) {
    PublishMessage(publisher, BrokerTest::Event(n, n % 3 == 0));
    if (between && n == (from + to) / 2) between();
  }
  PublisherEnd end = StopPublisher(publisher, kDrainMs);
  CloseSpool(spool);
  return end;
}

TEST_F(BrokerTest, EventsArriveInOrderWithTheirRetainFlagsAndLeaveTheSpool) {
  Start();
  PublisherEnd end = Publish(Settings(), spoolDir, 0, 300);
  EXPECT_EQ(end.published, 300u);
  EXPECT_EQ(end.left, 0u);
  EXPECT_THAT(end.warnings, ElementsAre());
  std::vector<ReceivedMessage> events = WaitFor("plant/st1/ttyS0/block", 300);
  ASSERT_EQ(FirstArrivals(events), Ids(0, 300));
  for (size_t n = 0; n < 300; ++n) EXPECT_EQ(events[n].retain, n % 3 == 0) << n;
  std::vector<ReceivedMessage> status = WaitFor("plant/st1/status", 2);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].payload, "online");
  EXPECT_EQ(status[1].payload, "offline");
  EXPECT_TRUE(status[0].retain && status[1].retain);
  EXPECT_THAT(SpoolFiles(), ElementsAre());
}

TEST_F(BrokerTest, ABrokerThatGoesAwayAndComesBackGetsEveryEventInOrder) {
  Start();
  Spool spool;
  MqttSettings settings = Settings();
  ASSERT_TRUE(OpenSpool(spool, spoolDir, 1 << 30, HeaderFor(settings), &why)) << why;
  Publisher publisher;
  ASSERT_TRUE(StartPublisher(publisher, settings, spool, &why)) << why;
  for (int n = 0; n < 100; ++n) PublishMessage(publisher, Event(n));
  WaitFor("plant/st1/ttyS0/block", 50);
  qbxtest::StopBroker(broker);
  for (int n = 100; n < 200; ++n) PublishMessage(publisher, Event(n));
  Start();
  for (int n = 200; n < 300; ++n) PublishMessage(publisher, Event(n));
  WaitFor("plant/st1/ttyS0/block", 300);
  PublisherEnd end = StopPublisher(publisher, kDrainMs);
  CloseSpool(spool);
  EXPECT_EQ(FirstArrivals(qbxtest::MessagesOn(subscriber, "plant/st1/ttyS0/block")), Ids(0, 300));
  EXPECT_EQ(end.left, 0u);
  EXPECT_THAT(SpoolFiles(), ElementsAre());
}

TEST_F(BrokerTest, ABrokerDownAtTheStartGetsTheBacklogThenTheLiveEvents) {
  Spool spool;
  MqttSettings settings = Settings();
  ASSERT_TRUE(OpenSpool(spool, spoolDir, 1 << 30, HeaderFor(settings), &why)) << why;
  Publisher publisher;
  ASSERT_TRUE(StartPublisher(publisher, settings, spool, &why)) << why;
  for (int n = 0; n < 50; ++n) PublishMessage(publisher, Event(n));
  Start();
  for (int n = 50; n < 100; ++n) PublishMessage(publisher, Event(n));
  WaitFor("plant/st1/ttyS0/block", 100);
  PublisherEnd end = StopPublisher(publisher, kDrainMs);
  CloseSpool(spool);
  EXPECT_EQ(FirstArrivals(qbxtest::MessagesOn(subscriber, "plant/st1/ttyS0/block")), Ids(0, 100));
  EXPECT_EQ(end.left, 0u);
}

TEST_F(BrokerTest, ABrokerNotThereKeepsTheEventsAndSaysWhere) {
  PublisherEnd end = Publish(Settings(), spoolDir, 0, 67);
  EXPECT_EQ(end.published, 0u);
  EXPECT_EQ(end.left, 67u);
  ASSERT_EQ(end.warnings.size(), 1u);
  EXPECT_EQ(end.warnings[0], "mqtt://station7@127.0.0.1:" + std::to_string(broker.plainPort) +
                                 "/plant: cannot connect: Connection refused; 67 events kept in " + spoolDir +
                                 " for 'qbxflash publish'");
  EXPECT_EQ(SpoolFiles().size(), 1u);
}

TEST_F(BrokerTest, AWrongPasswordAndAnUntrustedCertificateAreToldAndTheEventsKept) {
  Start();
  MqttSettings wrong = Settings();
  wrong.password = "Not-The-Pw-3318";
  MqttSettings untrusted = Settings();
  untrusted.url.tls = true;
  untrusted.url.host = "localhost";
  untrusted.url.port = broker.tlsPort;
  untrusted.caFile = broker.otherCaFile;
  const std::pair<MqttSettings, std::string> cases[] = {
      {wrong, "the broker refused the login (not authorised)"},
      {untrusted, "TLS: certificate verify failed"},
  };
  for (const auto& [settings, trouble] : cases) {
    PublisherEnd end = Publish(settings, spoolDir, 0, 5);
    EXPECT_EQ(end.left, 5u) << trouble;
    ASSERT_FALSE(end.warnings.empty()) << trouble;
    EXPECT_THAT(end.warnings[0], AllOf(HasSubstr(trouble), HasSubstr("5 events kept in " + spoolDir),
                                       Not(HasSubstr(settings.password))));
  }
  EXPECT_EQ(SpoolFiles().size(), 2u);
  std::string spooled = SpoolText();
  EXPECT_THAT(spooled, Not(HasSubstr(broker.password)));
  EXPECT_THAT(spooled, Not(HasSubstr("Not-The-Pw")));
  EXPECT_THAT(qbxtest::MessagesOn(subscriber, "plant/st1/ttyS0/block"), ElementsAre());
}

TEST_F(BrokerTest, TlsWithTheTestCaAndAClientCertificateDelivers) {
  Start();
  MqttSettings tls = Settings("tls");
  tls.url.tls = true;
  tls.url.host = "localhost";
  tls.url.port = broker.tlsPort;
  tls.caFile = broker.caFile;
  MqttSettings cert = tls;
  cert.url.prefix = "cert";
  cert.url.port = broker.certPort;
  cert.certFile = broker.clientCert;
  cert.keyFile = broker.clientKey;
  MqttSettings noCert = cert;
  noCert.url.prefix = "nocert";
  noCert.certFile.clear();
  noCert.keyFile.clear();
  for (const MqttSettings& settings : {tls, cert}) {
    PublisherEnd end = Publish(settings, spoolDir, 0, 20);
    EXPECT_EQ(end.left, 0u) << settings.url.prefix;
    EXPECT_THAT(end.warnings, ElementsAre()) << settings.url.prefix;
    EXPECT_EQ(FirstArrivals(WaitFor(settings.url.prefix + "/st1/ttyS0/block", 20)), Ids(0, 20));
  }
  PublisherEnd refused = Publish(noCert, spoolDir, 0, 3);
  EXPECT_EQ(refused.left, 3u);
  ASSERT_FALSE(refused.warnings.empty());
  EXPECT_THAT(refused.warnings[0], HasSubstr("cannot connect: the broker closed the connection"));
}

TEST_F(BrokerTest, AnEarlierCommandsEventsGoFirstAndALineCutShortNever) {
  MqttSettings settings = Settings();
  PublisherEnd earlier = Publish(settings, spoolDir, 0, 10);
  EXPECT_EQ(earlier.left, 10u);
  ASSERT_EQ(SpoolFiles().size(), 1u);
  std::ofstream(spoolDir + "/" + SpoolFiles()[0], std::ios::app) << "-\tst1/ttyS0/block\t{\"id\":\"torn";
  MqttSettings other = Settings("elsewhere");
  EXPECT_EQ(Publish(other, spoolDir, 100, 105).left, 5u) << "for another broker: left alone";
  Start();
  PublisherEnd later = Publish(settings, spoolDir, 10, 20);
  EXPECT_EQ(later.published, 20u);
  EXPECT_EQ(later.left, 0u);
  std::vector<ReceivedMessage> events = WaitFor("plant/st1/ttyS0/block", 20);
  EXPECT_EQ(FirstArrivals(events), Ids(0, 20));
  for (const ReceivedMessage& event : events) EXPECT_THAT(event.payload, Not(HasSubstr("torn")));
  EXPECT_EQ(SpoolFiles().size(), 1u) << "the other broker's events wait";
}

TEST_F(BrokerTest, PublishSendsTheBacklogAndSaysWhetherTheSpoolIsEmpty) {
  std::vector<std::string> lines;
  EXPECT_EQ(PublishBacklog(nullptr, spoolDir, "st1", "", &lines), 0);
  EXPECT_THAT(lines, ElementsAre("The spool " + spoolDir + " is empty."));
  MqttSettings settings = Settings();
  Publish(settings, spoolDir, 0, 30);
  Publish(Settings("second"), spoolDir, 30, 40);
  setenv("QBXFLASH_MQTT_PASSWORD", broker.password.c_str(), 1);
  lines.clear();
  EXPECT_EQ(PublishBacklog(nullptr, spoolDir, "st1", "", &lines), 4);
  EXPECT_THAT(lines.front(), HasSubstr("cannot connect: Connection refused"));
  EXPECT_THAT(lines.back(), HasSubstr("40 events could not be sent"));
  Start();
  Spool running;
  ASSERT_TRUE(OpenSpool(running, spoolDir, 1 << 30, HeaderFor(settings), &why));
  ASSERT_TRUE(AppendToSpool(running, Event(99)));
  lines.clear();
  EXPECT_EQ(PublishBacklog(nullptr, spoolDir, "st1", "", &lines), 1);
  EXPECT_THAT(lines, ElementsAre(HasSubstr("Published 40 events; a running command holds")));
  EXPECT_EQ(FirstArrivals(WaitFor("plant/st1/ttyS0/block", 30)), Ids(0, 30));
  EXPECT_EQ(FirstArrivals(WaitFor("second/st1/ttyS0/block", 10)), Ids(30, 40));
  CloseSpool(running);
  MqttSettings override = Settings("override");
  lines.clear();
  EXPECT_EQ(PublishBacklog(&override, spoolDir, "st1", "", &lines), 0);
  EXPECT_THAT(lines, ElementsAre("Published 1 event; the spool is empty."));
  EXPECT_EQ(FirstArrivals(WaitFor("override/st1/ttyS0/block", 1)), Ids(99, 100));
  EXPECT_TRUE(qbxtest::MessagesOn(subscriber, "plant/st1/status").empty()) << "publish has no status";
  unsetenv("QBXFLASH_MQTT_PASSWORD");
}

}  // namespace
}  // namespace qbxflash
