// qbxflash --check of an S3 file with 16 MiB of data (about 40 MiB of text)
// against srec_cat reading the same file, in one run: the time ratio, and
// the peak memory of the check against that of a 16 KiB file (ru_maxrss of
// the child). The goals: at most twice srec_cat's time, and a peak within
// 1 MiB of the small file's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "formats/record_encoder.h"

namespace {

// S3 records of 32 data bytes from address 0, CR LF, an S7 at the end.
std::string MakeS3File(size_t bytes) {
  std::mt19937 generator(7);
  std::string file;
  file.reserve(bytes / 32 * 80 + 16);
  uint8_t data[32];
  for (size_t at = 0; at < bytes; at += 32) {
    for (uint8_t& value : data) value = static_cast<uint8_t>(generator() & 0xFF);
    qbxflash::AppendRecord(file, '3', static_cast<uint32_t>(at), data, sizeof data);
  }
  qbxflash::AppendRecord(file, '7', 0, nullptr, 0);
  return file;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

// Runs the program with its output thrown away; its time and peak memory.
ChildRun RunChild(const std::vector<std::string>& argv, int wantedStatus) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ChildRun run;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == wantedStatus;
  return run;
}

// The fastest of a few runs, since the machine is shared.
ChildRun Best(const std::vector<std::string>& argv, int wantedStatus) {
  ChildRun best;
  for (int i = 0; i < 3; ++i) {
    const ChildRun run = RunChild(argv, wantedStatus);
    if (!run.ok) return run;
    if (!best.ok || run.seconds < best.seconds) best = run;
  }
  return best;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

void BM_Check16MiBAgainstSrecCat(benchmark::State& state) {
  char dirTemplate[] = "/tmp/qbx_check_bench_XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  const std::string big = dir + "/big.s37";
  const std::string small = dir + "/small.s37";
  std::string bigText = MakeS3File(16u << 20);
  const double fileMiB = static_cast<double>(bigText.size()) / (1 << 20);
  const bool written = WriteFile(big, bigText) && WriteFile(small, MakeS3File(16u << 10));
  // A forked child's peak counts the memory it shares with this process
  // until it execs: the text goes before any child starts.
  std::string().swap(bigText);
  if (!written) {
    state.SkipWithError("could not write the test files");
    return;
  }
  ChildRun check, srecCat, smallCheck;
  for (auto _ : state) {
    check = Best({QBXFLASH_PATH, "--check", big}, 0);
    srecCat = Best({"srec_cat", big, "-o", "/dev/null", "-binary"}, 0);
    smallCheck = Best({QBXFLASH_PATH, "--check", small}, 0);
    if (!check.ok || !smallCheck.ok) state.SkipWithError("qbxflash --check did not pass the files");
    if (!srecCat.ok) state.SkipWithError("srec_cat (Debian package srecord) did not read the file");
    state.SetIterationTime(check.seconds);
  }
  unlink(big.c_str());
  unlink(small.c_str());
  rmdir(dir.c_str());
  state.counters["file_MiB"] = fileMiB;
  state.counters["check_s"] = check.seconds;
  state.counters["srec_cat_s"] = srecCat.seconds;
  state.counters["time_ratio"] = srecCat.seconds > 0 ? check.seconds / srecCat.seconds : 0;
  state.counters["peak_KiB_16MiB"] = static_cast<double>(check.peakKiB);
  state.counters["peak_KiB_16KiB"] = static_cast<double>(smallCheck.peakKiB);
  state.counters["peak_growth_KiB"] = static_cast<double>(check.peakKiB - smallCheck.peakKiB);
  state.counters["srec_cat_peak_KiB"] = static_cast<double>(srecCat.peakKiB);
}

BENCHMARK(BM_Check16MiBAgainstSrecCat)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
