// write on a rack of units at once, measured in one run: sixteen units at
// 115200 bit/s, each unit's time in the rack against its own write alone
// and the command's CPU against its wall time; sixty-four unpaced units:
// every FLASH the image, and the command's peak memory; and how soon
// SIGINT stops sixteen units waiting on their replies.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using bench::Child;

constexpr int kRunTimeoutMs = 300000;

// The seconds of every unit's result event that is ok, by port; a unit
// alone has no port ("") and the rack's own result has "units".
std::map<std::string, double> UnitSeconds(const std::string& output) {
  static const std::regex result(
      "\\{\"event\":\"result\",(?:\"port\":\"([^\"]+)\",)?\"ok\":true,\"status\":0,\"blocks\".*"
      "\"seconds\":([0-9.]+)[,}]");
  std::map<std::string, double> seconds;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), result); it != std::sregex_iterator();
       ++it) {
    seconds[(*it)[1]] = std::stod((*it)[2]);
  }
  return seconds;
}

struct Run {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  std::string output;
};

// qbxflash write fw.s19 --json with args and a --port for each device.
Run RunWrite(const bench::WorkDir& dir, const std::vector<std::string>& devices,
             std::vector<std::string> args) {
  Run run;
  args.insert(args.begin(), {"write", "fw.s19", "--json"});
  for (const std::string& device : devices) args.insert(args.end(), {"--port", device});
  const std::string outPath = dir.path + "/qbxflash.out";
  bench::SleepUntilNextTick();
  const double start = bench::MonotonicSeconds();
  Child qbx;
  if (!bench::StartCommand(qbx, dir.path, args, outPath) || !qbx.WaitEnded(kRunTimeoutMs)) return run;
  run.wallSeconds = bench::MonotonicSeconds() - start;
  rusage usage{};
  const int status = qbx.Reap(&usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.maxRssKiB = usage.ru_maxrss;
  run.output = bench::FileText(outPath);
  run.ok = status == 0;
  return run;
}

// Sixteen units at 115200 bit/s written at once, then each alone through
// the same kind of qbxsim: every unit's ratio of the two, the worst, and
// the rack's CPU over its wall time.
void BM_Rack16Units115200(benchmark::State& state) {
  constexpr int kUnits = 16;
  constexpr int kBlocks = 64;  // 16 KiB: about 4.6 s a unit
  const std::vector<std::string> line{"--baud", "115200"};
  for (auto _ : state) {
    bench::WorkDir dir;
    dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(kBlocks)));
    bench::Units rack;
    if (!bench::StartUnits(rack, kUnits, dir, line)) return state.SkipWithError("could not start the units");
    const Run together = RunWrite(dir, rack.devices, {"--baud", "115200", "--quiet"});
    const std::map<std::string, double> inRack = UnitSeconds(together.output);
    if (!together.ok || inRack.size() != kUnits || !bench::UnitsEnded(rack)) {
      return state.SkipWithError("the rack's write did not finish on every unit");
    }
    std::vector<double> ratios;
    for (int i = 0; i < kUnits; ++i) {
      bench::Units alone;
      if (!bench::StartUnits(alone, 1, dir, line)) return state.SkipWithError("could not start a unit");
      const Run own = RunWrite(dir, alone.devices, {"--baud", "115200", "--quiet"});
      const std::map<std::string, double> seconds = UnitSeconds(own.output);
      if (!own.ok || seconds.size() != 1 || !bench::UnitsEnded(alone))
        return state.SkipWithError("a write alone failed");
      ratios.push_back(inRack.at(rack.devices[static_cast<size_t>(i)]) / seconds.begin()->second);
      std::printf("  unit %2d: %.3f s in the rack, %.3f s alone: %.4f\n", i,
                  inRack.at(rack.devices[static_cast<size_t>(i)]), seconds.begin()->second, ratios.back());
    }
    const double cpuShare = together.cpuSeconds / together.wallSeconds;
    state.counters["worst_unit_ratio"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["median_unit_ratio"] = bench::Median(ratios);
    state.counters["rack_wall_s"] = together.wallSeconds;
    state.counters["rack_cpu_share"] = cpuShare;
    std::printf(
        "  worst unit in the rack over alone %.4f, median %.4f; rack CPU %.1f ms over %.3f s wall: %.2f%%\n",
        *std::max_element(ratios.begin(), ratios.end()), bench::Median(ratios), together.cpuSeconds * 1e3,
        together.wallSeconds, cpuShare * 100);
  }
}

