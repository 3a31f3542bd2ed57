// The peak memory of the interactive run's start-up check of the firmware
// file, 16 MiB of data against 16 KiB (ru_maxrss of qbxflash, which is
// ended by F1 at the "unit on" prompt, once the check is done). The goal:
// at most 1 MiB more for the large file.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"

namespace {

// The peak in KiB of a run that checks an image of blocks blocks; -1 when
// the run did not get to the prompt and end.
long StartUpPeakKiB(int blocks) {
  bench::WorkDir dir;
  {
    std::string records = bench::ImageRecords(bench::ImageBytes(blocks));
    dir.Write("MAIN305.S19", records);
  }
  bench::Child sim, qbx;
  std::string screen, device;
  if (!bench::StartSim(sim, {}, device) || !bench::StartFlash(qbx, dir.path, device) ||
      !bench::AnswerStartUp(qbx, screen, 2) || !bench::SendKeys(qbx.fd, "\x1bOP") ||
      !bench::DrainUntilEnded(qbx, screen, 30000)) {
    return -1;
  }
  rusage usage{};
  qbx.Reap(&usage);
  return usage.ru_maxrss;
}

void BM_StartUpCheckPeakMemory(benchmark::State& state) {
  long small = 0, large = 0;
  for (auto _ : state) {
    small = StartUpPeakKiB(64);
    large = StartUpPeakKiB(65536);
    if (small < 0 || large < 0) state.SkipWithError("the run did not reach the unit-on prompt");
  }
  state.counters["peak_KiB_16KiB"] = static_cast<double>(small);
  state.counters["peak_KiB_16MiB"] = static_cast<double>(large);
  state.counters["peak_growth_KiB"] = static_cast<double>(large - small);
  state.counters["within_1MiB"] = large - small <= 1024 ? 1 : 0;
}

BENCHMARK(BM_StartUpCheckPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
