// A Stop requested from another thread, through libqbxflash: how long from
// the request until Write returns with the abandoned status, while the
// unit's blocks are on the line (a unit at 9600 bit/s) and while the
// command waits for a unit that does not answer.
#include <benchmark/benchmark.h>
#include <qbxflash/qbxflash.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace {

using bench::Child;

// Milliseconds from the request to Write's return; -1 when it did not end
// with the abandoned status.
double StopAfter(const qbxflash::Image& image, const std::vector<std::string>& simArgs, long baud,
                 bool atFirstBlock, useconds_t pauseUs) {
  Child sim;
  std::string device;
  if (!bench::StartSim(sim, simArgs, device)) return -1;
  qbxflash::Unit unit;
  if (!qbxflash::Open(unit, device, {baud, 30.0, {}}).ok) return -1;
  qbxflash::Stop stop;
  std::atomic<bool> blockCame{false};
  std::atomic<double> ended{0};
  qbxflash::CommandOptions options;
  options.stop = &stop;
  options.observer = [&](const qbxflash::Event& event) {
    if (event.kind == "block") blockCame.store(true);
  };
  qbxflash::Result result;
  std::thread writer([&] {
    result = qbxflash::Write(unit, image, options);
    ended.store(bench::MonotonicSeconds());
  });
  while (atFirstBlock && !blockCame.load() && ended.load() == 0) usleep(200);
  usleep(pauseUs);
  const double requested = bench::MonotonicSeconds();
  stop.Request();
  writer.join();
  return result.status == qbxflash::status::kAbandoned ? (ended.load() - requested) * 1e3 : -1;
}

void BM_LibraryStop(benchmark::State& state) {
  constexpr int kTries = 10;
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(64)));
    const qbxflash::Image image = qbxflash::LoadImage(dir.path + "/fw.s19");
    if (!image.loaded.ok) {
      state.SkipWithError(image.loaded.reason.c_str());
      return;
    }
    struct Place {
      const char* name;
      std::vector<std::string> simArgs;
      long baud;
      bool atFirstBlock;
    };
    const std::vector<Place> places{{"blocks", {"--baud", "9600"}, 9600, true},
                                    {"silent_unit", {"--reset-reply", ""}, 115200, false}};
    for (const Place& place : places) {
      std::vector<double> reactions;
      for (int trial = 0; trial < kTries; ++trial) {
        const double ms = StopAfter(image, place.simArgs, place.baud, place.atFirstBlock,
                                    static_cast<useconds_t>(50000 + 37000 * trial));
        if (ms < 0) {
          state.SkipWithError((std::string("a stop did not end write with 130: ") + place.name).c_str());
          return;
        }
        reactions.push_back(ms);
      }
      const double worst = *std::max_element(reactions.begin(), reactions.end());
      state.counters[std::string(place.name) + "_stop_median_ms"] = bench::Median(reactions);
      state.counters[std::string(place.name) + "_stop_max_ms"] = worst;
      std::printf("  library stop, %s: median %.3f ms, max %.3f ms (of %d)\n", place.name,
                  bench::Median(reactions), worst, kTries);
    }
  }
}
BENCHMARK(BM_LibraryStop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
