/*
 * Runs the simulator and qbxflash as child processes, drives them through pipes, a pseudo-terminal
 * or an output file, and measures what they cost. StartSim comes first, because the device name it
 * reads from the simulator is what qbxflash is started with. A Child is then watched with
 * WaitEnded, which leaves the exit status in place, and collected with Reap; its destructor ends
 * whatever is still running. A Meter is sampled before and after a stretch of work and the two
 * samples are subtracted.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "formats/record_encoder.h"
#include "platform/tick_clock.h"

namespace bench {

namespace {

int OpenPerfCounter(pid_t pid, uint32_t type, uint64_t config) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = type;
  attr.config = config;
  attr.inherit = 1;  // the threads it starts after the counter opens count too
  // The two -1 arguments mean whatever CPU the process runs on, and no counter group. A kernel
  // that refuses returns -1, which Meter takes as the sign to use /proc instead.
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

double ReadCounter(int fd) {
  uint64_t value = 0;
  if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return 0;
  return static_cast<double>(value);
}

// The tracepoint that fires on every system call's entry.
long SyscallTracepointId() {
  // The kernel assigns the id, so it is read at run time, from tracefs or from its older place
  // under debugfs. Where neither can be read the result is -1.
  for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                           "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
    std::ifstream in(path);
    long id = -1;
    if (in >> id) return id;
  }
  return -1;
}

// syscr + syscw of /proc/<pid>/io.
double ReadWriteCalls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  double value = 0, total = 0;
  while (in >> key >> value) {
    if (key == "syscr:" || key == "syscw:") total += value;
  }
  return total;
}

// utime + stime of /proc/<pid>/stat, for a kernel that will not count for us.
double StatCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may hold spaces or a ')' itself, so fields are
  // counted from the last ')'. In "12 (a b) S 1 ..." the text after it starts at "S", which is
  // field 3; utime is 14 and stime 15.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) {
      stime = std::atof(field.c_str());
      break;
    }
  }
  // Both fields are in clock ticks: at 100 a second, 250 ticks are 2.5 seconds.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

Bytes ImageBytes(int blocks) {
  // The fixed seed gives the same image on every run, so measurements of different runs compare
  // like with like.
  std::mt19937 generator(42);
  Bytes image(static_cast<size_t>(blocks) * 256);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(generator() & 0xFF);
  return image;
}

std::string ImageRecords(const Bytes& image) {
  std::string file;
  // Each record takes 32 bytes, so the image's size must be a multiple of 32, as ImageBytes'
  // 256-byte blocks are. An image of 64 bytes gives two S3 records, the second at kImageBase + 32,
  // and then the S7.
  for (size_t at = 0; at < image.size(); at += 32) {
    qbxflash::AppendRecord(file, '3', kImageBase + static_cast<uint32_t>(at), image.data() + at, 32);
  }
  qbxflash::AppendRecord(file, '7', 0, nullptr, 0);
  return file;
}

WorkDir::WorkDir() {
  char name[] = "/tmp/qbx_bench_XXXXXX";
  if (mkdtemp(name)) path = name;
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

void WorkDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream(path + "/" + name, std::ios::binary) << content;
}

// Asks with SIGTERM, allows two seconds, then forces the end with SIGKILL. The waitpid is needed
// even for a child that has ended, since WaitEnded leaves it uncollected; until then its pid
// cannot pass to another process. After Reap the pid is -1 and only the descriptor is left to
// close.
Child::~Child() {
  if (pid > 0) {
    if (!ended) kill(pid, SIGTERM);
    if (!WaitEnded(2000)) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (fd >= 0) close(fd);
}

// Checks at least once, so a timeout of 0 asks whether the child has ended without waiting.
bool Child::WaitEnded(int timeoutMs) {
  if (pid <= 0 || ended) return true;
  const double deadline = MonotonicSeconds() + timeoutMs / 1000.0;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be collected by Reap. With WNOHANG waitid also returns 0 when
    // nothing has ended, and si_pid, zeroed above, tells the two apart.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      ended = true;
      break;
    }
    const int left = static_cast<int>((deadline - MonotonicSeconds()) * 1000);
    if (left <= 0) break;
    pollfd ready{pidfd, POLLIN, 0};
    // The pidfd wakes the poll as soon as the child ends. Without one the poll is a plain sleep,
    // and the 50 ms limit sets how late the end is noticed.
    poll(&ready, pidfd >= 0 ? 1 : 0, std::min(left, 50));
  }
  if (pidfd >= 0) close(pidfd);
  return ended;
}

int Child::Reap(rusage* usage) {
  int status = 0;
  if (pid <= 0 || wait4(pid, &status, 0, usage) != pid) return -1;
  // Forgetting the pid keeps the destructor from signalling a process that has since been given
  // the same number.
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StartSim(Child& sim, const std::vector<std::string>& args, std::string& device) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv{QBXSIM_PATH, "--once"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers lead into argv's strings, so argv must not change after this. Both are built
  // before the fork, which leaves the child little to do before execv.
  pointers.reserve(argv.size() + 1);
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  sim.pid = fork();
  if (sim.pid == 0) {
    // The copy made by dup2 lacks close-on-exec, so descriptor 1 survives execv while the pipe's
    // original ends close.
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    // The unit and its line are hardware, whose timing owes nothing to a
    // busy scheduler: where the kernel allows it, qbxsim runs ahead of
    // every ordinary process, so what is measured is the host's delay.
    sched_param realTime{};
    realTime.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO, &realTime);
    execv(QBXSIM_PATH, pointers.data());
    _exit(127);
  }
  // While this process held the write end too, a simulator that died at once would not show as a
  // hang-up, and ReadUntil would wait its full 10 seconds.
  close(out[1]);
  sim.fd = out[0];
  std::string text;
  if (!ReadUntil(sim.fd, text, "\n", 10000)) return false;
  device = text.substr(0, text.find('\n'));
  return true;
}

bool StartFlash(Child& qbx, const std::string& dir, const std::string& device) {
  winsize size{25, 80, 0, 0};
  qbx.pid = forkpty(&qbx.fd, nullptr, nullptr, &size);
  if (qbx.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    const std::string com = "2=" + device;
    execl(QBXFLASH_PATH, QBXFLASH_PATH, "--com", com.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Drain reads until nothing is left, which on a blocking descriptor would hang once the terminal
  // is empty.
  if (qbx.pid > 0) fcntl(qbx.fd, F_SETFL, fcntl(qbx.fd, F_GETFL) | O_NONBLOCK);
  return qbx.pid > 0;
}

bool StartCommand(Child& qbx, const std::string& dir, const std::vector<std::string>& args,
                  const std::string& outPath) {
  std::vector<std::string> argv{QBXFLASH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  qbx.pid = fork();
  if (qbx.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDONLY);
    // Opened after chdir, so a relative outPath is taken from dir. Descriptors 1 and 2 share this
    // one open file, which keeps output and diagnostics in the order they were written.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (null < 0 || out < 0) _exit(127);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(QBXFLASH_PATH, pointers.data());
    _exit(127);
  }
  return qbx.pid > 0;
}

// Waits up to timeoutMs for the first bytes, then takes everything already there. The descriptor
// must be non-blocking, as StartFlash makes it.
void Drain(int fd, std::string& screen, int timeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, timeoutMs) <= 0) return;
  char buffer[16384];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) screen.append(buffer, static_cast<size_t>(got));
}

bool ReadUntil(int fd, std::string& screen, const std::string& needle, int timeoutMs, size_t* at) {
  const double deadline = MonotonicSeconds() + timeoutMs / 1000.0;
  const size_t from = at ? *at : 0;
  for (;;) {
    // Searching the gathered text again from the same place finds a needle split over two reads.
    // With at given, the next search starts behind the match: in "ab: cd: " the needle ": " moves
    // it from 0 to 4, then to 8.
    const size_t found = screen.find(needle, from);
    if (found != std::string::npos) {
      if (at) *at = found + needle.size();
      return true;
    }
    const int left = static_cast<int>((deadline - MonotonicSeconds()) * 1000);
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, left) <= 0) continue;
    // A hang-up with bytes still waiting also sets POLLIN, so those are read before giving up.
    if (ready.revents & (POLLHUP | POLLERR) && !(ready.revents & POLLIN)) return false;
    char buffer[16384];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) return false;
    screen.append(buffer, static_cast<size_t>(got));
  }
}

bool DrainUntilEnded(Child& qbx, std::string& screen, int timeoutMs) {
  const double deadline = MonotonicSeconds() + timeoutMs / 1000.0;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, qbx.pid, 0));
  // The terminal has to be emptied while waiting: a child whose output fills it would block in
  // write and not reach its end.
  while (!qbx.WaitEnded(0)) {
    const int left = static_cast<int>((deadline - MonotonicSeconds()) * 1000);
    if (left <= 0) break;
    pollfd ready[2] = {{qbx.fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (poll(ready, pidfd >= 0 ? 2 : 1, std::min(left, 50)) <= 0) continue;
    if (ready[0].revents & POLLIN) Drain(qbx.fd, screen, 0);
  }
  if (pidfd >= 0) close(pidfd);
  // Takes what the child wrote between the last poll and its end.
  Drain(qbx.fd, screen, 0);
  return qbx.ended;
}

bool SendKeys(int fd, const std::string& keys) {
  return write(fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

namespace {

// The start-up dialogue's steps, the first count of them: each prompt
// waited for, then its answer (none: only waited for).
bool AnswerSteps(Child& qbx, std::string& screen, int baudChoice, size_t count) {
  const std::pair<const char*, std::string> steps[] = {{"to quit.", "c"},
                                                       {"[default 2]:? ", "\r"},
                                                       {"[default 2]? ", std::to_string(baudChoice) + "\r"},
                                                       {"(similar to 305v12):", "\r"},
                                                       {"is open.", ""},
                                                       {"Turn ON", ""},
                                                       {"to quit.", ""}};
  // The position carries over from step to step, so prompts must come in the listed order and the
  // second "to quit." cannot match the first one's text.
  size_t at = 0;
  for (size_t step = 0; step < count && step < std::size(steps); ++step) {
    const auto& [prompt, keys] = steps[step];
    if (!ReadUntil(qbx.fd, screen, prompt, 10000, &at)) return false;
    if (!keys.empty() && !SendKeys(qbx.fd, keys)) return false;
  }
  // Drops the dialogue up to the last prompt, so later searches see what follows it. After a
  // failed step the screen is kept whole.
  screen.erase(0, at);
  return true;
}

}  // namespace

bool AnswerStartUp(Child& qbx, std::string& screen, int baudChoice) {
  return AnswerSteps(qbx, screen, baudChoice, SIZE_MAX);
}

bool AnswerUntilFirmwareOpen(Child& qbx, std::string& screen, int baudChoice) {
  // The fifth step is "is open.", so this returns before "Turn ON" has been waited for.
  return AnswerSteps(qbx, screen, baudChoice, 5);
}

Meter::Meter(pid_t watched, bool countAllSyscalls) : pid(watched) {
  const long tracepoint = countAllSyscalls ? SyscallTracepointId() : -1;
  if (tracepoint >= 0)
    syscallCounter = OpenPerfCounter(pid, PERF_TYPE_TRACEPOINT, static_cast<uint64_t>(tracepoint));
  cpuCounter = OpenPerfCounter(pid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
}

Meter::~Meter() {
  if (syscallCounter >= 0) close(syscallCounter);
  if (cpuCounter >= 0) close(cpuCounter);
}

Sample Meter::Now() const {
  Sample sample;
  sample.wallSeconds = MonotonicSeconds();
  // The task clock counts nanoseconds: 2,500,000,000 become 2.5 seconds.
  sample.cpuSeconds = cpuCounter >= 0 ? ReadCounter(cpuCounter) * 1e-9 : StatCpuSeconds(pid);
  sample.readWriteCalls = ReadWriteCalls(pid);
  // Without the tracepoint this holds read and write calls alone, so the two kinds of figure
  // should not be compared.
  sample.syscalls = syscallCounter >= 0 ? ReadCounter(syscallCounter) : sample.readWriteCalls;
  return sample;
}

Sample Difference(const Sample& later, const Sample& earlier) {
  return Sample{later.wallSeconds - earlier.wallSeconds, later.cpuSeconds - earlier.cpuSeconds,
                later.syscalls - earlier.syscalls, later.readWriteCalls - earlier.readWriteCalls};
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

uint64_t TickNow() { return static_cast<uint64_t>(MonotonicSeconds() * qbxflash::kTicksPerSecond); }

int MillisecondsToNextTick() {
  const double ticks = MonotonicSeconds() * qbxflash::kTicksPerSecond;
  // Rounded up, so a wait of this length does not end before the tick. At 20 ticks a second, 10.25
  // ticks leave 0.75 of 50 ms: 37.5, returned as 38. Exactly on a tick the answer is a whole tick.
  return static_cast<int>(std::ceil((std::floor(ticks) + 1.0 - ticks) / qbxflash::kTicksPerSecond * 1000.0));
}

void SleepUntilNextTick() {
  const double next = std::floor(MonotonicSeconds() * qbxflash::kTicksPerSecond) + 1.0;
  // The extra half millisecond keeps rounding from waking the caller just before the boundary,
  // still in the old tick.
  const double at = next / qbxflash::kTicksPerSecond + 0.0005;
  timespec wake{};
  wake.tv_sec = static_cast<time_t>(at);
  wake.tv_nsec = static_cast<long>((at - static_cast<double>(wake.tv_sec)) * 1e9);
  // The wake time is absolute, so a sleep cut short by a signal resumes towards the same moment.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // {5, 1, 3} gives 3 and {4, 1, 3, 2} gives 2.5, the mean of the middle two.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the seconds from start to end, or 0 for any failure, which a caller must not count as a
// measurement. On an early return the Child destructors end both processes.
double TimedCommand(const WorkDir& dir, const std::vector<std::string>& simArgs,
                    std::vector<std::string> args, const std::string& done, int timeoutMs) {
  Child sim, qbx;
  std::string device;
  if (!StartSim(sim, simArgs, device)) return 0;
  args.insert(args.end(), {"--port", device});
  const std::string outPath = dir.path + "/qbxflash.out";
  // Starting just after a tick gives each run the same phase, so the wait for a first tick does
  // not vary between runs.
  SleepUntilNextTick();
  const double start = MonotonicSeconds();
  if (!StartCommand(qbx, dir.path, args, outPath)) return 0;
  if (!qbx.WaitEnded(timeoutMs)) return 0;
  const double seconds = MonotonicSeconds() - start;
  const int status = qbx.Reap();
  const std::string output = FileText(outPath);
  // An exit status of 0 is not enough: the output must also hold the words that show the work was
  // done.
  if (status != 0 || output.find(done) == std::string::npos) {
    std::fprintf(stderr, "qbxflash %s ended with %d:\n%s", args[0].c_str(), status, output.c_str());
    return 0;
  }
  return seconds;
}

bool StartUnits(Units& units, int count, const WorkDir& dir, const std::vector<std::string>& args) {
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> own = args;
    // Each unit writes a file of its own, f0.s37, f1.s37 and so on, which keeps their results
    // apart.
    own.insert(own.end(), {"--flash-out", dir.path + "/f" + std::to_string(i) + ".s37"});
    units.sims.push_back(std::make_unique<Child>());
    units.devices.emplace_back();
    if (!StartSim(*units.sims.back(), own, units.devices.back())) return false;
  }
  return true;
}

Bytes FlashFrom(const std::string& records, uint32_t base) {
  Bytes data;
  size_t at = 0;
  while ((at = records.find("S3", at)) != std::string::npos) {
    const auto hex = [&](size_t offset, size_t digits) {
      return static_cast<uint32_t>(std::stoul(records.substr(at + offset, digits), nullptr, 16));
    };
    const uint32_t count = hex(2, 2);
    const uint32_t address = hex(4, 8);
    // Records must follow on from base without gap or overlap; otherwise the result is empty, as
    // it is when there are no records.
    if (address != base + data.size()) return {};
    // The count covers four address bytes, the data and a checksum byte. A count of 25 hex is 37,
    // so 32 data bytes start at offset 12, and the record is 4 + 74 = 78 characters long. Adding 5
    // to i, rather than subtracting it from count, avoids wrapping below zero.
    for (uint32_t i = 0; i + 5 < count; ++i) data.push_back(static_cast<uint8_t>(hex(12 + 2 * i, 2)));
    at += 4 + 2 * count;
  }
  return data;
}

bool UnitsEnded(Units& units) {
  for (const std::unique_ptr<Child>& sim : units.sims) {
    // Reap clears each pid, so this can succeed only once for the same units.
    if (!sim->WaitEnded(10000) || sim->Reap() != 0) return false;
  }
  return true;
}

long StatusKiB(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    // The name is given without its colon: for "VmRSS: 1234 kB", "VmRSS" gives 1234. A missing
    // name or an unreadable file gives 0.
    if (key == name + ":" && in >> value) return value;
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

ProbeRun LoadInChild(const std::string& path) {
  ProbeRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(out[1], 1);
    dup2(null, 2);
    execl(QBX_LOAD_IMAGE_PATH, QBX_LOAD_IMAGE_PATH, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  // Read to the end before wait4, since a child facing a full pipe could not finish. That end
  // comes only because the write end was closed above.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  const size_t peak = said.rfind("peak_kib ");
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && peak != std::string::npos;
  // The 9 skips "peak_kib " itself, so "peak_kib 5120" gives 5120.
  if (peak != std::string::npos) run.peakKiB = std::atol(said.c_str() + peak + 9);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

}  // namespace bench
