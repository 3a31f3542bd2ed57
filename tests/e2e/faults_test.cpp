// The ways a bench day goes wrong: the unit's port vanishes, the firmware
// or download file is no file at all, signals arrive, the console is closed
// or stuck. Each ends or reports, with the terminal restored and the port
// released.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using testing::HasSubstr;

// One S2 record of 16 bytes at 0x010000 and the S8 end: one block.
const char kOneBlock[] =
    "S214010000000102030405060708090A0B0C0D0E0FA1\r\n"
    "S804010000FA\r\n";

// CPU time (user and system) a process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// A process that waits uses next to no CPU; one that spins uses all it
// gets. Over a second of wall time, a fifth of it is far from either.
testing::AssertionResult NotSpinning(pid_t pid) {
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = CpuTicks(pid) - before;
  if (used * 5 < ticksPerSecond) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "used " << used << " of " << ticksPerSecond << " ticks in a second";
}

// Whether sig is in a process's signal mask of that name ("SigCgt": it
// catches it, "SigIgn": it ignores it).
bool InSignalMask(pid_t pid, const std::string& mask, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(mask + ":", 0) == 0)
      return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

bool Catches(pid_t pid, int sig) { return InSignalMask(pid, "SigCgt", sig); }

// Sends sig once the process has its handler for it, so the signal cannot
// meet the default action of a program still starting; nothing once it
// ended. A program that never catches it gets it all the same.
void SignalWhenCaught(e2e::Process& process, int sig) {
  for (int i = 0; i < e2e::kHangGuardMs / 10 && process.Running() && !Catches(process.pid, sig); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process.Signal(sig);
}

// What a pipe holds now, without waiting for more.
std::string ReadAvailable(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  return text;
}

// Peak resident memory of a running process, in KiB.
long PeakRssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Waits until the simulated unit's trace shows text.
testing::AssertionResult TraceShows(const e2e::Sim& sim, const std::string& text) {
  for (int i = 0; i < e2e::kHangGuardMs / 20; ++i) {
    if (sim.Trace().find(text) != std::string::npos) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::AssertionFailure() << "the trace never showed \"" << text << "\":\n" << sim.Trace();
}

// ---- the unit's port vanishes while a reply is awaited

struct DeadPortCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::string waiting;    // the console up to the wait
  std::string lastReply;  // the unit's last message before its silence
};
void PrintTo(const DeadPortCase& c, std::ostream* os) { *os << c.name; }

const DeadPortCase kDeadPortCases[] = {
    {"DuringProgramBlock", {"--silent-after", "0"}, "**-----**\nProgram block 10000 ", "  ; block data"},
    {"DuringReadBack",
     {"--verify-reply", "0=61 37"},
     "Program block 10000 - success.\nVerify block       ",
     "< 61 37"},
};

struct DeadPortTest : testing::TestWithParam<DeadPortCase> {};

TEST_P(DeadPortTest, ReportsTheReadErrorAndAborts) {
  const DeadPortCase& c = GetParam();
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", kOneBlock);
  const std::string port = dir.File("ttyQBX");
  std::vector<std::string> simArgs = c.simArgs;
  simArgs.insert(simArgs.end(), {"--link", port});
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, simArgs));
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + port}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor(c.waiting));
  ASSERT_TRUE(TraceShows(sim, c.lastReply));
  // A silent unit is waited for without limit, and without using the CPU.
  EXPECT_TRUE(NotSpinning(qbx.process.pid));
  EXPECT_EQ("", qbx.Rest());

  sim.process.Kill();  // the cable pulled: the port hangs up
  ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
  EXPECT_EQ(c.waiting + "Error # 24  reading from serial port.\nProgram aborted.\n",
            qbx.Transcript().substr(qbx.Transcript().rfind(c.waiting)));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_THAT(qbx.Stderr(), HasSubstr("COM2: (" + port + "): the device hung up"));

  // The port plugged in again serves the next program.
  e2e::Sim again;
  ASSERT_TRUE(again.Start(dir, {"--link", port}));
  e2e::Console next;
  ASSERT_TRUE(next.Start(dir, {"--com", "2=" + port}));
  ASSERT_TRUE(e2e::GoToUnitOn(next));
  next.Send("q");
  EXPECT_TRUE(next.WaitFor("Program aborted.\n"));
  EXPECT_EQ(0, next.WaitExit());
  EXPECT_EQ(0, again.WaitExit());
}

