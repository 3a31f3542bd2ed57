#pragma once
// What the benchmarks share: a firmware image, qbxsim and qbxflash as child
// processes, and the cost of a child measured between two moments (wall
// time, CPU time, system calls).
#include <sys/types.h>

struct rusage;

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kImageBase = 0x00100000;

// blocks * 256 random bytes (the same for a given count) and the same bytes
// as an S-record file of S3 records, 32 bytes each, with an S7 end.
Bytes ImageBytes(int blocks);
std::string ImageRecords(const Bytes& image);

// A directory of its own, removed with what is in it.
struct WorkDir {
  std::string path;
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  void Write(const std::string& name, const std::string& content) const;
};

// A child process, killed and reaped when the object goes away.
struct Child {
  pid_t pid = -1;
  int fd = -1;         // qbxsim: its standard output; qbxflash: its console pty
  bool ended = false;  // ended and still unreaped (see WaitEnded)
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for the end without reaping, so /proc still shows its totals.
  bool WaitEnded(int timeoutMs);
  // Exit status, -1 when it ended otherwise; usage (when given) gets what
  // wait4 says the child used, ru_maxrss its peak resident size.
  int Reap(rusage* usage = nullptr);
};

// qbxsim --once with the extra args; device is the pty it serves. It runs
// at a real-time priority where the kernel allows (root).
bool StartSim(Child& sim, const std::vector<std::string>& args, std::string& device);

// qbxflash on a pty console of its own, in dir, COM2 mapped to device.
bool StartFlash(Child& qbx, const std::string& dir, const std::string& device);

// qbxflash as a script runs it: args follow the program's name (a command
// word, its operands and options), in dir, standard input /dev/null,
// standard output and error into outPath. No console: fd stays -1.
bool StartCommand(Child& qbx, const std::string& dir, const std::vector<std::string>& args,
                  const std::string& outPath);

// Reads the console into screen until needle appears after from; the
// position after it in *at. False on a timeout or an early end.
bool ReadUntil(int fd, std::string& screen, const std::string& needle, int timeoutMs, size_t* at = nullptr);
// Reads whatever the console has, waiting at most timeoutMs for the first of it.
void Drain(int fd, std::string& screen, int timeoutMs);
bool SendKeys(int fd, const std::string& keys);
// Keeps reading the console until the child ends (not reaped), at most timeoutMs.
bool DrainUntilEnded(Child& qbx, std::string& screen, int timeoutMs);

// The dialogue up to the "unit on" prompt: C, COM2, the rate choice (1..5)
// and the default firmware name MAIN305.
bool AnswerStartUp(Child& qbx, std::string& screen, int baudChoice);
// The same dialogue until "Firmware file ... is open.": the start-up check
// of the file follows at once.
bool AnswerUntilFirmwareOpen(Child& qbx, std::string& screen, int baudChoice);

// A child's totals at one moment: wall time, CPU time (user and system)
// and system calls. All system calls when the kernel lets perf count them
// (root, or perf_event_paranoid permitting); otherwise only the read and
// write calls of /proc/<pid>/io.
struct Sample {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double syscalls = 0;
  double readWriteCalls = 0;
};

struct Meter {
  pid_t pid = -1;
  int syscallCounter = -1;
  int cpuCounter = -1;
  // Counting every system call slows every system call of the machine a
  // little, so timed runs leave it off and read /proc/<pid>/io alone.
  Meter(pid_t watched, bool countAllSyscalls);
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  bool CountsAllSyscalls() const { return syscallCounter >= 0; }
  Sample Now() const;
};

Sample Difference(const Sample& later, const Sample& earlier);

double MonotonicSeconds();

// The PC timer's ticks on the clock qbxflash's handshake pauses count.
uint64_t TickNow();
int MillisecondsToNextTick();  // rounded up, as qbxflash's wait rounds it
// Sleeps until just after the next tick begins. Two runs started there see
// their tick pauses end at the same moments after their start, so neither
// gains a tick on the other by the luck of when it began.
void SleepUntilNextTick();
double Median(std::vector<double> values);

// A file's whole content, "" when it cannot be read.
std::string FileText(const std::string& path);

// qbxflash with args and "--port" a qbxsim started with simArgs, from a
// tick of the PC timer to its end: its wall time, or 0 (told on standard
// error) when it did not end with status 0 and done in its output.
double TimedCommand(const WorkDir& dir, const std::vector<std::string>& simArgs,
                    std::vector<std::string> args, const std::string& done, int timeoutMs);

// kB from a "Name:   1234 kB" line of /proc/<pid>/status; 0 when gone.
// VmHWM is a process's peak since its exec: ru_maxrss of a child counts the
// bench's own pages it held between its fork and its exec as well.
long StatusKiB(pid_t pid, const std::string& name);

// The image probe (bench/probe) on one file: whether it loaded a sound
// image, its own peak (VmHWM) and its CPU time.
struct ProbeRun {
  bool ok = false;
  long peakKiB = 0;
  double cpuSeconds = 0;
};
ProbeRun LoadInChild(const std::string& path);

// Units each served by a qbxsim --once of their own.
struct Units {
  std::vector<std::unique_ptr<Child>> sims;
  std::vector<std::string> devices;
};

// count qbxsim --once, each with args and its FLASH written to f<i>.s37 in dir.
bool StartUnits(Units& units, int count, const WorkDir& dir, const std::vector<std::string>& args);
// Every unit's qbxsim ended with status 0 (within 10 s each).
bool UnitsEnded(Units& units);

// The S3 records' data of a FLASH qbxsim wrote, as one run from base on;
// empty when the records leave a gap or start elsewhere.
Bytes FlashFrom(const std::string& records, uint32_t base);

}  // namespace bench
