// qbxflash's command words measured in one run: write and read of 64 KiB
// at 115200 bit/s against the minimal client doing the same handshake and
// the same blocks, write --skip-same of an image the unit holds against a
// full write of it, the peak memory of a 16 MiB write (and its time at full
// speed against the client's), and a write waiting on a silent unit: its
// CPU and how soon SIGINT ends it.
//
// Every timed run starts just after a tick of the PC timer, so the three
// tick pauses of the handshake end at the same moments after the start
// for qbxflash and the client alike: what differs is what each adds.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/minimal_client.h"

namespace {

using bench::Child;

constexpr int kBlocks64KiB = 256;
constexpr int kBlocksSkipSame = 1024;  // 256 KiB
constexpr int kBlocks16MiB = 65536;
constexpr int kRunTimeoutMs = 120000;
// Per block on the wire: Program Block (8 + 256) and its 2 reply bytes,
// Verify Block (8), its 2 reply bytes and 256 read back.
constexpr double kWriteBytesPerBlock = 264 + 2 + 8 + 2 + 256;
constexpr double kReadBytesPerBlock = 8 + 2 + 256;
const std::vector<std::string> kLine115200{"--baud", "115200"};

double LineSeconds(int blocks, double bytesPerBlock) { return blocks * bytesPerBlock * 10.0 / 115200.0; }

struct Run {
  bool ok = false;
  int status = -1;
  double wallSeconds = 0;  // from the start of the process to its end
  double cpuSeconds = 0;
  double handshakeSeconds = 0;  // the client's: from its start to its first block
  long maxRssKiB = 0;           // ru_maxrss
  long hwmKiB = 0;              // the last VmHWM seen while it ran
  std::string output;
};

void TakeUsage(Run& run, const rusage& usage) {
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.maxRssKiB = usage.ru_maxrss;
}

// qbxflash with args, the port and 115200 bit/s, against qbxsim with
// simArgs; watchMemory samples its VmHWM as it runs.
Run RunQbxflash(const bench::WorkDir& dir, const std::vector<std::string>& simArgs,
                std::vector<std::string> args, bool watchMemory = false) {
  Run run;
  Child sim, qbx;
  std::string device;
  if (!bench::StartSim(sim, simArgs, device)) return run;
  args.insert(args.end(), {"--port", device, "--baud", "115200"});
  const std::string outPath = dir.path + "/qbxflash.out";
  bench::SleepUntilNextTick();
  const double start = bench::MonotonicSeconds();
  if (!bench::StartCommand(qbx, dir.path, args, outPath)) return run;
  const double deadline = start + kRunTimeoutMs / 1000.0;
  while (!qbx.WaitEnded(watchMemory ? 20 : kRunTimeoutMs) && bench::MonotonicSeconds() < deadline) {
    run.hwmKiB = std::max(run.hwmKiB, bench::StatusKiB(qbx.pid, "VmHWM"));
  }
  if (!qbx.ended) return run;
  run.wallSeconds = bench::MonotonicSeconds() - start;
  rusage usage{};
  run.status = qbx.Reap(&usage);
  TakeUsage(run, usage);
  run.output = bench::FileText(outPath);
  run.ok = run.status == 0;
  return run;
}

// The minimal client with plan over image, against qbxsim with simArgs.
Run RunClient(const bench::Bytes& image, const std::vector<std::string>& simArgs,
              const bench::ClientPlan& plan) {
  Run run;
  Child sim, client;
  std::string device;
  if (!bench::StartSim(sim, simArgs, device)) return run;
  int go[2], ready[2];
  if (pipe(go) != 0) return run;
  if (pipe(ready) != 0) return run;
  const bool told = write(go[1], "g", 1) == 1;
  bench::SleepUntilNextTick();
  const double start = bench::MonotonicSeconds();
  client.pid = fork();
  if (client.pid == 0) _exit(bench::RunMinimalClient(device, image, go[0], ready[1], plan));
  close(go[0]);
  close(ready[1]);
  char byte = 0;
  const bool shook = told && read(ready[0], &byte, 1) == 1;
  run.handshakeSeconds = bench::MonotonicSeconds() - start;
  close(go[1]);
  close(ready[0]);
  if (!client.WaitEnded(kRunTimeoutMs)) return run;
  run.wallSeconds = bench::MonotonicSeconds() - start;
  rusage usage{};
  run.status = client.Reap(&usage);
  TakeUsage(run, usage);
  run.ok = shook && run.status == 0;
  return run;
}

bench::ClientPlan PacedLike(bench::ClientWork work) {
  bench::ClientPlan plan;
  plan.work = work;
  plan.tickPauses = true;
  return plan;
}

void Print(const char* what, const Run& run) {
  std::printf("  %-28s %8.3f s wall  %7.1f ms CPU\n", what, run.wallSeconds, run.cpuSeconds * 1e3);
}

// The medians of rounds alternating between the client and qbxflash.
struct Compared {
  std::vector<double> client, program, clientCpu, programCpu, handshake;
  void Add(const Run& byClient, const Run& byProgram) {
    client.push_back(byClient.wallSeconds);
    program.push_back(byProgram.wallSeconds);
    clientCpu.push_back(byClient.cpuSeconds);
    programCpu.push_back(byProgram.cpuSeconds);
    handshake.push_back(byClient.handshakeSeconds);
  }
  void Report(benchmark::State& state, double lineSeconds) const {
    const double ratio = bench::Median(program) / bench::Median(client);
    state.counters["qbxflash_s"] = bench::Median(program);
    state.counters["client_s"] = bench::Median(client);
    state.counters["wall_ratio"] = ratio;
    // A busy machine only ever adds time: the best round of each as well.
    state.counters["best_wall_ratio"] = *std::min_element(program.begin(), program.end()) /
                                        *std::min_element(client.begin(), client.end());
    state.counters["client_handshake_s"] = bench::Median(handshake);
    state.counters["line_floor_s"] = lineSeconds;
    state.counters["qbxflash_cpu_ms"] = bench::Median(programCpu) * 1e3;
    state.counters["client_cpu_ms"] = bench::Median(clientCpu) * 1e3;
    std::printf("  wall ratio qbxflash/client %.5f over %zu round(s); handshake %.3f s, line floor %.3f s\n",
                ratio, program.size(), bench::Median(handshake), lineSeconds);
  }
};

// write FILE of 64 KiB at 115200 bit/s against the client programming and
// verifying the same blocks after the same handshake; two rounds each.
void BM_WriteCommand64KiB115200(benchmark::State& state) {
  constexpr int kRounds = 2;
  const bench::Bytes image = bench::ImageBytes(kBlocks64KiB);
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(image));
    Compared compared;
    for (int round = 0; round < kRounds; ++round) {
      const Run byClient = RunClient(image, kLine115200, PacedLike(bench::ClientWork::ProgramAndVerify));
      const Run byProgram = RunQbxflash(dir, kLine115200, {"write", "fw.s19"});
      if (!byClient.ok || !byProgram.ok ||
          byProgram.output.find("256 blocks programmed") == std::string::npos) {
        state.SkipWithError(!byClient.ok ? "the minimal client failed"
                                         : "qbxflash write did not program it all");
        return;
      }
      Print("client program+verify", byClient);
      Print("qbxflash write", byProgram);
      compared.Add(byClient, byProgram);
    }
    compared.Report(state, LineSeconds(kBlocks64KiB, kWriteBytesPerBlock));
  }
}