// Sixty-four unpaced units written at once: all done, every FLASH the
// image's, and qbxflash's peak resident size.
void BM_Rack64UnitsUnpaced(benchmark::State& state) {
  constexpr int kUnits = 64;
  constexpr int kBlocks = 256;  // 64 KiB
  for (auto _ : state) {
    bench::WorkDir dir;
    const bench::Bytes image = bench::ImageBytes(kBlocks);
    dir.Write("fw.s19", bench::ImageRecords(image));
    bench::Units rack;
    if (!bench::StartUnits(rack, kUnits, dir, {})) return state.SkipWithError("could not start the units");
    const Run run = RunWrite(dir, rack.devices, {"--quiet"});
    if (!run.ok || UnitSeconds(run.output).size() != kUnits || !bench::UnitsEnded(rack)) {
      return state.SkipWithError("the rack's write did not finish on every unit");
    }
    int same = 0;
    for (int i = 0; i < kUnits; ++i) {
      same += bench::FlashFrom(bench::FileText(dir.path + "/f" + std::to_string(i) + ".s37"),
                               bench::kImageBase) == image;
    }
    if (same != kUnits) return state.SkipWithError("a unit's FLASH is not the image");
    state.counters["units_done"] = kUnits;
    state.counters["maxrss_mib"] = static_cast<double>(run.maxRssKiB) / 1024.0;
    state.counters["wall_s"] = run.wallSeconds;
    state.counters["cpu_s"] = run.cpuSeconds;
    std::printf("  %d units done, each FLASH the same; ru_maxrss %.1f MiB; %.3f s wall, %.3f s CPU\n", kUnits,
                static_cast<double>(run.maxRssKiB) / 1024.0, run.wallSeconds, run.cpuSeconds);
  }
}

// The times a line occurs in text.
size_t Occurrences(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Sixteen units that each took a block and then fell silent: from SIGINT
// to the end of qbxflash with every unit stopped and its port closed, in ms;
// -1 when it did not end with 130 within a second.
double StopRackAfterFirstBlocks() {
  constexpr int kUnits = 16;
  bench::WorkDir dir;
  dir.Write("fw.s19", bench::ImageRecords(bench::ImageBytes(4)));
  bench::Units rack;
  if (!bench::StartUnits(rack, kUnits, dir, {"--silent-after", "1"})) return -1;
  std::vector<std::string> args{"write", "fw.s19", "--json", "--quiet", "--timeout", "30"};
  for (const std::string& device : rack.devices) args.insert(args.end(), {"--port", device});
  Child qbx;
  const std::string outPath = dir.path + "/qbxflash.out";
  if (!bench::StartCommand(qbx, dir.path, args, outPath)) return -1;
  const double deadline = bench::MonotonicSeconds() + 20;
  while (Occurrences(bench::FileText(outPath), "\"action\":\"programmed\"") < kUnits) {
    if (bench::MonotonicSeconds() > deadline || qbx.WaitEnded(5)) return -1;
  }
  usleep(20000);  // every unit is asleep in its wait for the second reply
  const double sent = bench::MonotonicSeconds();
  kill(qbx.pid, SIGINT);
  if (!qbx.WaitEnded(1000)) return -1;
  const double ms = (bench::MonotonicSeconds() - sent) * 1e3;
  if (qbx.Reap() != 130 || !bench::UnitsEnded(rack)) return -1;
  return ms;
}

void BM_Rack16UnitsInterrupt(benchmark::State& state) {
  constexpr int kTries = 5;
  for (auto _ : state) {
    std::vector<double> reactions;
    for (int trial = 0; trial < kTries; ++trial) {
      reactions.push_back(StopRackAfterFirstBlocks());
      if (reactions.back() < 0) return state.SkipWithError("SIGINT did not stop every unit with 130");
    }
    const double worst = *std::max_element(reactions.begin(), reactions.end());
    state.counters["sigint_median_ms"] = bench::Median(reactions);
    state.counters["sigint_max_ms"] = worst;
    std::printf("  SIGINT to the end of 16 units: median %.3f ms, max %.3f ms\n", bench::Median(reactions),
                worst);
  }
}

BENCHMARK(BM_Rack16Units115200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Rack64UnitsUnpaced)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Rack16UnitsInterrupt)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
