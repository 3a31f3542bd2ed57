#pragma once
// End-to-end harness: runs the real qbxflash the way an operator does, on a
// pseudo-terminal console of its own, talking to qbxsim on a second one.
//
//   e2e::TempDir dir;                         // qbxflash's working directory
//   dir.Write("MAIN305.S19", "S00600004844521B\n");
//   e2e::Sim sim;                             // always --trace; --once by default
//   ASSERT_TRUE(sim.Start(dir, {"--reset-reply", "91 2E 92 04 7F"}));
//   e2e::Console qbx;                         // qbxflash on a new pty
//   ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
//   ASSERT_TRUE(qbx.WaitFor("to quit.\n"));   // searches on from the last match
//   qbx.Send(e2e::kEnter);                    // keys are raw bytes to the pty
//   ...
//   EXPECT_EQ(0, qbx.WaitExit());             // kills it and fails on a hang
//   EXPECT_TRUE(qbx.TerminalRestored());
//   EXPECT_EQ(0, sim.WaitExit());             // --once: ends when the port closes
//   EXPECT_EQ("F1 A5", e2e::Hex(sim.ReadWire().toUnit));
//
// The transcript has "\r\n" turned into "\n" and every clear-screen sequence
// replaced by "<CLS>". Every wait is bounded by kHangGuardMs; children still
// running when their object goes away are killed and reaped.
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

constexpr int kHangGuardMs = 20000;

// Keys as a terminal of TERM=xterm sends them.
inline const std::string kEnter = "\r";
inline const std::string kBackspace = "\x7f";
inline const std::string kCtrlC = "\x03";
inline const std::string kF1 = "\x1bOP";
inline const std::string kF2 = "\x1bOQ";
inline const std::string kF5 = "\x1b[15~";
inline const std::string kF10 = "\x1b[21~";
inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kRight = "\x1b[C";
inline const std::string kLeft = "\x1b[D";

using Bytes = std::vector<uint8_t>;

// "F1 A5 E1 96": the readable form wire checks compare against.
std::string Hex(const Bytes& bytes);

// What qbxflash sends: the reset and program-mode handshake, and the block
// commands (header, command, the address most significant byte first, the
// length 256).
inline const Bytes kHandshake{0xF1, 0xA5, 0xE1, 0x96};
Bytes ProgramCommand(uint32_t address, const Bytes& block);  // with the block's bytes
Bytes VerifyCommand(uint32_t address);

// A working directory of its own per test, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const;
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;  // "" when missing
};

// NAME=VALUE in the environment of every qbxflash and qbxsim started while
// it lives. The test run's own QBXFLASH_PORT and QBXFLASH_BAUD never reach
// them: a developer's defaults would change what the tests see.
struct ChildVariable {
  ChildVariable(const std::string& name, const std::string& value);
  ~ChildVariable();
  ChildVariable(const ChildVariable&) = delete;
  ChildVariable& operator=(const ChildVariable&) = delete;
  std::string entry;
};

// A child process; killed and reaped when the object goes away.
struct Process {
  pid_t pid = -1;
  int status = -1;      // once ended: the exit code, or 128 + the signal number
  int waitStatus = -1;  // as waitpid gave it: tells an exit from a death by a signal
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Running();            // reaps it when it has ended
  bool Wait(int timeoutMs);  // true once ended
  void Kill();
  void Signal(int signal) const;
};

// One line of qbxsim's trace: "> F1 A5" or "< 91 12  ; note".
struct WireMessage {
  bool toUnit = false;
  Bytes bytes;
  std::string note;
};

struct Wire {
  std::vector<WireMessage> messages;  // in the order of the trace
  Bytes toUnit;                       // everything qbxflash sent
  Bytes toHost;                       // everything the unit sent
  std::vector<std::string> other;     // "qbxsim: ..." and anything unparsed
};

Wire ParseTrace(const std::string& trace);

// The part of the trace while unit n was in qbxsim's slot (1 is the first,
// there from the start unless --empty), split at "  ; unit N removed" and
// "  ; unit N inserted".
Wire UnitWire(const std::string& trace, unsigned n);

// qbxsim serving on a pty of its own, tracing to a file in the temp dir.
struct Sim {
  Process process;
  std::string device;     // the pty qbxflash is to open
  std::string tracePath;  // its standard error
  int stdinFd = -1;       // kept open: a line on it triggers unsolicited bytes
  int stdoutFd = -1;
  std::string answers;      // read from its standard output, not yet a whole line
  std::string dirPath;      // its working directory
  std::string eachPattern;  // its --flash-out-each, when given
  Sim() = default;
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  testing::AssertionResult Start(const TempDir& dir, const std::vector<std::string>& args, bool once = true);
  void Trigger();  // one line on its standard input
  // "remove" and "insert" on its standard input; succeed once qbxsim has
  // answered that the unit is out (its FLASH file written) or in, fail
  // with its answer when it did not. faults are the new unit's own fault
  // options, each one argument without blanks ("--extra-after-reset=13,00").
  testing::AssertionResult RemoveUnit();
  testing::AssertionResult InsertUnit(const std::vector<std::string>& faults = {});
  // Unit n's --flash-out-each file ("" when missing): for the unit still in
  // the slot, only once qbxsim has ended.
  std::string UnitFlash(unsigned n) const;
  Wire ReadUnitWire(unsigned n) const { return UnitWire(Trace(), n); }
  int WaitExit();  // exit status; kills it and fails on a hang
  int Stop();      // SIGTERM, then WaitExit
  std::string Trace() const;
  Wire ReadWire() const { return ParseTrace(Trace()); }
};

