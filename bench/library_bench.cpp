// libqbxflash as a program linking it sees it: a Stop requested from
// another thread (how long from the request until Write returns with the
// abandoned status, while the unit's blocks are on the line at 9600 bit/s
// and while the command waits for a unit that does not answer), and a write
// through the library against the same write by the command word.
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

// Seconds of Open, Write and Close of the image in dir on a unit at
// 115200 bit/s, from a tick of the PC timer on, as TimedCommand times the
// command word; 0 when the write failed.
double TimedLibraryWrite(const bench::WorkDir& dir) {
  const qbxflash::Image image = qbxflash::LoadImage(dir.path + "/fw.s19");
  Child sim;
  std::string device;
  if (!image.loaded.ok || !bench::StartSim(sim, {"--baud", "115200"}, device)) return 0;
  bench::SleepUntilNextTick();
  const double start = bench::MonotonicSeconds();
  qbxflash::Unit unit;
  if (!qbxflash::Open(unit, device, {115200, 2.0, {}}).ok) return 0;
  const qbxflash::Result written = qbxflash::Write(unit, image);
  if (!qbxflash::Close(unit).ok || !written.ok) return 0;
  return bench::MonotonicSeconds() - start;
}

// 64 KiB at 115200 bit/s, the library's write and the command word's taken
// in turn: the ratio of their medians.
void BM_LibraryWriteAgainstCommandWord(benchmark::State& state) {
  constexpr int kTries = 3;
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(256)));
    std::vector<double> library, word;
    for (int trial = 0; trial < kTries; ++trial) {
      library.push_back(TimedLibraryWrite(dir));
      word.push_back(bench::TimedCommand(dir, {"--baud", "115200"}, {"write", "fw.s19", "--baud", "115200"},
                                         "Done", 120000));
      if (library.back() == 0 || word.back() == 0) {
        state.SkipWithError("a write of 64 KiB did not go through");
        return;
      }
    }
    const double ratio = bench::Median(library) / bench::Median(word);
    state.counters["library_s"] = bench::Median(library);
    state.counters["command_word_s"] = bench::Median(word);
    state.counters["library_to_command_word"] = ratio;
    std::printf("  64 KiB at 115200 bit/s: library %.3f s, command word %.3f s, ratio %.4f\n",
                bench::Median(library), bench::Median(word), ratio);
  }
}
BENCHMARK(BM_LibraryWriteAgainstCommandWord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