// Gone while nothing was read from it: the close is the first to find out.
TEST(DeadPortAtPromptTest, TheCloseReportsIt) {
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", kOneBlock);
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {}));
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  sim.process.Kill();
  qbx.Send("q");
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ("Error # 24  cleaning up serial port\nProgram aborted.\n", qbx.Rest());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_THAT(qbx.Stderr(), HasSubstr("closing COM2: (" + sim.device + "): "));
}

INSTANTIATE_TEST_SUITE_P(Waits, DeadPortTest, testing::ValuesIn(kDeadPortCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- files that are not regular files

struct OddFile {
  const char* name;
  void (*make)(const e2e::TempDir& dir, const std::string& name);
  const char* why;
};
void PrintTo(const OddFile& c, std::ostream* os) { *os << c.name; }

const OddFile kOddFiles[] = {
    {"Fifo", [](const e2e::TempDir& dir, const std::string& name) { mkfifo(dir.File(name).c_str(), 0644); },
     "Is a FIFO"},
    {"Directory",
     [](const e2e::TempDir& dir, const std::string& name) { mkdir(dir.File(name).c_str(), 0755); },
     "Is a directory"},
    {"DevZero",
     [](const e2e::TempDir& dir, const std::string& name) {
       if (symlink("/dev/zero", dir.File(name).c_str()) != 0) ADD_FAILURE() << "symlink";
     },
     "Is a character device"},
};

struct OddFileTest : testing::TestWithParam<OddFile> {
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;
};

TEST_P(OddFileTest, AsFirmwareFileIsNotFound) {
  GetParam().make(dir, "MAIN305.S19");
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(qbx.WaitFor("Press <C> to continue or <Q> to quit.\n"));
  qbx.Send("c" + e2e::kEnter + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("(similar to 305v12):"));
  qbx.Send(e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("\nFile not found\nHit any key to return to system\n"));
  EXPECT_EQ("", qbx.Rest());
  qbx.Send("x");
  EXPECT_EQ(1, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(std::string("qbxflash: MAIN305.S19: ") + GetParam().why + "\n", qbx.Stderr());
  EXPECT_EQ(0, sim.WaitExit()) << "the port was not given back";
}

TEST_P(OddFileTest, AsDownloadFileIsReportedAndTheTerminalGoesOn) {
  GetParam().make(dir, "odd.hex");
  dir.Write("MAIN305.S19", kOneBlock);
  ASSERT_TRUE(sim.Start(dir, {"--program-reply", "0=62 3A"}));
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  ASSERT_TRUE(e2e::GoToTerminal(qbx));
  qbx.Send(e2e::kF5);
  ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
  qbx.Send("odd.hex" + e2e::kEnter);
  const std::string report = std::string("odd.hex\nCannot open download file odd.hex: ") + GetParam().why +
                             "\n";
  ASSERT_TRUE(qbx.WaitFor(report));
  e2e::LeaveTerminalAndQuit(qbx, sim);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddFileTest, testing::ValuesIn(kOddFiles),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- a download with a line of 100 MB

TEST(LongLineTest, IsRefusedInBoundedMemoryAndTheDownloadGoesOn) {
  constexpr size_t kLineLength = 100u << 20;
  e2e::TempDir dir;
  {
    std::ofstream file(dir.File("long.hex"), std::ios::binary);
    const std::string piece(1 << 20, 'a');
    for (size_t i = 0; i < kLineLength / piece.size(); ++i) file << piece;
    file << "\nF1 A5\n";
  }
  dir.Write("MAIN305.S19", kOneBlock);
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--program-reply", "0=62 3A"}));
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  ASSERT_TRUE(e2e::GoToTerminal(qbx));
  const long rssBefore = PeakRssKib(qbx.process.pid);
  qbx.Send(e2e::kF5);
  ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
  qbx.Send("long.hex" + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("long.hex\nError on input string. Ignored.\nInput string = " +
                          std::string(40, 'A') + "... (104857600 characters)\n:\n91 12 \n"));
  // Holding the line would take 100 MB; the reader's buffers take well under 10.
  const long rssAfter = PeakRssKib(qbx.process.pid);
  EXPECT_LT(rssAfter - rssBefore, 10 * 1024)
      << "peak RSS " << rssBefore << " KiB before, " << rssAfter << " after";
  ASSERT_NO_FATAL_FAILURE(e2e::LeaveTerminalAndQuit(qbx, sim));
  const e2e::Bytes sent = sim.ReadWire().toUnit;
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ("F1 A5", e2e::Hex(e2e::Bytes(sent.end() - 2, sent.end())));
}

// ---- signals

struct SignalCase {
  const char* name;
  int signal;
  bool aborted;  // the aborted ending, exit status 0
  int status;    // otherwise: the status the signal gives, or -1 for any failure
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kSignalCases[] = {
    {"SIGUSR1", SIGUSR1, true, 0},
    {"SIGUSR2", SIGUSR2, true, 0},
    {"SIGALRM", SIGALRM, true, 0},
    {"SIGXCPU", SIGXCPU, true, 0},
    {"SIGRTMIN", SIGRTMIN, true, 0},
    {"SIGQUIT", SIGQUIT, false, 128 + SIGQUIT},
    {"SIGABRT", SIGABRT, false, 128 + SIGABRT},
    // A test build's sanitizer reports a SIGSEGV and exits with its own status.
    {"SIGSEGV", SIGSEGV, false, -1},
};

struct SignalTest : testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, RestoresTheTerminalAndReleasesThePort) {
  const SignalCase& c = GetParam();
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", kOneBlock);
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {}, false));  // serving on, so its pty can be looked at afterwards
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  const rlimit noCore{0, 0};
  ASSERT_EQ(0, prlimit(qbx.process.pid, RLIMIT_CORE, &noCore, nullptr));
  SignalWhenCaught(qbx.process, c.signal);
  const int status = qbx.WaitExit();
  if (c.aborted) {
    EXPECT_EQ(0, status);
    EXPECT_EQ("Program aborted.\n", qbx.Rest());
  } else {
    EXPECT_EQ("", qbx.Rest());
    if (c.status >= 0) {
      EXPECT_EQ(c.status, status);
    }
    EXPECT_NE(0, status);
  }
  EXPECT_TRUE(qbx.TerminalRestored());
  // The port is no longer exclusive: the next program may open it.
  const int port = open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  int exclusive = -1;
  EXPECT_EQ(0, ioctl(port, TIOCGEXCL, &exclusive));
  EXPECT_EQ(0, exclusive);
  close(port);
  EXPECT_EQ(0, sim.Stop());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::ValuesIn(kSignalCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Started with a signal ignored (nohup; a script's background job ignores
// SIGINT and SIGQUIT): it stays ignored and is never armed, so it neither
// ends the program nor leaves it running on a cooked console.
struct IgnoredSignalTest : testing::TestWithParam<SignalCase> {};

TEST_P(IgnoredSignalTest, StaysIgnored) {
  const SignalCase& c = GetParam();
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", kOneBlock);
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {}));
  e2e::Console qbx;
  const std::string ignoring = std::string("trap '' ") + (c.name + 3) + "; exec \"$0\" \"$@\"";
  ASSERT_TRUE(qbx.Start(dir, {"-c", ignoring, QBXFLASH_PATH, "--com", "2=" + sim.device}, "/bin/sh"));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  EXPECT_TRUE(InSignalMask(qbx.process.pid, "SigIgn", c.signal));
  EXPECT_FALSE(Catches(qbx.process.pid, c.signal));
  qbx.process.Signal(c.signal);
  qbx.Send("q");  // taken at once: the console is still raw
  ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
  EXPECT_EQ("", qbx.Rest());
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit());
}

// Not SIGSEGV, SIGBUS or SIGFPE: a test build's sanitizer arms them itself
// before the program starts, ignored or not.
const SignalCase kIgnoredCases[] = {
    {"SIGINT", SIGINT, true, 0},   {"SIGHUP", SIGHUP, true, 0},   {"SIGTERM", SIGTERM, true, 0},
    {"SIGQUIT", SIGQUIT, true, 0}, {"SIGABRT", SIGABRT, true, 0}, {"SIGILL", SIGILL, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest, testing::ValuesIn(kIgnoredCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The first child of a process, once it has one.
pid_t ChildOf(pid_t parent) {
  for (int i = 0; i < e2e::kHangGuardMs / 10; ++i) {
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    if (in >> child) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A job of a shell with job control, as at a prompt: kill -TSTP stops it,
// the shell notes the terminal as the stopped program left it, and fg
// continues it.
TEST(SuspendTest, StopGivesTheTerminalBackAndContinueTakesItAgainRedrawingNothing) {
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", kOneBlock);
  e2e::Console qbx;
  const std::string shell =
      "set -m; \"$0\" \"$@\"; stty -a > stopped.tmp; mv stopped.tmp stopped; fg > /dev/null";
  ASSERT_TRUE(qbx.Start(dir, {"-c", shell, QBXFLASH_PATH}, "/bin/sh"));
  ASSERT_TRUE(qbx.WaitFor("Turn OFF the QBX-305 unit.\n   --->  Press <C> to continue or <Q> to quit.\n"));
  const pid_t program = ChildOf(qbx.process.pid);
  ASSERT_GT(program, 0);
  for (int i = 0; i < e2e::kHangGuardMs / 10 && !Catches(program, SIGTSTP); ++i) qbx.Pump(10);
  ASSERT_EQ(0, kill(program, SIGTSTP));
  for (int i = 0; i < e2e::kHangGuardMs / 10 && dir.Read("stopped").empty(); ++i) qbx.Pump(10);
  const std::string stopped = dir.Read("stopped");
  EXPECT_THAT(stopped, HasSubstr(" icanon ")) << stopped;
  EXPECT_THAT(stopped, HasSubstr(" echo ")) << stopped;
  // fg follows: a key typed before raw mode is back would be echoed by the
  // terminal itself.
  for (int i = 0; i < e2e::kHangGuardMs / 10 && !qbx.InRawMode(); ++i) qbx.Pump(10);
  ASSERT_TRUE(qbx.InRawMode()) << "not raw again after fg";
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor("Enter the com port number [default 2]:? "));
  qbx.Send(e2e::kCtrlC);
  ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_THAT(qbx.Transcript(),
              testing::EndsWith(
                  "Turn OFF the QBX-305 unit.\n   --->  Press <C> to continue or <Q> to quit.\n\n"
                  "Communications setup.\nValid com ports are 1, 2, 3, and 4.\n"
                  "Enter the com port number [default 2]:? \nProgram aborted.\n"));
  EXPECT_TRUE(qbx.TerminalRestored());
}

// ---- standard descriptors closed or stuck

struct DescriptorCase {
  const char* name;
  bool closeInput;
  bool closeOutput;
  bool closeErrors;
};

// With standard input closed the operator's input has ended: the first
// prompt aborts, and a SIGTERM sent meanwhile changes nothing of that.
TEST(DescriptorTest, SigtermWithClosedDescriptorsEnds) {
  const DescriptorCase cases[] = {
      {"input", true, false, false},
      {"input and errors", true, false, true},
      {"all three", true, true, true},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    const int err = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    e2e::Process qbx;
    e2e::StartWithDescriptors(qbx, dir, {}, -1, c.closeOutput ? -1 : out[1], c.closeErrors ? -1 : err);
    close(out[1]);
    close(err);
    SignalWhenCaught(qbx, SIGTERM);
    const bool ended = qbx.Wait(e2e::kHangGuardMs);
    const std::string output = ReadAvailable(out[0]);
    close(out[0]);
    ASSERT_TRUE(ended);
    EXPECT_EQ(0, qbx.status);
    if (!c.closeOutput) {
      EXPECT_THAT(output, testing::EndsWith("Program aborted.\n"));
    }
    EXPECT_EQ("", dir.Read("stderr"));
  }
}

// Standard output a pipe that nobody reads: the program waits for it, but
// an ending signal ends the program all the same, its last lines lost.
TEST(DescriptorTest, SigtermWhileStandardOutputIsStuck) {
  e2e::TempDir dir;
  int in[2], out[2];
  ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC | O_NONBLOCK));
  const std::string filler(4096, 'x');
  while (write(out[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(out[1], F_SETFL, 0);  // a blocking standard output, as a shell gives it
  const int err = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  e2e::Process qbx;
  e2e::StartWithDescriptors(qbx, dir, {}, in[0], out[1], err);
  close(in[0]);
  close(err);
  EXPECT_FALSE(qbx.Wait(300)) << "ended before its output could leave";
  SignalWhenCaught(qbx, SIGTERM);
  EXPECT_TRUE(qbx.Wait(e2e::kHangGuardMs)) << "an ending signal did not end a program whose output is stuck";
  EXPECT_EQ(0, qbx.status);
  close(in[1]);
  close(out[0]);
  close(out[1]);
}

// Standard output and standard error one file, as `>log 2>&1` makes them:
// each line lands after the one before, none written over another.
TEST(DescriptorTest, OutputAndErrorsSharingOneFileKeepEveryLine) {
  const std::string ending =
      "  Baud rate selection: [default 2]? \n"
      "Error # 22  opening serial port.\n"
      "qbxflash: COM2: (/nonexistent): No such file or directory\n";
  for (const bool regularFile : {true, false}) {
    SCOPED_TRACE(regularFile ? "a regular file" : "a pipe");
    e2e::TempDir dir;
    int in[2], out[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    const int log = regularFile
                        ? open(dir.File("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                        : out[1];
    ASSERT_EQ(3, write(in[1], "c\r\r", 3));
    close(in[1]);
    e2e::Process qbx;
    e2e::StartWithDescriptors(qbx, dir, {"--com", "2=/nonexistent"}, in[0], log, log);
    close(in[0]);
    close(out[1]);
    if (regularFile) close(log);
    ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
    const std::string text = regularFile ? dir.Read("log") : ReadAvailable(out[0]);
    close(out[0]);
    EXPECT_THAT(text, testing::StartsWith("\n")) << text;
    EXPECT_THAT(text, testing::EndsWith(ending)) << text;
  }
}

// Without its signal pipe the program cannot be ended by a signal: it says
// so and ends before it touches the terminal.
TEST(DescriptorTest, NoRoomForTheSignalPipeEndsBeforeTheTerminalIsTouched) {
  e2e::TempDir dir;
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"-c", "ulimit -n 4 && exec " + std::string(QBXFLASH_PATH)}, "/bin/sh"));
  EXPECT_EQ(1, qbx.WaitExit());
  EXPECT_EQ("", qbx.Transcript());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_THAT(qbx.Stderr(), testing::StartsWith("qbxflash: cannot set up signal handling: pipe2: "));
}

// ---- qbxsim's output queue

// Feeds qbxsim count triggers on its standard input and waits until it has
// read them all.
testing::AssertionResult Trigger(const e2e::Sim& sim, int count) {
  const std::string lines(static_cast<size_t>(count), '\n');
  for (size_t fed = 0; fed < lines.size();) {
    const ssize_t put = write(sim.stdinFd, lines.data() + fed, lines.size() - fed);
    if (put <= 0) return testing::AssertionFailure() << "qbxsim takes no triggers";
    fed += static_cast<size_t>(put);
  }
  int unread = 1;
  for (int i = 0; i < e2e::kHangGuardMs / 10 && unread > 0; ++i) {
    if (ioctl(sim.stdinFd, FIONREAD, &unread) != 0) return testing::AssertionFailure() << "FIONREAD";
    if (unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (unread > 0) return testing::AssertionFailure() << unread << " trigger bytes left unread";
  return testing::AssertionSuccess();
}

// What the unit says with no client connected is lost, as on a line with
// nobody at the other end; a client that comes later gets none of it.
TEST(SimQueueTest, NothingIsQueuedWhileNoClientIsConnected) {
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--unsolicited", "01 02 03 04 05 06 07 08 09 0A"}, false));
  ASSERT_TRUE(Trigger(sim, 1000));
  const int client = open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0);
  ASSERT_EQ(1, write(client, "\x80", 1));
  ASSERT_TRUE(TraceShows(sim, "> 80"));
  char byte;
  EXPECT_EQ(-1, read(client, &byte, 1)) << "a byte said before the client came reached it";
  EXPECT_EQ(0, sim.Stop());
  close(client);
  EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: no client reads the unit's output; dropping it\n"));
  EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: dropped 10000 bytes that no client read\n"));
  EXPECT_EQ("", e2e::Hex(sim.ReadWire().toHost));
}

TEST(SimQueueTest, OutputNoClientReadsIsDroppedAndCounted) {
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--unsolicited", "01 02 03 04 05 06 07 08 09 0A"}, false));
  // A client that opens the port, says one byte, and reads nothing; once
  // qbxsim has traced the byte it counts the client as connected.
  const int client = open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0);
  ASSERT_EQ(1, write(client, "\x80", 1));
  ASSERT_TRUE(TraceShows(sim, "> 80"));
  constexpr int kTriggers = 100000;
  // Every trigger taken in: qbxsim acts on what it read before it stops.
  ASSERT_TRUE(Trigger(sim, kTriggers));
  EXPECT_EQ(0, sim.Stop());
  close(client);
  // What reached the pty and what was dropped add up to all that the unit
  // said, but for a reply cut short (neither traced as written nor counted
  // as dropped in full); most of it was dropped, since nobody read.
  const std::string trace = sim.Trace();
  EXPECT_THAT(trace, HasSubstr("qbxsim: no client reads the unit's output; dropping it\n"));
  long dropped = 0;
  for (size_t at = 0; (at = trace.find("qbxsim: dropped ", at)) != std::string::npos; ++at) {
    dropped += std::stol(trace.substr(at + 16));
  }
  const long said = 10L * kTriggers;
  const long written = static_cast<long>(sim.ReadWire().toHost.size());
  EXPECT_LE(dropped + written, said) << trace.substr(0, 2000);
  EXPECT_GT(dropped + written, said - 10) << trace.substr(0, 2000);
  EXPECT_GT(dropped, said / 2);
}

}  // namespace
