// Loading a 16 MiB ELF file against loading the same data from objcopy's
// S-record file: CPU time and peak memory of a process that does nothing
// else (the image probe: ru_utime + ru_stime of the child, and its VmHWM).
// The goals: the ELF no slower than 1.2 of the S-records, and its peak
// above a process loading 16 KiB at most 1.5 of the data's size, which
// only holds when libelf reads the headers alone and the segments' bytes
// go straight into the blocks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/elf_builder.h"

namespace {

namespace eb = qbxflash::elf_builder;

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Random bytes at 0x08000000 as one loaded segment of an ELF file (after a
// note, as a linker leaves one), as a raw binary and as objcopy's S3 records.
bool MakeImages(const std::string& dir, const std::string& name, size_t bytes) {
  std::string data(bytes, '\0');
  std::mt19937 generator(5);
  for (char& byte : data) byte = static_cast<char>(generator() & 0xFF);
  const std::string base = dir + "/" + name;
  eb::Layout layout{false, false, 0x08000000, {}};
  layout.segments.push_back({0, 0, std::string(24, '\0'), eb::kNote});
  layout.segments.push_back({0x08000000, 0x08000000, data});
  return WriteFile(base + ".elf", eb::Build(layout)) && WriteFile(base + ".bin", data) &&
         std::system(("objcopy -I binary -O srec --change-addresses 0x08000000 '" + base + ".bin' '" + base +
                      ".srec'")
                         .c_str()) == 0;
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_LoadElf16MiBAgainstSRecords(benchmark::State& state) {
  char dirTemplate[] = "/tmp/qbx_elf_bench_XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  if (!MakeImages(dir, "big", 16u << 20) || !MakeImages(dir, "small", 16u << 10)) {
    state.SkipWithError("could not make the images (objcopy: Debian package binutils)");
    std::system(("rm -rf '" + dir + "'").c_str());
    return;
  }
  std::vector<double> elfCpu, srecCpu;
  long elfPeak = 0, srecPeak = 0, smallPeak = 0;
  for (auto _ : state) {
    // Taken in turns, so a busy moment of the machine falls on both.
    for (int round = 0; round < 5; ++round) {
      const bench::ProbeRun elf = bench::LoadInChild(dir + "/big.elf");
      const bench::ProbeRun srec = bench::LoadInChild(dir + "/big.srec");
      const bench::ProbeRun small = bench::LoadInChild(dir + "/small.elf");
      if (!elf.ok || !srec.ok || !small.ok) state.SkipWithError("the probe did not load an image");
      elfCpu.push_back(elf.cpuSeconds);
      srecCpu.push_back(srec.cpuSeconds);
      elfPeak = std::max(elfPeak, elf.peakKiB);
      srecPeak = std::max(srecPeak, srec.peakKiB);
      smallPeak = std::max(smallPeak, small.peakKiB);
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  const double ratio = MedianOf(srecCpu) > 0 ? MedianOf(elfCpu) / MedianOf(srecCpu) : 0;
  const double dataKiB = 16 * 1024;
  state.counters["cpu_s_elf_16MiB"] = MedianOf(elfCpu);
  state.counters["cpu_s_srec_16MiB"] = MedianOf(srecCpu);
  state.counters["elf_to_srec_time"] = ratio;
  state.counters["peak_KiB_elf_16MiB"] = static_cast<double>(elfPeak);
  state.counters["peak_KiB_srec_16MiB"] = static_cast<double>(srecPeak);
  state.counters["peak_KiB_elf_16KiB"] = static_cast<double>(smallPeak);
  state.counters["elf_peak_to_data"] = static_cast<double>(elfPeak - smallPeak) / dataKiB;
  state.counters["within_goals"] = ratio <= 1.2 && static_cast<double>(elfPeak - smallPeak) <= 1.5 * dataKiB
                                       ? 1
                                       : 0;
}

BENCHMARK(BM_LoadElf16MiBAgainstSRecords)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
