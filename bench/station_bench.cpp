// qbxflash station measured in one run: sixteen slots waiting for units
// (the share of one core they take), and a unit's write of 64 KiB at
// 115200 bit/s inside the station against the same write by `write` alone.
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace {

using bench::Child;

constexpr int kRunTimeoutMs = 120000;

// The CPU seconds a process has used so far (user and system), from
// /proc/<pid>/stat; -1 when it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;  // utime, stime
}

void BM_StationSixteenSlotsWaiting(benchmark::State& state) {
  constexpr int kSlots = 16;
  constexpr double kMeasuredSeconds = 10;
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(4)));
    std::vector<std::unique_ptr<Child>> sims;
    std::vector<std::string> args = {"station", "fw.s19"};
    for (int i = 0; i < kSlots; ++i) {
      sims.push_back(std::make_unique<Child>());
      std::string device;
      if (!bench::StartSim(*sims.back(), {"--empty"}, device)) {
        state.SkipWithError("qbxsim did not start");
        return;
      }
      args.insert(args.end(), {"--port", device});
    }
    Child qbx;
    if (!bench::StartCommand(qbx, dir.path, args, dir.path + "/station.out")) {
      state.SkipWithError("qbxflash did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every slot opened and probing
    const double cpuBefore = CpuSeconds(qbx.pid);
    const double wallBefore = bench::MonotonicSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasuredSeconds));
    const double cpu = CpuSeconds(qbx.pid) - cpuBefore;
    const double wall = bench::MonotonicSeconds() - wallBefore;
    kill(qbx.pid, SIGINT);
    const bool ended = qbx.WaitEnded(kRunTimeoutMs);
    if (cpuBefore < 0 || !ended || qbx.Reap() != 0) {
      state.SkipWithError("the station did not run and end as it should");
      return;
    }
    state.counters["core_percent"] = 100 * cpu / wall;
    std::printf("  16 slots waiting: %.3f s of CPU over %.1f s, %.3f %% of one core (limit 0.5 %%)\n", cpu,
                wall, 100 * cpu / wall);
    std::fflush(stdout);
  }
}

// qbxflash with args against a unit at 115200 bit/s; 0 when it did not
// program it all.
double TimedRun(const bench::WorkDir& dir, std::vector<std::string> args, const std::string& done) {
  args.insert(args.end(), {"--baud", "115200"});
  return bench::TimedCommand(dir, {"--baud", "115200"}, args, done, kRunTimeoutMs);
}

void BM_StationUnitWrite64KiB115200(benchmark::State& state) {
  constexpr int kRounds = 3;
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(256)));
    std::vector<double> alone, station;
    for (int round = 0; round < kRounds; ++round) {
      alone.push_back(TimedRun(dir, {"write", "fw.s19"}, "256 blocks programmed"));
      station.push_back(TimedRun(dir, {"station", "fw.s19", "--count", "1"}, "256 blocks programmed"));
      if (alone.back() == 0 || station.back() == 0) {
        state.SkipWithError("a write did not program it all");
        return;
      }
      std::printf("  round %d: write %.3f s, station %.3f s\n", round + 1, alone.back(), station.back());
      std::fflush(stdout);
    }
    const double ratio = bench::Median(station) / bench::Median(alone);
    state.counters["station_over_write"] = ratio;
    std::printf("  a unit's write in the station over write alone: %.5f (limit 1.003)\n", ratio);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_StationSixteenSlotsWaiting)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationUnitWrite64KiB115200)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
