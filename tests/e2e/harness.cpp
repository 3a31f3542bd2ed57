#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A write to a child that has already gone must fail, not kill the tests.
const bool kIgnoreSigpipe = [] {
  // An ignored signal stays ignored across exec, so BecomeChild has to put SIGPIPE back to its
  // default.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Clamped at 0 because poll takes a negative timeout as "wait forever": a deadline missed by 5 ms
// gives 0, not -5.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Takes the variable by reference and leaves -1 in it, so a second call does nothing and cannot
// close an unrelated descriptor that has since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SetCloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// O_TRUNC drops what an earlier run left under the same name. On failure the result is -1, which a
// ChildIo takes as "start with this descriptor closed".
int OpenOutputFile(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// A file that cannot be opened gives an empty string. While a child is still writing, the result
// is what the file holds at that moment.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Control characters shown as escapes, so a failure message shows what the
// terminal got and the test log stays readable.
std::string Visible(const std::string& text) {
  std::string shown;
  // Read as unsigned, byte 0xE9 prints as \xE9; a negative char would be widened to FFFFFFE9.
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

// The ChildVariable entries alive, in the order they were made.
std::vector<std::string>& ChildVariables() {
  static std::vector<std::string> variables;
  return variables;
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string item = *entry;
    if (item.rfind("TERM=", 0) == 0 || item.rfind("COLUMNS=", 0) == 0 || item.rfind("LINES=", 0) == 0 ||
        item.rfind("QBXFLASH_PORT=", 0) == 0 || item.rfind("QBXFLASH_BAUD=", 0) == 0)
      continue;
    env.push_back(item);
  }
  env.push_back("TERM=xterm");
  for (const std::string& variable : ChildVariables()) env.push_back(variable);
  return env;
}

// The null-terminated array execve wants. It points into the strings of items, which must outlive
// it and must not be changed or moved while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (auto& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child gets as descriptors 0, 1 and 2. The numbers are borrowed: the parent's copies
// stay open after Spawn, and the caller closes those it no longer needs.
struct ChildIo {
  int in = -1;
  int out = -1;
  int err = -1;
  int controllingTerminal = -1;  // -1: a session without a terminal
  std::string cwd;
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void BecomeChild(const ChildIo& io, char** argv, char** envp) {
  // Must come before TIOCSCTTY, since only a session leader without a terminal can take one as its
  // controlling terminal.
  setsid();
  if (io.controllingTerminal >= 0) ioctl(io.controllingTerminal, TIOCSCTTY, 0);
  // -1: the program starts with that descriptor closed.
  const int wanted[3] = {io.in, io.out, io.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (wanted[fd] >= 0) {
      // The copy dup2 makes has no close-on-exec flag, so it survives execve although the original
      // is marked.
      dup2(wanted[fd], fd);
    } else {
      close(fd);
    }
  }
  // Nothing else of the test run's (ctest's pipes, say) leaks into the program.
  close_range(3, ~0U, 0);
  // Statuses 126 and 127 follow the shell: 126 here for a directory that cannot be entered, 127
  // below for a program that cannot be executed. _exit keeps the forked copy from running the test
  // program's exit handlers or flushing its buffers a second time.
  if (chdir(io.cwd.c_str()) != 0) _exit(126);
  // execve resets caught signals but keeps ignored ones, so anything the test runner ignored would
  // otherwise stay ignored in the program.
  for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask survives execve too; a blocked SIGTERM would make the program look deaf to it.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  _exit(127);
}

void Spawn(Process& process, std::vector<std::string> argv, const ChildIo& io) {
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> argp = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = fork();
  if (pid == 0) BecomeChild(io, argp.data(), envp.data());
  // A Process may be started again once its last child has ended: this
  // child is running, and is killed and reaped with the object.
  process.pid = pid;
  process.status = -1;
  process.waitStatus = -1;
}

// Gives -1 where the kernel lacks the call; Wait then falls back to sleeping between checks.
int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Shell convention: death by SIGTERM (15) gives 143. A program that exits with 143 looks the same
// here, and only waitStatus tells them apart.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Accepts only tokens of exactly two hex digits, so "91 2E" gives two bytes while "9" and "0x91"
// fail. The check comes before stoul, which therefore cannot throw. Bytes read before a bad token
// stay in bytes; empty text succeeds and adds none.
bool ParseHexBytes(const std::string& text, Bytes& bytes) {
  std::istringstream tokens(text);
  std::string token;
  while (tokens >> token) {
    if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
        !std::isxdigit(static_cast<unsigned char>(token[1])))
      return false;
    bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  }
  return true;
}

// For "< 91 12  ; note" the body is "91 12  ; note"; the separator is found at 5, so the note
// starts at 9 and the body is cut to "91 12". A false result may leave message partly filled, and
// the caller has to discard it.
bool ParseTraceLine(const std::string& line, WireMessage& message) {
  if (line.size() < 2 || (line[0] != '>' && line[0] != '<') || line[1] != ' ') return false;
  message.toUnit = line[0] == '>';
  std::string body = line.substr(2);
  std::size_t noteAt = body.find("  ; ");
  if (noteAt != std::string::npos) {
    message.note = body.substr(noteAt + 4);
    body.resize(noteAt);
  }
  return ParseHexBytes(body, message.bytes);
}

// Cursor home followed by erase display. Only the two together count as a clear screen; either one
// alone passes through unchanged.
const std::string kClearScreen = "\x1b[H\x1b[2J";

// compare stops at the end of text, so a rest shorter than prefix is simply unequal. at must not
// exceed the size of text, or compare throws.
bool StartsWith(const std::string& text, std::size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The text from at on is the beginning of pattern, cut short.
bool CutShort(const std::string& text, std::size_t at, const std::string& pattern) {
  // With "\x1b[H\x1b" pending, 4 of the 7 bytes of kClearScreen are there and match, so the answer
  // is true. Callers keep at below the size; an empty rest would count as cut short.
  std::size_t left = text.size() - at;
  return left < pattern.size() && pattern.compare(0, left, text, at, left) == 0;
}

// Moves what is settled of pending into text, so a long run's transcript is
// normalised once, piece by piece, and never rescanned.
void NormalizeInto(std::string& text, std::string& pending) {
  std::size_t at = 0;
  while (at < pending.size()) {
    if (StartsWith(pending, at, "\r\n")) {
      text += '\n';
      at += 2;
    } else if (StartsWith(pending, at, kClearScreen)) {
      text += "<CLS>";
      at += kClearScreen.size();
    } else if (CutShort(pending, at, "\r\n") || CutShort(pending, at, kClearScreen)) {
      // The undecided tail waits for the next bytes. "ab\r" moves "ab" to text and keeps "\r"; a
      // following "\n" then makes one newline, while a following "x" lets both characters through
      // as they are.
      break;
    } else {
      text += pending[at++];
    }
  }
  pending.erase(0, at);
}

}  // namespace

std::string Hex(const Bytes& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

namespace {

// The address goes out most significant byte first and the length 256 as 01 00: address 0x00012345
// gives 57, the command, 00 01 23 45 01 00.
Bytes BlockCommand(uint8_t command, uint32_t address) {
  return {0x57,
          command,
          static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address),
          0x01,
          0x00};
}

}  // namespace

// The block is appended at whatever size it has, though the header always announces 256 bytes; a
// full block makes 264 bytes in all.
Bytes ProgramCommand(uint32_t address, const Bytes& block) {
  Bytes bytes = BlockCommand(0x3A, address);
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

Bytes VerifyCommand(uint32_t address) { return BlockCommand(0x37, address); }

// ---- TempDir

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this has to be a writable array. If it fails, path stays
  // empty and the destructor removes nothing.
  char name[] = "/tmp/qbx-e2e-XXXXXX";
  if (mkdtemp(name)) path = name;
}

TempDir::~TempDir() {
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string TempDir::File(const std::string& name) const { return path + "/" + name; }

void TempDir::Write(const std::string& name, const std::string& content) const {
  // The temporary stream is flushed and closed at the end of the statement, so a program started
  // afterwards finds the whole content.
  std::ofstream(File(name), std::ios::binary) << content;
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(File(name)); }

// ---- Process

ChildVariable::ChildVariable(const std::string& name, const std::string& value) : entry(name + "=" + value) {
  ChildVariables().push_back(entry);
}

ChildVariable::~ChildVariable() {
  std::vector<std::string>& variables = ChildVariables();
  for (auto at = variables.end(); at != variables.begin();) {
    if (*--at == entry) {
      variables.erase(at);
      break;
    }
  }
}

Process::~Process() { Kill(); }

// The first call after the child's end reaps it and records the status. Later calls stop at the
// first test, because a reaped pid may already belong to another process.
bool Process::Running() {
  if (pid <= 0 || status != -1) return false;
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return true;
  status = DecodeStatus(raw);
  waitStatus = raw;
  return false;
}

bool Process::Wait(int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A pidfd becomes readable when the child ends, so poll wakes at once instead of at the next
  // check. It is opened only while the child is unreaped, when its pid cannot have been reused.
  int pidfd = Running() ? PidFd(pid) : -1;
  while (Running()) {
    int left = MsLeft(deadline);
    if (left == 0) break;
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      poll(&ready, 1, left);
    } else {
      usleep(20000);
    }
  }
  CloseFd(pidfd);
  // Asks once more, so a child that ended just as the time ran out still counts as ended.
  return !Running();
}

// Does nothing for a child that has ended, so it can be called repeatedly and keeps an earlier
// status. The blocking waitpid can go without a deadline because SIGKILL cannot be caught or
// ignored.
void Process::Kill() {
  if (!Running()) return;
  kill(pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  status = DecodeStatus(raw);
  waitStatus = raw;
}

void Process::Signal(int signal) const {
  // Both tests matter: kill with pid -1 would signal every process the user may signal, and a
  // reaped pid may have been given to another one.
  if (pid > 0 && status == -1) kill(pid, signal);
}

// ---- trace

Wire ParseTrace(const std::string& trace) {
  Wire wire;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    // A new message for each line, since a line that fails to parse can leave bytes behind.
    WireMessage message;
    if (!ParseTraceLine(line, message)) {
      wire.other.push_back(line);
      continue;
    }
    // The streams ignore how the trace was cut into lines: "> F1" and "> A5" are two messages but
    // one toUnit of F1 A5.
    Bytes& stream = message.toUnit ? wire.toUnit : wire.toHost;
    stream.insert(stream.end(), message.bytes.begin(), message.bytes.end());
    wire.messages.push_back(message);
  }
  return wire;
}

Wire UnitWire(const std::string& trace, unsigned n) {
  const std::string removed = " removed", inserted = " inserted", unit = "  ; unit ";
  std::istringstream lines(trace);
  std::string line, part;
  unsigned current = 1;
  while (std::getline(lines, line)) {
    const bool marks = line.rfind(unit, 0) == 0;
    if (line == "  ; no unit in the slot" ||
        (marks && line.size() > removed.size() &&
         line.compare(line.size() - removed.size(), removed.size(), removed) == 0)) {
      current = 0;
    } else if (marks && line.size() > inserted.size() &&
               line.compare(line.size() - inserted.size(), inserted.size(), inserted) == 0) {
      current = static_cast<unsigned>(std::stoul(line.substr(unit.size())));
    } else if (current == n) {
      part += line + "\n";
    }
  }
  return ParseTrace(part);
}

// ---- Sim

namespace {

// qbxsim's next answer on its standard output, without its newline.
testing::AssertionResult ReadAnswer(Sim& sim, std::string& answer) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (sim.answers.find('\n') == std::string::npos) {
    pollfd ready{sim.stdoutFd, POLLIN, 0};
    if (poll(&ready, 1, MsLeft(deadline)) <= 0)
      return testing::AssertionFailure() << "qbxsim did not answer in time; its trace:\n" << sim.Trace();
    char chunk[256];
    const ssize_t got = read(sim.stdoutFd, chunk, sizeof chunk);
    if (got <= 0) return testing::AssertionFailure() << "qbxsim ended without an answer:\n" << sim.Trace();
    sim.answers.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = sim.answers.find('\n');
  answer = sim.answers.substr(0, end);
  sim.answers.erase(0, end + 1);
  return testing::AssertionSuccess();
}

// "unit 2 removed" for what = " removed".
testing::AssertionResult ChangeSlot(Sim& sim, const std::string& line, const std::string& what) {
  if (sim.stdinFd < 0 || write(sim.stdinFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return testing::AssertionFailure() << "qbxsim took no line";
  std::string answer;
  testing::AssertionResult answered = ReadAnswer(sim, answer);
  if (!answered) return answered;
  const bool done = answer.rfind("unit ", 0) == 0 && answer.size() > what.size() &&
                    answer.compare(answer.size() - what.size(), what.size(), what) == 0;
  if (done) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "qbxsim answered \"" << answer << "\"";
}

}  // namespace

testing::AssertionResult Sim::RemoveUnit() { return ChangeSlot(*this, "remove\n", " removed"); }

testing::AssertionResult Sim::InsertUnit(const std::vector<std::string>& faults) {
  std::string line = "insert";
  for (const std::string& fault : faults) {
    if (fault.find_first_of(" \t") != std::string::npos)
      return testing::AssertionFailure() << "a blank in \"" << fault << "\" would split it";
    line += " " + fault;
  }
  return ChangeSlot(*this, line + "\n", " inserted");
}

std::string Sim::UnitFlash(unsigned n) const {
  std::string path;
  for (std::size_t i = 0; i < eachPattern.size(); ++i) {
    if (eachPattern[i] == '%' && i + 1 < eachPattern.size()) {
      path += eachPattern[i + 1] == 'n' ? std::to_string(n) : std::string(1, eachPattern[i + 1]);
      ++i;
    } else {
      path += eachPattern[i];
    }
  }
  return ReadFile(path.empty() || path[0] == '/' ? path : dirPath + "/" + path);
}

Sim::~Sim() {
  // A graceful stop first, so qbxsim removes what it made.
  if (process.Running()) {
    process.Signal(SIGTERM);
    process.Wait(2000);
  }
  process.Kill();
  CloseFd(stdinFd);
  CloseFd(stdoutFd);
}

testing::AssertionResult Sim::Start(const TempDir& dir, const std::vector<std::string>& args, bool once) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe: " << strerror(errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return testing::AssertionFailure() << "pipe: " << strerror(errno);
  }
  tracePath = dir.File("qbxsim.trace");
  dirPath = dir.path;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--flash-out-each") eachPattern = args[i + 1];
  for (const std::string& arg : args)
    if (arg.rfind("--flash-out-each=", 0) == 0) eachPattern = arg.substr(arg.find('=') + 1);
  int err = OpenOutputFile(tracePath);
  std::vector<std::string> argv{QBXSIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--trace");
  if (once) argv.push_back("--once");
  Spawn(process, argv, ChildIo{in[0], out[1], err, -1, dir.path});
  close(in[0]);
  close(out[1]);
  CloseFd(err);
  stdinFd = in[1];
  stdoutFd = out[0];

  std::string line;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (line.find('\n') == std::string::npos) {
    pollfd ready{stdoutFd, POLLIN, 0};
    if (poll(&ready, 1, MsLeft(deadline)) <= 0)
      return testing::AssertionFailure() << "qbxsim did not name its device in time";
    char chunk[256];
    ssize_t got = read(stdoutFd, chunk, sizeof chunk);
    if (got <= 0) {
      process.Wait(kHangGuardMs);
      return testing::AssertionFailure()
             << "qbxsim ended with status " << process.status << " before naming its device:\n"
             << Trace();
    }
    line.append(chunk, static_cast<std::size_t>(got));
  }
  device = line.substr(0, line.find('\n'));
  answers = line.substr(line.find('\n') + 1);
  return testing::AssertionSuccess();
}

void Sim::Trigger() {
  // If the sim has ended, the write fails with EPIPE and is reported without stopping the test.
  // Without a pipe the call does nothing.
  if (stdinFd >= 0 && write(stdinFd, "\n", 1) != 1) ADD_FAILURE() << "qbxsim took no trigger";
}

// A sim that had to be killed gives 137, which is 128 + SIGKILL (9), besides the recorded failure.
int Sim::WaitExit() {
  if (!process.Wait(kHangGuardMs)) {
    ADD_FAILURE() << "qbxsim did not end; its trace:\n" << Trace();
    process.Kill();
  }
  return process.status;
}

int Sim::Stop() {
  // Has no effect on a sim that has already ended, whose own status is then returned.
  process.Signal(SIGTERM);
  return WaitExit();
}

std::string Sim::Trace() const { return ReadFile(tracePath); }

// ---- Console

std::string Normalize(const std::string& raw) {
  std::string text, pending = raw;
  NormalizeInto(text, pending);
  // No more bytes will come, so an unfinished tail is kept as it is: "ok\r" stays "ok\r".
  return text + pending;
}

Console::~Console() {
  process.Kill();
  CloseFd(master);
  CloseFd(slave);
}

testing::AssertionResult Console::Start(const TempDir& dir, const std::vector<std::string>& args,
                                        const std::string& program) {
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return testing::AssertionFailure() << "openpty: " << strerror(errno);
  SetCloexec(master);
  SetCloexec(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  tcgetattr(slave, &before);
  stderrPath = dir.File("qbxflash.stderr");
  int err = OpenOutputFile(stderrPath);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  Spawn(process, argv, ChildIo{slave, slave, err, controlling ? slave : -1, dir.path});
  CloseFd(err);
  if (process.pid <= 0) return testing::AssertionFailure() << "fork: " << strerror(errno);
  return testing::AssertionSuccess();
}

void Console::Send(const std::string& keys) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  std::size_t sent = 0;
  while (master >= 0 && sent < keys.size()) {
    ssize_t put = write(master, keys.data() + sent, keys.size() - sent);
    if (put > 0) {
      // The pty may take only part of the keys; the next round goes on from there.
      sent += static_cast<std::size_t>(put);
    } else if (errno == EAGAIN && MsLeft(deadline) > 0) {
      Pump(50);  // the program is not reading yet: keep its output moving
    } else {
      ADD_FAILURE() << "the console took no keys: " << strerror(errno);
      return;
    }
  }
}

// Waits only for the first bytes, then drains whatever is there, so it may return long before
// timeoutMs. Callers that need certain output have to loop.
void Console::Pump(int timeoutMs) {
  if (master < 0) return;
  pollfd ready{master, POLLIN, 0};
  if (poll(&ready, 1, timeoutMs) <= 0) return;
  char chunk[4096];
  ssize_t got;
  while ((got = read(master, chunk, sizeof chunk)) > 0)
    Append(std::string(chunk, static_cast<std::size_t>(got)));
}

// After each call text + pending equals Normalize(raw), however the output was split into chunks.
void Console::Append(const std::string& chunk) {
  raw += chunk;
  pending += chunk;
  NormalizeInto(text, pending);
}

std::string Console::Transcript() { return text + pending; }

std::string Console::Rest() {
  std::string all = Transcript();
  return mark < all.size() ? all.substr(mark) : std::string();
}

testing::AssertionResult Console::WaitFor(const std::string& wanted, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Asked before the last read on purpose: with the order reversed, output written between the
    // read and the exit would be missed and the wait would fail wrongly.
    bool ended = !process.Running();
    if (ended) Pump(0);  // what it wrote before the end is all there now
    std::size_t at = text.find(wanted, mark);
    if (at != std::string::npos) {
      // In "a? b? a? " a first wait for "a? " moves mark to 3, and a second one finds the next
      // match at 6 instead of the same one again.
      mark = at + wanted.size();
      return testing::AssertionSuccess();
    }
    if (ended || MsLeft(deadline) == 0) {
      return testing::AssertionFailure()
             << (ended ? "qbxflash ended (status " + std::to_string(process.status) + ")"
                       : std::string("qbxflash hangs"))
             << " without showing \"" << Visible(wanted) << "\" after position " << mark
             << "\n--- transcript ---\n"
             << Visible(Transcript()) << "\n--- stderr ---\n"
             << Stderr();
    }
    // Sliced into at most 100 ms, so that an exit without further output is noticed soon.
    Pump(std::min(MsLeft(deadline), 100));
  }
}

// Closing the last master makes the kernel hang up the terminal. Pump and Send do nothing from
// then on.
void Console::HangUp() { CloseFd(master); }

int Console::WaitExit() {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (process.Running() && MsLeft(deadline) > 0) Pump(std::min(MsLeft(deadline), 100));
  if (process.Running()) {
    ADD_FAILURE() << "qbxflash did not end\n--- transcript ---\n" << Visible(Transcript());
    process.Kill();
  }
  // Picks up what was written between the last read and the exit, so the transcript is complete.
  Pump(0);
  return process.status;
}

std::string Console::Stderr() const { return ReadFile(stderrPath); }

testing::AssertionResult Console::WaitForStderr(const std::string& wanted, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Standard error is a file, which poll cannot wait on, so it is read again in full after each
  // pump.
  while (Stderr().find(wanted) == std::string::npos) {
    if (MsLeft(deadline) <= 0)
      return testing::AssertionFailure() << "standard error never showed \"" << wanted << "\":\n" << Stderr();
    Pump(100);  // the console's output keeps moving meanwhile
  }
  return testing::AssertionSuccess();
}

// Terminal settings belong to the terminal, not to a descriptor, so the slave held here shows what
// the program has set. False as well when they cannot be read.
bool Console::InRawMode() const {
  termios now{};
  return tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
}

testing::AssertionResult Console::TerminalRestored() const {
  termios after{};
  if (tcgetattr(slave, &after) != 0)
    return testing::AssertionFailure() << "the console cannot be inspected: " << strerror(errno);
  std::ostringstream differences;
  // Compared field by field so that the message can name what changed.
  if (after.c_iflag != before.c_iflag) differences << " c_iflag";
  if (after.c_oflag != before.c_oflag) differences << " c_oflag";
  if (after.c_cflag != before.c_cflag) differences << " c_cflag";
  if (after.c_lflag != before.c_lflag) differences << " c_lflag";
  if (std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc) != 0) differences << " c_cc";
  if (differences.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal left changed:" << differences.str()
                                     << (after.c_lflag & ICANON ? "" : " (ICANON off)")
                                     << (after.c_lflag & ECHO ? "" : " (ECHO off)");
}

testing::AssertionResult GoToUnitOn(Console& qbx, const std::string& firmware) {
  // Each prompt is searched for after the previous one, so the order must be the program's own.
  // The questions need Enter, the continue/quit prompts a single key. The last answer is empty:
  // nothing is sent, and the caller decides at that prompt.
  const std::pair<const char*, std::string> steps[] = {
      {"Turn OFF the QBX-305 unit.\n   --->  Press <C> to continue or <Q> to quit.\n", "c"},
      {"Enter the com port number [default 2]:? ", kEnter},
      {"  Baud rate selection: [default 2]? ", kEnter},
      {"Enter the name of the Firmware file (similar to 305v12):", firmware + kEnter},
      {"Turn ON the QBX-305 unit.\n   --->  Press <C> to continue or <Q> to quit.\n", ""},
  };
  for (const auto& [prompt, answer] : steps) {
    testing::AssertionResult shown = qbx.WaitFor(prompt);
    if (!shown) return shown;
    qbx.Send(answer);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult GoToTerminal(Console& qbx, const std::string& failure) {
  qbx.Send("c");
  // Looked for before the prompt because it is printed first; once mark has passed the prompt, it
  // could no longer be found.
  if (!failure.empty()) {
    testing::AssertionResult shown = qbx.WaitFor(failure);
    if (!shown) return shown;
  }
  testing::AssertionResult prompted = qbx.WaitFor(kFailurePrompt);
  if (!prompted) return prompted;
  qbx.Send("t");
  return qbx.WaitFor(kTerminalHeader);
}

void LeaveTerminalAndQuit(Console& qbx, Sim& sim) {
  qbx.Send(kF10);
  // A failed ASSERT returns from this function only; the calling test runs on unless it checks for
  // a fatal failure.
  ASSERT_TRUE(qbx.WaitFor(kFailurePrompt));
  qbx.Send("q");
  ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit());
}

const Interruption kInterruptions[4] = {
    {"F1", [](Console& qbx) { qbx.Send(kF1); }, false},
    {"CtrlC", [](Console& qbx) { qbx.Send(kCtrlC); }, false},
    {"SIGTERM", [](Console& qbx) { qbx.process.Signal(SIGTERM); }, false},
    {"HangUp", [](Console& qbx) { qbx.HangUp(); }, true},
};

void StartWithDescriptors(Process& process, const TempDir& dir, const std::vector<std::string>& args, int in,
                          int out, int err) {
  std::vector<std::string> argv{QBXFLASH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // The caller still owns the three descriptors and has to close its copies, or the other end of a
  // pipe will not see the end.
  Spawn(process, argv, ChildIo{in, out, err, -1, dir.path});
}

// ---- scripted operator

namespace {

// Feeds the input while reading the output, so neither side can block the
// other whatever their sizes.
void ExchangeWithScript(int in, int out, const std::string& input, ScriptedRun& run) {
  // Takes over both descriptors and closes them on every path; the numbers the caller still holds
  // are stale afterwards.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
  std::size_t fed = 0;
  // With nothing to feed, the program sees the end of its input at once.
  if (input.empty()) CloseFd(in);
  while (out >= 0) {
    pollfd ready[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
    if (poll(ready, in >= 0 ? 2 : 1, MsLeft(deadline)) <= 0) {
      ADD_FAILURE() << "scripted qbxflash hangs; output so far:\n" << Visible(run.output);
      break;
    }
    if (in >= 0 && ready[1].revents) {
      // May take only a part: if 65536 of 100000 bytes fit, the next round sends the remaining
      // 34464. A program that has closed its input makes the write fail, and the rest is dropped.
      ssize_t put = write(in, input.data() + fed, input.size() - fed);
      fed += put > 0 ? static_cast<std::size_t>(put) : 0;
      if (put < 0 || fed == input.size()) CloseFd(in);  // the end of the operator
    }
    if (ready[0].revents) {
      char chunk[4096];
      ssize_t got = read(out, chunk, sizeof chunk);
      if (got <= 0) CloseFd(out);
      if (got > 0) run.output.append(chunk, static_cast<std::size_t>(got));
    }
  }
  CloseFd(in);
  CloseFd(out);
}

}  // namespace

ScriptedRun RunScripted(const TempDir& dir, const std::vector<std::string>& args, const std::string& input) {
  ScriptedRun run;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return run;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    close(in[0]);
    close(in[1]);
    return run;
  }
  // Affects only the writing end; the program's standard input, the other end of the pipe, still
  // blocks as usual.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::string errPath = dir.File("qbxflash.stderr");
  int err = OpenOutputFile(errPath);
  std::vector<std::string> argv{QBXFLASH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  Process process;
  Spawn(process, argv, ChildIo{in[0], out[1], err, -1, dir.path});
  close(in[0]);
  close(out[1]);
  CloseFd(err);
  // Must come before the wait: a program stuck on a full output pipe could never exit.
  ExchangeWithScript(in[1], out[0], input, run);
  if (!process.Wait(kHangGuardMs)) ADD_FAILURE() << "scripted qbxflash did not end";
  // Changes nothing after a normal end; after a hang it makes the status 137 and completes the
  // error file before it is read.
  process.Kill();
  run.status = process.status;
  run.errors = ReadFile(errPath);
  return run;
}

bool CatchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1U;
  }
  return false;
}

namespace {

void TakeLines(LiveRun& run, int timeoutMs) {
  pollfd fd{run.outFd, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  const ssize_t got = read(run.outFd, buffer, sizeof buffer);
  if (got <= 0) {
    CloseFd(run.outFd);
    return;
  }
  run.pending.append(buffer, static_cast<size_t>(got));
  for (size_t end; (end = run.pending.find('\n')) != std::string::npos;) {
    run.lines.push_back(run.pending.substr(0, end));
    run.pending.erase(0, end + 1);
  }
}

size_t LinesHolding(const LiveRun& run, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : run.lines) count += line.find(text) != std::string::npos;
  return count;
}

}  // namespace

LiveRun::~LiveRun() {
  CloseFd(outFd);
  process.Kill();
}

testing::AssertionResult StartLive(LiveRun& run, const TempDir& dir, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe: " << strerror(errno);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  run.errPath = dir.File("qbxflash.stderr");
  int err = OpenOutputFile(run.errPath);
  std::vector<std::string> argv{QBXFLASH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  Spawn(run.process, argv, ChildIo{in, out[1], err, -1, dir.path});
  CloseFd(out[1]);
  if (in >= 0) close(in);
  CloseFd(err);
  run.outFd = out[0];
  return testing::AssertionSuccess();
}

testing::AssertionResult AwaitLines(LiveRun& run, const std::string& text, size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (LinesHolding(run, text) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0 || run.outFd < 0) {
      std::string seen;
      for (const std::string& line : run.lines) seen += line + "\n";
      return testing::AssertionFailure()
             << count << " lines with \"" << text << "\" did not come; the lines:\n"
             << seen << run.pending << "\nits standard error:\n"
             << ReadFile(run.errPath);
    }
    TakeLines(run, static_cast<int>(left.count()));
  }
  return testing::AssertionSuccess();
}

ScriptedRun FinishLive(LiveRun& run, int timeoutMs) {
  ScriptedRun finished;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (run.outFd >= 0 && std::chrono::steady_clock::now() < deadline) TakeLines(run, 100);
  if (!run.process.Wait(timeoutMs)) ADD_FAILURE() << "qbxflash did not end";
  run.process.Kill();
  finished.status = run.process.status;
  for (const std::string& line : run.lines) finished.output += line + "\n";
  finished.output += run.pending;
  finished.errors = ReadFile(run.errPath);
  return finished;
}

}  // namespace e2e
