// qbxflash station measured in one run: sixteen slots waiting for units
// (the share of one core they take); a unit's write of 64 KiB at 115200
// bit/s inside the station against the same write by `write` alone; the
// time from a unit's first answer to its first Program Block beyond the
// handshake's own pauses; and 256 slots with a unpaced unit each: all
// done, and the station's peak memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/tick_clock.h"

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

// A slot's qbxsim with its trace read as it comes: qbxsim --empty
// --trace, its standard input for "insert" and "remove".
struct TracedUnit {
  pid_t pid = -1;
  int control = -1;  // qbxsim's standard input
  int trace = -1;    // its standard error
  std::string device;
  std::string pending;  // a trace line not yet whole
  TracedUnit() = default;
  TracedUnit(const TracedUnit&) = delete;
  TracedUnit& operator=(const TracedUnit&) = delete;
  ~TracedUnit() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (control >= 0) close(control);
    if (trace >= 0) close(trace);
  }
};

bool StartTracedUnit(TracedUnit& unit) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  unit.pid = fork();
  if (unit.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl(QBXSIM_PATH, QBXSIM_PATH, "--empty", "--trace", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  unit.control = in[1];
  unit.trace = err[0];
  std::string text;
  const bool started = bench::ReadUntil(out[0], text, "\n", 10000);
  close(out[0]);
  unit.device = text.substr(0, text.find('\n'));
  return started;
}

bool Tell(TracedUnit& unit, const std::string& line) {
  const std::string text = line + "\n";
  return write(unit.control, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The next trace line starting with prefix, and when it arrived on the
// monotonic clock; false after timeoutMs.
bool AwaitTraceLine(TracedUnit& unit, const std::string& prefix, double* at, int timeoutMs) {
  const double deadline = bench::MonotonicSeconds() + timeoutMs / 1000.0;
  for (;;) {
    for (size_t end = unit.pending.find('\n'); end != std::string::npos; end = unit.pending.find('\n')) {
      const std::string line = unit.pending.substr(0, end);
      unit.pending.erase(0, end + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    const int left = static_cast<int>((deadline - bench::MonotonicSeconds()) * 1000);
    pollfd watched{unit.trace, POLLIN, 0};
    if (left <= 0 || poll(&watched, 1, left) <= 0) return false;
    char buffer[65536];
    const ssize_t got = read(unit.trace, buffer, sizeof buffer);
    if (got <= 0) return false;
    *at = bench::MonotonicSeconds();
    unit.pending.append(buffer, static_cast<size_t>(got));
  }
}

// How long after the PC timer's last tick before it a moment is: a pause
// of the handshake ends on a tick, so what follows it is the program's.
double SinceTick(double moment) {
  const double ticks = moment * qbxflash::kTicksPerSecond;
  return (ticks - std::floor(ticks)) / qbxflash::kTicksPerSecond;
}

// One unit in, through the handshake (its reset pause and program mode
// pause) to its first Program Block: the time beyond the pauses, in
// seconds, and the whole time from the first answer.
bool OneUnitsFirstBlock(TracedUnit& unit, double* beyondPauses, double* sinceAnswer) {
  double answer = 0, mode = 0, block = 0, verified = 0;
  if (!Tell(unit, "insert") || !AwaitTraceLine(unit, "< 91 12", &answer, 10000) ||
      !AwaitTraceLine(unit, "> E1 96", &mode, 5000) || !AwaitTraceLine(unit, "> 57 3A", &block, 5000) ||
      !AwaitTraceLine(unit, "< 61 37", &verified, 5000)) {
    return false;
  }
  *beyondPauses = SinceTick(mode) + SinceTick(block);
  *sinceAnswer = block - answer;
  return true;
}

// Until the station's output tells of count units gone from their slots.
bool AwaitGone(const std::string& outPath, size_t count) {
  const double deadline = bench::MonotonicSeconds() + 10;
  while (bench::MonotonicSeconds() < deadline) {
    const std::string text = bench::FileText(outPath);
    size_t seen = 0;
    for (size_t at = text.find("has left its slot."); at != std::string::npos;
         at = text.find("has left its slot.", at + 1)) {
      ++seen;
    }
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct FirstBlockTimes {
  std::vector<double> beyond, whole;
};

// Units put in a slot one after another, each taken out once it is done.
bool FirstBlocks(const bench::WorkDir& dir, std::vector<std::string> extra, int units,
                 FirstBlockTimes& times) {
  TracedUnit unit;
  if (!StartTracedUnit(unit)) return false;
  std::vector<std::string> args = {"station", "fw.s19", "--port",       unit.device,
                                   "--probe", "0.2",    "--gone-after", "0.3"};
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string outPath = dir.path + "/station.out";
  Child qbx;
  if (!bench::StartCommand(qbx, dir.path, args, outPath)) return false;
  for (int i = 0; i < units; ++i) {
    double over = 0, since = 0;
    if (!OneUnitsFirstBlock(unit, &over, &since) || !Tell(unit, "remove") ||
        !AwaitGone(outPath, static_cast<size_t>(i) + 1)) {
      return false;
    }
    times.beyond.push_back(over);
    times.whole.push_back(since);
  }
  kill(qbx.pid, SIGINT);
  return qbx.WaitEnded(kRunTimeoutMs) && qbx.Reap() == 0;
}

void BM_StationFirstAnswerToFirstProgramBlock(benchmark::State& state) {
  constexpr int kUnits = 8;
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(1)));
    const std::vector<std::string> serials = {"--serial-at",   "0x1000F0",     "--serial-format", "u32le",
                                              "--serial-file", "serial.txt",   "--serial-start",  "1",
                                              "--journal",     "journal.jsonl"};
    for (const auto& [name, extra] :
         {std::pair{"plain", std::vector<std::string>{}}, std::pair{"serials", serials}}) {
      FirstBlockTimes times;
      if (!FirstBlocks(dir, extra, kUnits, times)) return state.SkipWithError("a unit was not written");
      const double worst = *std::max_element(times.beyond.begin(), times.beyond.end());
      state.counters[std::string(name) + "_beyond_pauses_ms_worst"] = worst * 1e3;
      std::printf(
          "  %s: first answer to first Program Block %.1f ms median, the pauses included; beyond\n"
          "  the handshake's pauses %.3f ms median, %.3f ms worst of %d units (limit 10 ms)\n",
          name, bench::Median(times.whole) * 1e3, bench::Median(times.beyond) * 1e3, worst * 1e3, kUnits);
      std::fflush(stdout);
    }
  }
}

// 256 slots, an unpaced unit in each, the station ending after 256 units
// done: every FLASH the image, and the station's peak resident size.
void BM_Station256SlotsUnpaced(benchmark::State& state) {
  constexpr int kSlots = 256;
  constexpr int kBlocks = 64;  // 16 KiB
  for (auto _ : state) {
    bench::WorkDir dir;
    const bench::Bytes image = bench::ImageBytes(kBlocks);
    dir.Write("fw.s19", bench::ImageRecords(image));
    bench::Units units;
    if (!bench::StartUnits(units, kSlots, dir, {})) return state.SkipWithError("could not start the units");
    std::vector<std::string> args = {"station", "fw.s19", "--count", std::to_string(kSlots)};
    for (const std::string& device : units.devices) args.insert(args.end(), {"--port", device});
    const double start = bench::MonotonicSeconds();
    Child qbx;
    if (!bench::StartCommand(qbx, dir.path, args, dir.path + "/station.out")) {
      return state.SkipWithError("the station did not start");
    }
    long peakKiB = 0;
    while (!qbx.WaitEnded(20) && bench::MonotonicSeconds() < start + kRunTimeoutMs / 1000.0) {
      peakKiB = std::max(peakKiB, bench::StatusKiB(qbx.pid, "VmHWM"));
    }
    if (!qbx.ended) return state.SkipWithError("the station did not end");
    const double wall = bench::MonotonicSeconds() - start;
    rusage usage{};
    const int status = qbx.Reap(&usage);
    if (status != 0 || !bench::UnitsEnded(units)) {
      std::printf("%s\n", bench::FileText(dir.path + "/station.out").substr(0, 2000).c_str());
      return state.SkipWithError("the station did not do every unit");
    }
    int same = 0;
    for (int i = 0; i < kSlots; ++i) {
      const std::string flash = bench::FileText(dir.path + "/f" + std::to_string(i) + ".s37");
      same += bench::FlashFrom(flash, bench::kImageBase) == image;
    }
    if (same != kSlots) return state.SkipWithError("a unit's FLASH is not the image");
    const double mib = static_cast<double>(peakKiB) / 1024.0;
    const double maxrss = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["vmhwm_mib"] = mib;
    state.counters["maxrss_mib"] = maxrss;
    state.counters["wall_s"] = wall;
    std::printf(
        "  %d slots, %d units done, each FLASH the image; peak resident (VmHWM, looked at every\n"
        "  20 ms) %.1f MiB (limit 64 MiB; ru_maxrss %.1f MiB also counts the bench's pages before\n"
        "  the exec); %.2f s\n",
        kSlots, kSlots, mib, maxrss, wall);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_StationSixteenSlotsWaiting)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationUnitWrite64KiB115200)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationFirstAnswerToFirstProgramBlock)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Station256SlotsUnpaced)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
