// What a block costs qbxflash when the unit's bytes arrive one at a time at
// the line's pace (qbxsim --byte-pacing, as a UART without a receive FIFO
// delivers them), measured in one run: system calls and CPU per block of
// write, verify and read at 115200 bit/s, and a rack of eight units at once:
// its CPU over its wall time and its system calls per unit and block.
//
// System calls are counted by the kernel's tracepoint where it is there.
// Otherwise they are the read and write calls (/proc/<pid>/io) and the
// waits that slept (the voluntary context switches): on this path nearly
// all of them, what a block costs being a write, waits and reads; the
// occasional ioctl of the output queue is left out. (strace is no help
// here: it slows the process so much that the bytes gather anyway.)
//
// A block's figures are the difference of two runs that differ only in
// their block count, over that difference, so the handshake and the start
// of the process drop out; the median of three such pairs.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using bench::Child;

constexpr int kRunTimeoutMs = 120000;
constexpr int kFewBlocks = 16;
constexpr int kManyBlocks = 80;
const std::vector<std::string> kSingleBytes115200{"--baud", "115200", "--byte-pacing"};

struct Cost {
  bool ok = false;
  double syscalls = 0;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

Cost Minus(const Cost& a, const Cost& b) {
  return Cost{a.ok && b.ok, a.syscalls - b.syscalls, a.cpuSeconds - b.cpuSeconds,
              a.wallSeconds - b.wallSeconds};
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// qbxflash with args in dir until it ends with 0: every system call of it
// and its threads, its CPU time as wait4 tells it, and its wall time.
Cost Measure(const bench::WorkDir& dir, const std::vector<std::string>& args) {
  Cost cost;
  Child qbx;
  const double start = bench::MonotonicSeconds();
  if (!bench::StartCommand(qbx, dir.path, args, dir.path + "/qbxflash.out")) return cost;
  const bench::Meter meter(qbx.pid, true);
  const bench::Sample first = meter.Now();
  if (!qbx.WaitEnded(kRunTimeoutMs)) return cost;
  cost.wallSeconds = bench::MonotonicSeconds() - start;
  const bench::Sample used = bench::Difference(meter.Now(), first);
  rusage usage{};
  cost.ok = qbx.Reap(&usage) == 0;
  cost.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  cost.syscalls = meter.CountsAllSyscalls() ? used.syscalls
                                            : used.readWriteCalls + static_cast<double>(usage.ru_nvcsw);
  return cost;
}

enum class Command { Write, Verify, Read };

// The command over blocks against units byte-paced qbxsim's (holding the
// image already for verify and read).
Cost RunOnUnits(Command command, int blocks, int units) {
  bench::WorkDir dir;
  const bench::Bytes image = bench::ImageBytes(blocks);
  dir.Write("fw.s19", bench::ImageRecords(image));
  std::vector<std::unique_ptr<Child>> sims;
  std::vector<std::string> args;
  if (command == Command::Read) {
    char start[16];
    std::snprintf(start, sizeof start, "0x%X", bench::kImageBase);
    args = {"read", start, std::to_string(image.size()), "out.s19"};
  } else {
    args = {command == Command::Write ? "write" : "verify", "fw.s19"};
  }
  args.insert(args.end(), {"--baud", "115200", "--quiet"});
  for (int i = 0; i < units; ++i) {
    std::vector<std::string> simArgs = kSingleBytes115200;
    if (command != Command::Write) simArgs.insert(simArgs.end(), {"--flash-in", dir.path + "/fw.s19"});
    sims.push_back(std::make_unique<Child>());
    std::string device;
    if (!bench::StartSim(*sims.back(), simArgs, device)) return {};
    args.insert(args.end(), {"--port", device});
  }
  bench::SleepUntilNextTick();
  return Measure(dir, args);
}

void ReportPerBlock(benchmark::State& state, const char* what, const Cost& perBlock) {
  state.counters[std::string(what) + "_syscalls_per_block"] = perBlock.syscalls;
  state.counters[std::string(what) + "_cpu_ms_per_block"] = perBlock.cpuSeconds * 1e3;
  std::printf("  %-7s %7.1f system calls, %6.3f ms CPU a block (%.1f ms wall)\n", what, perBlock.syscalls,
              perBlock.cpuSeconds * 1e3, perBlock.wallSeconds * 1e3);
}

// The median of a few rounds: one round's CPU difference is a fraction of
// a millisecond a block, which a busy machine can double.
Cost PerBlock(Command command) {
  constexpr int kRounds = 3;
  const double blocks = kManyBlocks - kFewBlocks;
  std::vector<double> syscalls, cpu, wall;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const Cost per = Minus(RunOnUnits(command, kManyBlocks, 1), RunOnUnits(command, kFewBlocks, 1));
    ok = ok && per.ok;
    syscalls.push_back(per.syscalls / blocks);
    cpu.push_back(per.cpuSeconds / blocks);
    wall.push_back(per.wallSeconds / blocks);
  }
  return Cost{ok, bench::Median(syscalls), bench::Median(cpu), bench::Median(wall)};
}

// write, verify and read of one unit, each block's cost.
void BM_SingleBytesPerBlock115200(benchmark::State& state) {
  const std::pair<const char*, Command> commands[] = {{"write", Command::Write},
                                                      {"verify", Command::Verify},
                                                      {"read", Command::Read}};
  for (auto _ : state) {
    for (const auto& [name, command] : commands) {
      const Cost perBlock = PerBlock(command);
      if (!perBlock.ok)
        return state.SkipWithError((std::string(name) + " failed or was not counted").c_str());
      ReportPerBlock(state, name, perBlock);
    }
  }
}

// write on eight units at once: the share of one core it takes, and its
// system calls per unit and block (the handshakes included).
void BM_SingleBytesRack8Units115200(benchmark::State& state) {
  constexpr int kUnits = 8;
  constexpr int kBlocks = 64;
  for (auto _ : state) {
    const Cost rack = RunOnUnits(Command::Write, kBlocks, kUnits);
    if (!rack.ok) return state.SkipWithError("the rack's write failed or was not counted");
    const double share = rack.cpuSeconds / rack.wallSeconds;
    const double perBlock = rack.syscalls / (kUnits * kBlocks);
    state.counters["rack_cpu_share_percent"] = share * 100;
    state.counters["rack_syscalls_per_unit_block"] = perBlock;
    state.counters["rack_cpu_ms_per_unit_block"] = rack.cpuSeconds * 1e3 / (kUnits * kBlocks);
    std::printf(
        "  8 units: %.1f ms CPU over %.3f s wall: %.2f%% of a core; %.1f system calls a unit's block\n",
        rack.cpuSeconds * 1e3, rack.wallSeconds, share * 100, perBlock);
  }
}

BENCHMARK(BM_SingleBytesPerBlock115200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SingleBytesRack8Units115200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
