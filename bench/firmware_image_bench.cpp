// The peak memory of a process that loads a firmware image of 16 MiB of
// data, from objcopy's S-record file and from its Intel HEX file, against
// that of a 16 KiB image (the VmHWM of the image probe, which does nothing
// else).
// The goal: at most 24 MiB for the whole process with 16 MiB of data.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

// Random bytes at 0x08000000, as objcopy writes them in either format:
// S3 records, or Intel HEX with 04 records every 64 KiB.
bool MakeImages(const std::string& dir, const std::string& name, size_t bytes) {
  std::vector<char> data(bytes);
  std::mt19937 generator(5);
  for (char& byte : data) byte = static_cast<char>(generator() & 0xFF);
  const std::string binary = dir + "/" + name + ".bin";
  FILE* file = std::fopen(binary.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  if (std::fclose(file) != 0 || !written) return false;
  const std::string change = " --change-addresses 0x08000000 '" + binary + "' '" + dir + "/" + name;
  return std::system(("objcopy -I binary -O srec" + change + ".srec'").c_str()) == 0 &&
         std::system(("objcopy -I binary -O ihex" + change + ".hex'").c_str()) == 0;
}

void BM_LoadImage16MiBPeakMemory(benchmark::State& state) {
  char dirTemplate[] = "/tmp/qbx_image_bench_XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  if (!MakeImages(dir, "big", 16u << 20) || !MakeImages(dir, "small", 16u << 10)) {
    state.SkipWithError("could not make the images (objcopy: Debian package binutils)");
    std::system(("rm -rf '" + dir + "'").c_str());
    return;
  }
  bench::ProbeRun srec, hex, small;
  for (auto _ : state) {
    srec = bench::LoadInChild(dir + "/big.srec");
    hex = bench::LoadInChild(dir + "/big.hex");
    small = bench::LoadInChild(dir + "/small.srec");
    if (!srec.ok || !hex.ok || !small.ok) state.SkipWithError("the probe did not load an image");
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  state.counters["peak_KiB_srec_16MiB"] = static_cast<double>(srec.peakKiB);
  state.counters["peak_KiB_ihex_16MiB"] = static_cast<double>(hex.peakKiB);
  state.counters["peak_KiB_16KiB"] = static_cast<double>(small.peakKiB);
  state.counters["within_24MiB"] = srec.peakKiB <= 24 * 1024 && hex.peakKiB <= 24 * 1024 ? 1 : 0;
}

BENCHMARK(BM_LoadImage16MiBPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
