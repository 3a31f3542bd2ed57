// write of 64 KiB at 115200 bit/s with its events sent to a plant's
// broker, measured in one run: with a live mosquitto and with that broker
// stopped, each against the same write without --mqtt. The events are
// spooled and sent by a thread of their own: neither may slow the write.
//
// Every timed run starts just after a tick of the PC timer, so the
// handshake's tick pauses end at the same moments in every variant.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/broker/mosquitto_broker.h"

namespace {

constexpr int kBlocks64KiB = 256;
constexpr int kRunTimeoutMs = 120000;
constexpr int kRounds = 5;

// The write's wall time from its start to its end; 0 when it failed.
double TimedWrite(const bench::WorkDir& dir, std::vector<std::string> args) {
  args.insert(args.end(), {"--baud", "115200"});
  return bench::TimedCommand(dir, {"--baud", "115200"}, args, "256 blocks programmed", kRunTimeoutMs);
}

struct Variants {
  std::vector<double> plain, live, stopped;
};

void Report(benchmark::State& state, const Variants& v) {
  const double plain = bench::Median(v.plain);
  state.counters["plain_s"] = plain;
  state.counters["live_ratio"] = bench::Median(v.live) / plain;
  state.counters["stopped_ratio"] = bench::Median(v.stopped) / plain;
  // A busy machine only ever adds time: the best round of each as well.
  const double best = *std::min_element(v.plain.begin(), v.plain.end());
  state.counters["best_live_ratio"] = *std::min_element(v.live.begin(), v.live.end()) / best;
  state.counters["best_stopped_ratio"] = *std::min_element(v.stopped.begin(), v.stopped.end()) / best;
  std::printf("  write with --mqtt over without: live broker %.5f, stopped broker %.5f (%zu rounds)\n",
              bench::Median(v.live) / plain, bench::Median(v.stopped) / plain, v.plain.size());
}

void BM_WriteWithMqtt64KiB115200(benchmark::State& state) {
  const std::string missing = qbxtest::MissingBrokerTools();
  if (!missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  qbxtest::MosquittoBroker broker;
  std::string why;
  if (!qbxtest::PrepareBroker(broker, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const bench::Bytes image = bench::ImageBytes(kBlocks64KiB);
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(image));
    dir.Write("pw", broker.password + "\n");
    chmod((dir.path + "/pw").c_str(), 0600);
    const std::vector<std::string> mqtt = {"--mqtt",
                                           "mqtt://" + broker.user +
                                               "@127.0.0.1:" + std::to_string(broker.plainPort) + "/bench",
                                           "--mqtt-password-file",
                                           "pw",
                                           "--spool",
                                           dir.path + "/spool"};
    std::vector<std::string> withMqtt = {"write", "fw.s19"};
    withMqtt.insert(withMqtt.end(), mqtt.begin(), mqtt.end());
    Variants v;
    for (int round = 0; round < kRounds; ++round) {
      // The broker is down here: the stopped write first, then the live one.
      v.plain.push_back(TimedWrite(dir, {"write", "fw.s19"}));
      v.stopped.push_back(TimedWrite(dir, withMqtt));
      if (!qbxtest::StartBroker(broker, &why)) {
        state.SkipWithError(why.c_str());
        return;
      }
      v.live.push_back(TimedWrite(dir, withMqtt));
      qbxtest::StopBroker(broker);
      if (v.plain.back() == 0 || v.live.back() == 0 || v.stopped.back() == 0) {
        state.SkipWithError("a write did not program it all");
        return;
      }
      std::printf("  round %d: %.3f s without, %.3f s live, %.3f s stopped\n", round + 1, v.plain.back(),
                  v.live.back(), v.stopped.back());
      std::fflush(stdout);  // before the next fork, or the children print it again
    }
    Report(state, v);
  }
}

BENCHMARK(BM_WriteWithMqtt64KiB115200)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
