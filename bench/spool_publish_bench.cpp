// MQTT publishing through the spool, against a local mosquitto: how fast
// a backlog left by an outage goes out, and what spooling an event costs
// the thread that reports it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "broker/publisher.h"
#include "tests/broker/mosquitto_broker.h"

namespace {

using qbxflash::MqttSettings;
using qbxflash::SpoolMessage;

constexpr int kBacklog = 10000;

SpoolMessage Event(int n) {
  std::string payload =
      "{\"time\":\"2027-01-02T03:04:05.678Z\",\"run\":\"6f1c2a9e0b7d4c3e8a5f1d2c3b4a5968\",\"id\":\"" +
      std::to_string(n) + "\",\"station\":\"line3-st7\",\"event\":\"block\",\"port\":\"ttyUSB3\"";
  payload += ",\"pad\":\"" + std::string(300 - payload.size() - 10, 'x') + "\"}";
  return SpoolMessage{"line3-st7/ttyUSB3/block", payload, false};
}

MqttSettings Settings(const qbxtest::MosquittoBroker& broker) {
  MqttSettings settings;
  settings.url.host = "127.0.0.1";
  settings.url.port = broker.plainPort;
  settings.url.user = broker.user;
  settings.password = broker.password;
  settings.hasPassword = true;
  settings.station = "line3-st7";
  return settings;
}

qbxflash::SpoolHeader HeaderFor(const MqttSettings& settings) {
  return qbxflash::SpoolHeader{qbxflash::MqttUrlText(settings.url), "", "", ""};
}

bool Ready(benchmark::State& state, qbxtest::MosquittoBroker& broker) {
  std::string why = qbxtest::MissingBrokerTools();
  if (why.empty() && qbxtest::PrepareBroker(broker, &why) && qbxtest::StartBroker(broker, &why)) return true;
  state.SkipWithError(("no local mosquitto: " + why).c_str());
  return false;
}

// 10,000 events of 300 bytes spooled while the broker was away, then a
// command's publisher that sends them before its own.
void BM_BacklogAfterOutage10000(benchmark::State& state) {
  qbxtest::MosquittoBroker broker;
  if (!Ready(state, broker)) return;
  MqttSettings settings = Settings(broker);
  std::string dir = broker.dir + "/spool";
  double seconds = 0;
  uint64_t published = 0;
  for (auto _ : state) {
    std::string why;
    qbxflash::Spool earlier;
    qbxflash::OpenSpool(earlier, dir, uint64_t{1} << 32, HeaderFor(settings), &why);
    for (int n = 0; n < kBacklog; ++n) qbxflash::AppendToSpool(earlier, Event(n));
    qbxflash::CloseSpool(earlier);
    auto start = std::chrono::steady_clock::now();
    qbxflash::Spool spool;
    qbxflash::OpenSpool(spool, dir, uint64_t{1} << 32, HeaderFor(settings), &why);
    qbxflash::Publisher publisher;
    qbxflash::StartPublisher(publisher, settings, spool, &why);
    qbxflash::PublisherEnd end = qbxflash::StopPublisher(publisher, 120000);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    published = end.published;
    qbxflash::CloseSpool(spool);
    state.SetIterationTime(seconds);
  }
  state.counters["events_per_second"] = static_cast<double>(published) / seconds;
  state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(BM_BacklogAfterOutage10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// PublishMessage on the caller's thread, with the publisher sending to a
// live broker meanwhile: the cost a unit's thread pays for each event.
void BM_PublishMessageOnCallersThread(benchmark::State& state) {
  qbxtest::MosquittoBroker broker;
  if (!Ready(state, broker)) return;
  MqttSettings settings = Settings(broker);
  std::string why;
  qbxflash::Spool spool;
  qbxflash::OpenSpool(spool, broker.dir + "/spool", uint64_t{1} << 32, HeaderFor(settings), &why);
  qbxflash::Publisher publisher;
  qbxflash::StartPublisher(publisher, settings, spool, &why);
  int n = 0;
  for (auto _ : state) qbxflash::PublishMessage(publisher, Event(n++));
  qbxflash::PublisherEnd end = qbxflash::StopPublisher(publisher, 120000);
  qbxflash::CloseSpool(spool);
  state.counters["left_at_end"] = static_cast<double>(end.left);
}
BENCHMARK(BM_PublishMessageOnCallersThread)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