// read ADDRESS LENGTH OUT of 64 KiB at 115200 bit/s against the client
// reading the same blocks back; three rounds each, medians.
void BM_ReadCommand64KiB115200(benchmark::State& state) {
  constexpr int kRounds = 3;
  const bench::Bytes image = bench::ImageBytes(kBlocks64KiB);
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("held.s19", bench::ImageRecords(image));
    std::vector<std::string> simArgs{"--flash-in", dir.path + "/held.s19"};
    simArgs.insert(simArgs.end(), kLine115200.begin(), kLine115200.end());
    char start[16];
    std::snprintf(start, sizeof start, "0x%X", bench::kImageBase);
    Compared compared;
    for (int round = 0; round < kRounds; ++round) {
      const Run byClient = RunClient(image, simArgs, PacedLike(bench::ClientWork::ReadBack));
      const Run byProgram = RunQbxflash(dir, simArgs,
                                        {"read", start, std::to_string(image.size()), "out.s19"});
      if (!byClient.ok || !byProgram.ok || bench::FileText(dir.path + "/out.s19").empty()) {
        state.SkipWithError(!byClient.ok ? "the minimal client failed" : "qbxflash read did not read it all");
        return;
      }
      Print("client read-back", byClient);
      Print("qbxflash read", byProgram);
      compared.Add(byClient, byProgram);
    }
    compared.Report(state, LineSeconds(kBlocks64KiB, kReadBytesPerBlock));
  }
}