// qbxflash with a new pty as its console: standard input and output on the
// pty, standard error in a file, so the console transcript stays exactly
// what the operator sees.
struct Console {
  Process process;
  int master = -1;
  int slave = -1;  // held open, so the terminal can be inspected after the exit
  termios before{};
  std::string raw;       // every byte read from the pty
  std::string text;      // raw, normalised as far as it can be yet
  std::string pending;   // a tail of raw that may still become "\n" or "<CLS>"
  std::size_t mark = 0;  // WaitFor searches the transcript from here
  std::string stderrPath;
  // false: the pty is its standard input and output only, not the
  // terminal of its session, so a hang-up sends it no SIGHUP.
  bool controlling = true;
  Console() = default;
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  testing::AssertionResult Start(const TempDir& dir, const std::vector<std::string>& args,
                                 const std::string& program = QBXFLASH_PATH);
  void Send(const std::string& keys);
  // Waits until the transcript shows wanted at or after mark, then moves
  // mark past it. Fails, with the transcript so far, on a hang or an early
  // exit.
  testing::AssertionResult WaitFor(const std::string& wanted, int timeoutMs = kHangGuardMs);
  std::string Transcript();  // everything so far, normalised
  std::string Rest();        // the transcript from mark on
  void HangUp();             // closes the master: the console goes away
  int WaitExit();            // exit status; kills it and fails on a hang
  std::string Stderr() const;
  // Waits until standard error holds wanted, reading the console meanwhile.
  testing::AssertionResult WaitForStderr(const std::string& wanted, int timeoutMs = kHangGuardMs);
  testing::AssertionResult TerminalRestored() const;
  bool InRawMode() const;  // the console's line editing is off

  void Pump(int timeoutMs);  // reads what the pty has, waiting at most timeoutMs
  void Append(const std::string& chunk);
};

// The operator's way through the start-up questions with the default
// answers (firmware: the answer typed at its prompt), up to the
// "Turn ON" continue/quit prompt.
testing::AssertionResult GoToUnitOn(Console& qbx, const std::string& firmware = "");

// The prompt after a failed block command, and the hex terminal's header
// on COM2: at 19200 baud.
inline const std::string kFailurePrompt =
    "Press <C> to continue.\n"
    "Press <T> to abort to the terminal.\n"
    "Press <Q> to abort this program.\n";
inline const std::string kTerminalHeader =
    "\n"
    " A Hex Terminal for COM2: at 19200 baud.\n"
    " Press:  <F2>  Clear Screen.\n"
    "         <F5>  Download File.\n"
    "         <F10> Exit.\n"
    "\n";

// From the "Turn ON" prompt, with a unit that fails the first block: C,
// the failure text (when given) and prompt, T, the terminal's header.
testing::AssertionResult GoToTerminal(Console& qbx, const std::string& failure = "");
// F10 back to the failure prompt and Q: the aborted ending with status 0,
// the terminal given back, and qbxsim ended cleanly.
void LeaveTerminalAndQuit(Console& qbx, Sim& sim);

// The ways out that come from outside the dialogue: F1, Ctrl-C, SIGTERM
// and the console going away. After a hang-up nothing more can be read
// from the console and its settings cannot be inspected.
struct Interruption {
  const char* name;
  void (*act)(Console& qbx);
  bool hangsUp;
};
extern const Interruption kInterruptions[4];
inline void PrintTo(const Interruption& way, std::ostream* os) { *os << way.name; }

// qbxflash with the given descriptors as standard input, output and error,
// in a session without a terminal; -1 starts it with that one closed.
void StartWithDescriptors(Process& process, const TempDir& dir, const std::vector<std::string>& args, int in,
                          int out, int err);

// The transcript's normal form, for a raw capture.
std::string Normalize(const std::string& raw);

// qbxflash with standard input and output on pipes: a scripted operator.
// The input is written at once and then closed.
struct ScriptedRun {
  int status = -1;
  std::string output;
  std::string errors;
};
ScriptedRun RunScripted(const TempDir& dir, const std::vector<std::string>& args, const std::string& input);

// qbxflash as a script runs it (standard input /dev/null), left running
// while the test acts: its standard output read line by line as it comes.
struct LiveRun {
  Process process;
  int outFd = -1;
  std::string pending;             // read, not yet a whole line
  std::vector<std::string> lines;  // the whole lines so far
  std::string errPath;
  LiveRun() = default;
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
};
testing::AssertionResult StartLive(LiveRun& run, const TempDir& dir, const std::vector<std::string>& args);
// Until count of the lines so far hold text, or timeoutMs pass (a failure
// with the lines then).
testing::AssertionResult AwaitLines(LiveRun& run, const std::string& text, size_t count, int timeoutMs);
// Until it ends: its status, all of its output and its standard error.
ScriptedRun FinishLive(LiveRun& run, int timeoutMs);

// True once the process has its own handler for sig (its /proc status).
bool CatchesSignal(pid_t pid, int sig);

}  // namespace e2e
