// A 256 KiB image programmed into qbxsim at 115200 bit/s, timed from the
// operator's "unit on" C to "Program terminated.". The run may take no longer
// than its bytes need on the line plus the start-up pauses; the counters
// report the measured time against that floor.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device/unit_handshake.h"
#include "platform/tick_clock.h"
#include "sim/srecord_line.h"

namespace {

constexpr long kBaud = 115200;
constexpr int kImageSize = 256 * 1024;
constexpr int kBlocks = kImageSize / 256;
constexpr int kStartUpTicks = kFlushPauseTicks + kResetPauseTicks + kModePauseTicks;
// Per block: 8 command bytes and 256 data bytes, 2 reply bytes; 8 verify
// command bytes, 2 reply bytes and 256 read back. The handshake: F1 A5,
// 91 12 92 04 xx, E1 96, 91 2E 92 04 xx. Ten bits a byte.
constexpr long kWireBytes = kBlocks * (264L + 2 + 8 + 2 + 256) + 2 + 5 + 2 + 5;

std::string MakeImage() {
  std::mt19937 generator(42);
  std::string file;
  for (uint32_t at = 0; at < kImageSize; at += 32) {
    qbxsim::Bytes data(32);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(generator() & 0xFF);
    file += qbxsim::SRecordLine('3', 0x00100000 + at, data);
  }
  return file + qbxsim::SRecordLine('7', 0, {});
}

// Reads from fd into text until it holds needle, at most timeoutMs.
bool ReadUntil(int fd, std::string& text, const std::string& needle, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.find(needle) == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, got);
  }
  return true;
}

struct Child {
  pid_t pid = -1;
  int fd = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
};

// qbxsim with its standard output on a pipe: the first line names its pty.
bool StartSim(Child& sim, std::string& device) {
  int out[2];
  if (pipe(out) != 0) return false;
  sim.pid = fork();
  if (sim.pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    execl(QBXSIM_PATH, QBXSIM_PATH, "--once", "--baud", std::to_string(kBaud).c_str(), (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  sim.fd = out[0];
  std::string text;
  if (!ReadUntil(sim.fd, text, "\n", 10000)) return false;
  device = text.substr(0, text.find('\n'));
  return true;
}

bool StartFlash(Child& qbx, const std::string& dir, const std::string& device) {
  qbx.pid = forkpty(&qbx.fd, nullptr, nullptr, nullptr);
  if (qbx.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    std::string com = "2=" + device;
    execl(QBXFLASH_PATH, QBXFLASH_PATH, "--com", com.c_str(), (char*)nullptr);
    _exit(127);
  }
  return qbx.pid > 0;
}

void BM_ProgrammingRun256KiB(benchmark::State& state) {
  char dirTemplate[] = "/tmp/qbx_bench_XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string firmware = dir + "/MAIN305.S19";
  {
    std::string image = MakeImage();
    FILE* f = std::fopen(firmware.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  const double floorSeconds = kWireBytes * 10.0 / kBaud + kStartUpTicks / kTicksPerSecond;
  double seconds = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark loop's own idiom
  for (auto _ : state) {
    Child sim, qbx;
    std::string device, screen;
    if (!StartSim(sim, device) || !StartFlash(qbx, dir, device)) {
      state.SkipWithError("could not start qbxsim or qbxflash");
      break;
    }
    // Unit off: C; port, rate 5 (115200), firmware: defaults; then unit on.
    const std::pair<const char*, const char*> steps[] = {
        {"to quit.", "c"}, {"[default 2]:? ", "\r"}, {"[default 2]? ", "5\r"},
        {"(similar to 305v12):", "\r"}, {"Turn ON", ""}, {"to quit.", ""}};
    bool ok = true;
    for (const auto& [prompt, keys] : steps) {
      ok = ok && ReadUntil(qbx.fd, screen, prompt, 10000);
      screen.erase(0, screen.find(prompt) + std::string(prompt).size());
      if (ok && *keys) ok = write(qbx.fd, keys, std::strlen(keys)) > 0;
    }
    auto start = std::chrono::steady_clock::now();
    ok = ok && write(qbx.fd, "c", 1) == 1 && ReadUntil(qbx.fd, screen, "Program terminated.", 600000);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!ok || screen.find("Error") != std::string::npos) {
      state.SkipWithError("the run did not end cleanly");
      break;
    }
  }
  std::remove(firmware.c_str());
  rmdir(dir.c_str());
  state.counters["seconds"] = seconds;
  state.counters["floor_seconds"] = floorSeconds;
  state.counters["ratio"] = seconds / floorSeconds;
  state.counters["blocks"] = kBlocks;
}

BENCHMARK(BM_ProgrammingRun256KiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