// write --skip-same of an image the unit holds already over a full write
// of it, both by qbxflash against the same unit. The handshake's pauses
// (the dialogue's, 1.65 s) are fixed: over 64 KiB they are an eighth of a
// full write and hold the ratio near 0.56 whatever the blocks cost, so the
// image is large enough for the blocks to tell.
void BM_WriteSkipSame256KiB115200(benchmark::State& state) {
  const bench::Bytes image = bench::ImageBytes(kBlocksSkipSame);
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(image));
    std::vector<std::string> simArgs{"--flash-in", dir.path + "/fw.s19"};
    simArgs.insert(simArgs.end(), kLine115200.begin(), kLine115200.end());
    // The handshake alone, as both writes do it: the client with no blocks.
    const Run handshake = RunClient({}, simArgs, PacedLike(bench::ClientWork::ReadBack));
    const Run full = RunQbxflash(dir, simArgs, {"write", "fw.s19"});
    const Run skipping = RunQbxflash(dir, simArgs, {"write", "fw.s19", "--skip-same"});
    if (!handshake.ok) {
      state.SkipWithError("the minimal client's handshake failed");
      return;
    }
    if (!full.ok ||
        full.output.find(std::to_string(kBlocksSkipSame) + " blocks programmed") == std::string::npos) {
      state.SkipWithError("the full write did not program it all");
      return;
    }
    if (!skipping.ok ||
        skipping.output.find(std::to_string(kBlocksSkipSame) + " skipped") == std::string::npos) {
      state.SkipWithError("write --skip-same did not skip every block");
      return;
    }
    Print("client handshake only", handshake);
    Print("qbxflash write", full);
    Print("qbxflash write --skip-same", skipping);
    const double ratio = skipping.wallSeconds / full.wallSeconds;
    const double hs = handshake.wallSeconds;
    const double blocksRatio = (skipping.wallSeconds - hs) / (full.wallSeconds - hs);
    // What the wire alone gives with the same handshake: 266 bytes a block
    // read back against 532 programmed and read back.
    const double floorRatio = (hs + LineSeconds(kBlocksSkipSame, kReadBytesPerBlock)) /
                              (hs + LineSeconds(kBlocksSkipSame, kWriteBytesPerBlock));
    state.counters["full_s"] = full.wallSeconds;
    state.counters["skip_same_s"] = skipping.wallSeconds;
    state.counters["handshake_s"] = hs;
    state.counters["skip_over_full"] = ratio;
    state.counters["blocks_skip_over_full"] = blocksRatio;
    state.counters["wire_ratio"] = floorRatio;
    std::printf("  skip-same over full write %.4f (the wire alone %.4f); after the handshake %.4f\n", ratio,
                floorRatio, blocksRatio);
  }
}

// The resident size of this process now, in KiB: a child forked from it
// starts out with as much, which its ru_maxrss then counts.
long OwnResidentKiB() { return bench::StatusKiB(getpid(), "VmRSS"); }

// write of a 16 MiB image to an unpaced unit, --quiet: qbxflash's peak
// resident size as wait4 tells it, and its time against the client's over
// the same blocks (with its VmHWM looked at every 20 ms meanwhile).
void BM_WriteCommand16MiBMemory(benchmark::State& state) {
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("big.s19", bench::ImageRecords(bench::ImageBytes(kBlocks16MiB)));
    const long benchKiB = OwnResidentKiB();
    const Run run = RunQbxflash(dir, {}, {"write", "big.s19", "--quiet"}, true);
    if (!run.ok || run.output.find("65536 blocks programmed") == std::string::npos) {
      state.SkipWithError("qbxflash write did not program the 16 MiB image");
      return;
    }
    // The same blocks by the client, for what the write's time is against.
    const Run byClient = RunClient(bench::ImageBytes(kBlocks16MiB), {},
                                   PacedLike(bench::ClientWork::ProgramAndVerify));
    if (!byClient.ok) {
      state.SkipWithError("the minimal client failed");
      return;
    }
    Print("client program+verify 16 MiB", byClient);
    Print("qbxflash write 16 MiB", run);
    state.counters["maxrss_mib"] = static_cast<double>(run.maxRssKiB) / 1024.0;
    state.counters["vmhwm_mib"] = static_cast<double>(run.hwmKiB) / 1024.0;
    state.counters["bench_rss_at_fork_mib"] = static_cast<double>(benchKiB) / 1024.0;
    state.counters["wall_s"] = run.wallSeconds;
    state.counters["client_wall_s"] = byClient.wallSeconds;
    state.counters["wall_ratio"] = run.wallSeconds / byClient.wallSeconds;
    state.counters["cpu_ratio"] = run.cpuSeconds / byClient.cpuSeconds;
    std::printf("  ru_maxrss %.1f MiB (VmHWM seen %.1f MiB; this process %.1f MiB at the fork)\n",
                static_cast<double>(run.maxRssKiB) / 1024.0, static_cast<double>(run.hwmKiB) / 1024.0,
                static_cast<double>(benchKiB) / 1024.0);
  }
}

