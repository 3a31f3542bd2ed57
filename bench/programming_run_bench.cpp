// qbxflash measured against a minimal client of its own over the same
// simulated unit, in one run: a full-speed image of 1024 blocks and a
// 115200 bit/s image of 256 blocks (wall time, CPU time and system calls
// per block, and the ratios), the hex terminal under a 115200 bit/s stream
// of unsolicited messages, the CPU of idle waits and how soon F1 ends the
// program wherever it is.
//
// CPU time and system calls come from perf counters on the child (all
// system calls); where the kernel refuses them, from /proc (CPU in clock
// ticks, and only the read and write calls of /proc/<pid>/io).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/minimal_client.h"

namespace {

using bench::Child;
using bench::Sample;

// Per block: Program Block (8 + 256 bytes) and its 2 reply bytes; Verify
// Block (8 bytes), its 2 reply bytes and 256 read back.
constexpr double kWireBytesPerBlock = 264 + 2 + 8 + 2 + 256;
constexpr int kRunTimeoutMs = 600000;

struct Cost {
  bool ok = false;
  Sample total;  // from the first block to the end of the process
};

// qbxflash from its first block to its end: the image at the rate chosen
// (baudChoice 5 = 115200), the unit played by qbxsim with simArgs.
Cost ProgramWithQbxflash(int blocks, const std::vector<std::string>& simArgs, bool countSyscalls) {
  Cost cost;
  bench::WorkDir dir;
  dir.Write("MAIN305.S19", bench::ImageRecords(bench::ImageBytes(blocks)));
  Child sim, qbx;
  std::string device, screen;
  if (!bench::StartSim(sim, simArgs, device) || !bench::StartFlash(qbx, dir.path, device)) return cost;
  bench::Meter meter(qbx.pid, countSyscalls);
  if (!bench::AnswerStartUp(qbx, screen, 5) || !bench::SendKeys(qbx.fd, "c")) return cost;
  if (!bench::ReadUntil(qbx.fd, screen, "**-----**", 60000)) return cost;
  const Sample start = meter.Now();
  if (!bench::DrainUntilEnded(qbx, screen, kRunTimeoutMs)) return cost;
  cost.total = bench::Difference(meter.Now(), start);
  cost.ok = qbx.Reap() == 0 && screen.find("Program terminated.") != std::string::npos &&
            screen.find("Error") == std::string::npos;
  return cost;
}

// The minimal client over the same kind of unit, from its first block to its end.
Cost ProgramWithMinimalClient(int blocks, const std::vector<std::string>& simArgs, bool countSyscalls) {
  Cost cost;
  const bench::Bytes image = bench::ImageBytes(blocks);
  Child sim, client;
  std::string device;
  if (!bench::StartSim(sim, simArgs, device)) return cost;
  int go[2], ready[2];
  if (pipe(go) != 0) return cost;
  if (pipe(ready) != 0) return cost;
  client.pid = fork();
  if (client.pid == 0) _exit(bench::RunMinimalClient(device, image, go[0], ready[1]));
  close(go[0]);
  close(ready[1]);
  bench::Meter meter(client.pid, countSyscalls);
  char byte = 0;
  const bool started = write(go[1], "g", 1) == 1 && read(ready[0], &byte, 1) == 1;
  const Sample start = meter.Now();
  close(go[1]);
  close(ready[0]);
  if (!started || !client.WaitEnded(kRunTimeoutMs)) return cost;
  cost.total = bench::Difference(meter.Now(), start);
  cost.ok = client.Reap() == 0;
  return cost;
}

struct PerBlock {
  std::vector<double> wall, cpu, readWrite;
  double syscalls = 0;
  void Add(const Sample& s, int blocks) {
    wall.push_back(s.wallSeconds / blocks);
    cpu.push_back(s.cpuSeconds / blocks);
    readWrite.push_back(s.readWriteCalls / blocks);
  }
};

void ReportPerBlock(benchmark::State& state, const std::string& who, const PerBlock& p) {
  state.counters[who + "_wall_us_per_block"] = bench::Median(p.wall) * 1e6;
  state.counters[who + "_cpu_us_per_block"] = bench::Median(p.cpu) * 1e6;
  state.counters[who + "_rw_calls_per_block"] = bench::Median(p.readWrite);
  state.counters[who + "_syscalls_per_block"] = p.syscalls;
}

// Full speed: qbxsim moves bytes as fast as the pty does. Timed runs
// alternate between the two hosts and give medians; one more run of each
// counts every system call.
void BM_FullSpeed1024Blocks(benchmark::State& state) {
  constexpr int kBlocks = 1024;
  constexpr int kRounds = 7;
  for (auto _ : state) {
    PerBlock program, client;
    for (int round = 0; round <= kRounds; ++round) {
      const bool counted = round == kRounds;
      const Cost byClient = ProgramWithMinimalClient(kBlocks, {}, counted);
      const Cost byProgram = ProgramWithQbxflash(kBlocks, {}, counted);
      if (!byClient.ok || !byProgram.ok) {
        state.SkipWithError(!byClient.ok ? "the minimal client failed" : "qbxflash did not end cleanly");
        return;
      }
      if (counted) {
        client.syscalls = byClient.total.syscalls / kBlocks;
        program.syscalls = byProgram.total.syscalls / kBlocks;
      } else {
        client.Add(byClient.total, kBlocks);
        program.Add(byProgram.total, kBlocks);
      }
    }
    ReportPerBlock(state, "qbxflash", program);
    ReportPerBlock(state, "client", client);
    state.counters["wall_ratio"] = bench::Median(program.wall) / bench::Median(client.wall);
    state.counters["cpu_ratio"] = bench::Median(program.cpu) / bench::Median(client.cpu);
  }
}

// A real line's rate: the wire floor is the blocks' bytes at ten bits each.
void BM_Baud115200_256Blocks(benchmark::State& state) {
  constexpr int kBlocks = 256;
  const std::vector<std::string> line{"--baud", "115200"};
  const double floorSeconds = kBlocks * kWireBytesPerBlock * 10.0 / 115200.0;
  for (auto _ : state) {
    // The best of three rounds: a busy machine only ever adds to the time.
    Cost bestClient, bestProgram;
    for (int round = 0; round < 3; ++round) {
      const Cost byClient = ProgramWithMinimalClient(kBlocks, line, false);
      const Cost byProgram = ProgramWithQbxflash(kBlocks, line, false);
      if (!byClient.ok || !byProgram.ok) {
        state.SkipWithError(!byClient.ok ? "the minimal client failed" : "qbxflash did not end cleanly");
        return;
      }
      if (!bestClient.ok || byClient.total.wallSeconds < bestClient.total.wallSeconds) bestClient = byClient;
      if (!bestProgram.ok || byProgram.total.wallSeconds < bestProgram.total.wallSeconds)
        bestProgram = byProgram;
    }
    state.counters["floor_seconds"] = floorSeconds;
    state.counters["qbxflash_over_floor"] = bestProgram.total.wallSeconds / floorSeconds;
    state.counters["client_over_floor"] = bestClient.total.wallSeconds / floorSeconds;
    // What the program adds to what the unit and the line take anyway.
    state.counters["qbxflash_over_client"] = bestProgram.total.wallSeconds / bestClient.total.wallSeconds;
    state.counters["qbxflash_cpu_us_per_block"] = bestProgram.total.cpuSeconds / kBlocks * 1e6;
    state.counters["client_cpu_us_per_block"] = bestClient.total.cpuSeconds / kBlocks * 1e6;
    state.counters["qbxflash_rw_calls_per_block"] = bestProgram.total.readWriteCalls / kBlocks;
    state.counters["client_rw_calls_per_block"] = bestClient.total.readWriteCalls / kBlocks;
  }
}

// ---- the hex terminal, idle waits and F1

// Unsolicited messages of 16 bytes each (header 9F and 15 more), 72 of them
// to one trigger: 100 ms of a 115200 bit/s line.
std::string StreamBytes() {
  std::string text;
  for (int message = 0; message < 72; ++message) {
    text += "9F";
    for (int i = 0; i < 15; ++i) {
      char digits[4];
      std::snprintf(digits, sizeof digits, " %02X", (message + i) & 0xFF);
      text += digits;
    }
    text += ' ';
  }
  return text;
}

// qbxflash at the first continue/quit prompt.
bool AtFirstPrompt(bench::WorkDir& dir, Child& sim, Child& qbx, std::string& screen) {
  dir.Write("MAIN305.S19", bench::ImageRecords(bench::ImageBytes(1)));
  std::string device;
  return bench::StartSim(sim, {}, device) && bench::StartFlash(qbx, dir.path, device) &&
         bench::ReadUntil(qbx.fd, screen, "to quit.", 10000);
}

// qbxflash in the hex terminal: the first Program Block is answered
// wrongly, T at the failure prompt.
bool InHexTerminalWith(const std::vector<std::string>& simArgs, bench::WorkDir& dir, Child& sim, Child& qbx,
                       std::string& screen) {
  dir.Write("MAIN305.S19", bench::ImageRecords(bench::ImageBytes(1)));
  std::vector<std::string> args{"--program-reply", "0=62 3A"};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  std::string device;
  if (!bench::StartSim(sim, args, device) || !bench::StartFlash(qbx, dir.path, device) ||
      !bench::AnswerStartUp(qbx, screen, 5) || !bench::SendKeys(qbx.fd, "c") ||
      !bench::ReadUntil(qbx.fd, screen, "to abort this program.", 30000) || !bench::SendKeys(qbx.fd, "t"))
    return false;
  return bench::ReadUntil(qbx.fd, screen, "<F10> Exit.", 10000);
}

// At 115200 bit/s, with a stream of unsolicited messages ready to go.
bool InHexTerminal(bench::WorkDir& dir, Child& sim, Child& qbx, std::string& screen) {
  return InHexTerminalWith({"--baud", "115200", "--unsolicited", StreamBytes()}, dir, sim, qbx, screen);
}

// Downloading a file of half a million one-byte lines to a full-speed
// unit: a long stretch of work without a wait.
bool InLongDownload(bench::WorkDir& dir, Child& sim, Child& qbx, std::string& screen) {
  if (!InHexTerminalWith({}, dir, sim, qbx, screen)) return false;
  std::string lines;
  for (int i = 0; i < 500000; ++i) lines += "80\n";
  dir.Write("big.hex", lines);
  size_t at = screen.size();
  return bench::SendKeys(qbx.fd, "\x1b[15~") &&
         bench::ReadUntil(qbx.fd, screen, "File to download: ", 10000, &at) &&
         bench::SendKeys(qbx.fd, "big.hex\r") && bench::ReadUntil(qbx.fd, screen, "big.hex", 10000, &at);
}

// A file of 16 MiB is being checked before the unit is switched on: about
// a second of reading without a wait.
bool InStartUpCheck(bench::WorkDir& dir, Child& sim, Child& qbx, std::string& screen) {
  static const std::string records = bench::ImageRecords(bench::ImageBytes(65536));
  dir.Write("MAIN305.S19", records);
  std::string device;
  return bench::StartSim(sim, {}, device) && bench::StartFlash(qbx, dir.path, device) &&
         bench::AnswerUntilFirmwareOpen(qbx, screen, 2);
}

// Keeps qbxsim's line busy for seconds while the console is read: a
// trigger every 95 ms queues 100 ms of bytes each time.
void Stream(Child& sim, Child& qbx, std::string& screen, double seconds) {
  const double end = bench::MonotonicSeconds() + seconds;
  double nextTrigger = 0;
  while (bench::MonotonicSeconds() < end) {
    if (bench::MonotonicSeconds() >= nextTrigger) {
      kill(sim.pid, SIGUSR1);
      nextTrigger = bench::MonotonicSeconds() + 0.095;
    }
    bench::Drain(qbx.fd, screen, 10);
    if (screen.size() > (1 << 20)) screen.erase(0, screen.size() - 4096);
  }
}

void BM_HexTerminalStream115200(benchmark::State& state) {
  for (auto _ : state) {
    bench::WorkDir dir;
    Child sim, qbx;
    std::string screen;
    if (!InHexTerminal(dir, sim, qbx, screen)) {
      state.SkipWithError("could not reach the hex terminal");
      return;
    }
    Stream(sim, qbx, screen, 0.5);  // the line fills up
    {
      bench::Meter meter(qbx.pid, false);
      const Sample start = meter.Now();
      Stream(sim, qbx, screen, 4.0);
      const Sample used = bench::Difference(meter.Now(), start);
      state.counters["cpu_percent_of_a_core"] = 100.0 * used.cpuSeconds / used.wallSeconds;
      state.counters["rw_calls_per_second"] = used.readWriteCalls / used.wallSeconds;
    }
    bench::Meter counted(qbx.pid, true);
    const Sample start = counted.Now();
    Stream(sim, qbx, screen, 2.0);
    const Sample used = bench::Difference(counted.Now(), start);
    state.counters["syscalls_per_second"] = used.syscalls / used.wallSeconds;
  }
}

// What an idle wait costs over two seconds: at a prompt, in the hex
// terminal, and waiting for a unit that does not answer.
void BM_IdleWaits(benchmark::State& state) {
  for (auto _ : state) {
    struct Place {
      const char* name;
      bool (*reach)(bench::WorkDir&, Child&, Child&, std::string&);
    } places[] = {
        {"prompt", AtFirstPrompt},
        {"hex_terminal", InHexTerminal},
        {"silent_unit",
         [](bench::WorkDir& dir, Child& sim, Child& qbx, std::string& screen) {
           dir.Write("MAIN305.S19", bench::ImageRecords(bench::ImageBytes(1)));
           std::string device;
           return bench::StartSim(sim, {"--reset-reply", ""}, device) &&
                  bench::StartFlash(qbx, dir.path, device) && bench::AnswerStartUp(qbx, screen, 5) &&
                  bench::SendKeys(qbx.fd, "c") &&
                  bench::ReadUntil(qbx.fd, screen, "Resetting the QBX-305.", 10000);
         }},
    };
    for (const Place& place : places) {
      bench::WorkDir dir;
      Child sim, qbx;
      std::string screen;
      if (!place.reach(dir, sim, qbx, screen)) {
        state.SkipWithError((std::string("could not reach ") + place.name).c_str());
        return;
      }
      usleep(700000);  // the reset's TickDelay (8 ticks) ends first
      bench::Meter meter(qbx.pid, true);
      const Sample start = meter.Now();
      usleep(2000000);
      const Sample used = bench::Difference(meter.Now(), start);
      state.counters[std::string(place.name) + "_cpu_ms_per_s"] = 1000.0 * used.cpuSeconds / used.wallSeconds;
      state.counters[std::string(place.name) + "_syscalls_per_s"] = used.syscalls / used.wallSeconds;
    }
  }
}

// F1 (ESC O P) written on the console until "Program aborted." is read
// back, in milliseconds; -1 when it did not come.
double F1Reaction(Child& qbx, std::string& screen) {
  bench::Drain(qbx.fd, screen, 0);
  const size_t from = screen.size();
  size_t at = from;
  const double sent = bench::MonotonicSeconds();
  if (!bench::SendKeys(qbx.fd, "\x1bOP")) return -1;
  if (!bench::ReadUntil(qbx.fd, screen, "Program aborted.", 10000, &at)) return -1;
  return (bench::MonotonicSeconds() - sent) * 1000.0;
}

void BM_F1Reaction(benchmark::State& state) {
  constexpr int kTries = 10;
  std::mt19937 generator(7);
  for (auto _ : state) {
    struct Place {
      const char* name;
      bool (*reach)(bench::WorkDir&, Child&, Child&, std::string&);
      bool streams;  // keep the hex terminal's line busy meanwhile
    } places[] = {
        {"prompt", AtFirstPrompt, false},
        {"programming_run",
         [](bench::WorkDir& dir, Child& sim, Child& qbx, std::string& screen) {
           dir.Write("MAIN305.S19", bench::ImageRecords(bench::ImageBytes(4096)));
           std::string device;
           return bench::StartSim(sim, {}, device) && bench::StartFlash(qbx, dir.path, device) &&
                  bench::AnswerStartUp(qbx, screen, 5) && bench::SendKeys(qbx.fd, "c") &&
                  bench::ReadUntil(qbx.fd, screen, "**-----**", 30000);
         },
         false},
        {"hex_terminal_stream", InHexTerminal, true},
        {"long_download", InLongDownload, false},
        {"start_up_check", InStartUpCheck, false},
    };
    for (const Place& place : places) {
      std::vector<double> reactions;
      for (int trial = 0; trial < kTries; ++trial) {
        bench::WorkDir dir;
        Child sim, qbx;
        std::string screen;
        if (!place.reach(dir, sim, qbx, screen)) {
          state.SkipWithError((std::string("could not reach ") + place.name).c_str());
          return;
        }
        // Somewhere in the middle of what it does.
        const double pause = 0.02 + static_cast<double>(generator() % 100) / 1000.0;
        if (place.streams) {
          Stream(sim, qbx, screen, 0.3 + pause);
        } else {
          const double until = bench::MonotonicSeconds() + pause;
          while (bench::MonotonicSeconds() < until) bench::Drain(qbx.fd, screen, 5);
        }
        reactions.push_back(F1Reaction(qbx, screen));
        if (reactions.back() < 0) {
          state.SkipWithError((std::string("F1 did not abort at ") + place.name).c_str());
          return;
        }
      }
      state.counters[std::string(place.name) + "_median_ms"] = bench::Median(reactions);
      state.counters[std::string(place.name) + "_max_ms"] = *std::max_element(reactions.begin(),
                                                                              reactions.end());
    }
  }
}

BENCHMARK(BM_FullSpeed1024Blocks)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Baud115200_256Blocks)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HexTerminalStream115200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleWaits)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_F1Reaction)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