// write --timeout 30 on a unit that answers nothing, started in dir.
bool WaitingOnSilentUnit(const bench::WorkDir& dir, Child& sim, Child& qbx) {
  std::string device;
  return bench::StartSim(sim, {"--reset-reply", ""}, device) &&
         bench::StartCommand(qbx, dir.path,
                             {"write", "fw.s19", "--port", device, "--baud", "115200", "--timeout", "30"},
                             dir.path + "/qbxflash.out");
}

// SIGINT after pause seconds until the process has ended, in ms; -1 when
// it did not end within a second or not with 130.
double InterruptAfter(const bench::WorkDir& dir, double pause) {
  Child sim, qbx;
  if (!WaitingOnSilentUnit(dir, sim, qbx)) return -1;
  usleep(static_cast<useconds_t>(pause * 1e6));
  const double sent = bench::MonotonicSeconds();
  kill(qbx.pid, SIGINT);
  if (!qbx.WaitEnded(1000)) return -1;
  const double ms = (bench::MonotonicSeconds() - sent) * 1e3;
  return qbx.Reap() == 130 ? ms : -1;
}

// What the wait for a silent unit costs over 2 s, and SIGINT's way out of
// it: during the 20-tick pause before the flush and during the wait for
// the reset's answer.
void BM_WriteIdleAndInterrupt(benchmark::State& state) {
  constexpr int kTries = 5;
  std::mt19937 generator(11);
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(4)));
    {
      Child sim, qbx;
      if (!WaitingOnSilentUnit(dir, sim, qbx)) {
        state.SkipWithError("could not start write on a silent unit");
        return;
      }
      usleep(1800000);  // the flush pause (20 ticks) and the reset's (8) are over
      bench::Meter meter(qbx.pid, true);
      const bench::Sample start = meter.Now();
      usleep(2000000);
      const bench::Sample used = bench::Difference(meter.Now(), start);
      state.counters["waiting_cpu_ms_per_s"] = 1e3 * used.cpuSeconds / used.wallSeconds;
      state.counters["waiting_syscalls_per_s"] = used.syscalls / used.wallSeconds;
      std::printf("  waiting: %.3f ms CPU a second, %.1f %s a second\n",
                  1e3 * used.cpuSeconds / used.wallSeconds, used.syscalls / used.wallSeconds,
                  meter.CountsAllSyscalls() ? "system calls" : "read and write calls");
    }
    struct Place {
      const char* name;
      double from, span;  // seconds after the start
    } places[] = {{"flush_pause", 0.3, 0.6}, {"reply_wait", 2.0, 1.0}};
    std::vector<double> all;
    for (const Place& place : places) {
      std::vector<double> reactions;
      for (int trial = 0; trial < kTries; ++trial) {
        const double pause = place.from + place.span * static_cast<double>(generator() % 1000) / 1000.0;
        reactions.push_back(InterruptAfter(dir, pause));
        if (reactions.back() < 0) {
          state.SkipWithError((std::string("SIGINT did not end write with 130 in ") + place.name).c_str());
          return;
        }
      }
      const double worst = *std::max_element(reactions.begin(), reactions.end());
      state.counters[std::string(place.name) + "_sigint_median_ms"] = bench::Median(reactions);
      state.counters[std::string(place.name) + "_sigint_max_ms"] = worst;
      std::printf("  SIGINT in %s: median %.3f ms, max %.3f ms\n", place.name, bench::Median(reactions),
                  worst);
      all.insert(all.end(), reactions.begin(), reactions.end());
    }
    state.counters["sigint_median_ms"] = bench::Median(all);
    state.counters["sigint_max_ms"] = *std::max_element(all.begin(), all.end());
  }
}

BENCHMARK(BM_WriteCommand64KiB115200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadCommand64KiB115200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteSkipSame256KiB115200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteCommand16MiBMemory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteIdleAndInterrupt)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
