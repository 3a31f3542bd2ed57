#include "sim/serve_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "sim/line_pacing.h"
#include "sim/misheard_bytes.h"
#include "sim/trace_line.h"

namespace qbxsim {

namespace {

// While nobody has the slave open the master reports POLLHUP without pause, so
// in that state it is only looked at this often (an inotify watch on the slave
// wakes the loop at once when a client opens it).
constexpr Nanos kHangupRecheck = 100'000'000;

// A paced reply is handed to the pty in slices this long rather than byte by
// byte, which keeps a busy line to about a thousand wake-ups a second; the last
// byte of each message still goes at its exact time, so the host sees every
// answer complete when the line would have delivered it.
constexpr Nanos kOutputSlice = 1'000'000;

// What the unit says while no client takes it is lost, as on a line with
// nobody at the other end: the queue holds at most this much, and nothing
// is queued while no client is connected.
constexpr std::size_t kOutputQueueLimit = 64 * 1024;

// A line on standard input longer than this is no word qbxsim knows; the
// rest of it is not kept.
constexpr std::size_t kStdinLineLimit = 256;

struct PendingChunk {
  ReplyChunk chunk;
  Nanos start;
  std::size_t written = 0;
};

struct Serving {
  Serving(const SimConfig& c, PtyPort& p, UnitSlot& u, int signals)
      : config(c), port(p), slot(u), line(MakeLinePacing(c.baud)), signalFd(signals) {}

  const SimConfig& config;
  PtyPort& port;
  UnitSlot& slot;
  LinePacing line;
  std::deque<PendingChunk> output;
  std::size_t queuedBytes = 0;     // not yet written, over all of output
  std::uint64_t droppedBytes = 0;  // since dropping last began
  bool clientSeen = false;
  bool hungUp = true;
  Nanos hangupRecheckAt = 0;
  bool waitingWritable = false;
  int signalFd = -1;
  int stdinFd = -1;
  std::string stdinLine;  // read so far, up to its newline
  std::optional<Nanos> nextTimer;
  Nanos powerOnAt = 0;  // bytes that arrive earlier find the unit off
  long clientRate = 0;  // the rate the client last set on its end, 0 for none
  long toldRate = 0;    // the other rate standard error was last told of
  bool stop = false;
  bool unitFileLost = false;  // a unit taken out left no FLASH file
};

Nanos NowNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void WriteStderr(const std::string& text) { WriteAll(STDERR_FILENO, text); }

// The answer to a line on standard input, once it has been acted on, so
// whoever sent it knows when the slot is as asked.
void Acknowledge(const std::string& text) { WriteAll(STDOUT_FILENO, text + "\n"); }

void Trace(const Serving& s, const std::string& line) {
  if (s.config.trace) WriteStderr(line);
}

void DropChunk(Serving& s, const ReplyChunk& chunk) {
  if (s.droppedBytes == 0) Trace(s, "qbxsim: no client reads the unit's output; dropping it\n");
  s.droppedBytes += chunk.bytes.size();
}

void EndDropping(Serving& s) {
  if (s.droppedBytes == 0) return;
  Trace(s, "qbxsim: dropped " + std::to_string(s.droppedBytes) + " bytes that no client read\n");
  s.droppedBytes = 0;
}

// What is still queued will never reach a client.
void DropQueue(Serving& s) {
  s.droppedBytes += s.queuedBytes;
  EndDropping(s);
  s.output.clear();
  s.queuedBytes = 0;
}

// A client whose end of the line is set to another rate than --baud gets
// what a real line would give it: garbage both ways. Told on standard error
// with or without --trace, since it is why the unit then makes no sense.
bool RatesDiffer(const Serving& s) { return s.clientRate != 0 && s.clientRate != s.config.baud; }

void LookAtClientRate(Serving& s) {
  if (s.config.baud == 0) return;
  s.clientRate = PtyClientRate(s.port);
  const long other = RatesDiffer(s) ? s.clientRate : 0;
  if (other == s.toldRate) return;
  const std::string unit = std::to_string(s.config.baud);
  if (other != 0) {
    WriteStderr("qbxsim: the client's end of the line is set to " + std::to_string(other) +
                " bit/s, the unit's to " + unit + ": bytes both ways are garbled\n");
  } else {
    WriteStderr("qbxsim: the client's end of the line is at " + unit + " bit/s again, as the unit's\n");
  }
  s.toldRate = other;
}

// What the client hears of a reply sent at the unit's rate; nothing at all
// when every frame was too short to start one.
bool MishearReply(Serving& s, ReplyChunk& chunk) {
  const Bytes sent = chunk.bytes;
  chunk.bytes = MisheardBytes(sent, s.config.baud, s.clientRate);
  const std::string what = "the unit sent " + FormatHex(sent) + " at " + std::to_string(s.config.baud) +
                           " bit/s";
  if (chunk.bytes.empty()) {
    Trace(s, "qbxsim: " + what + ", heard as nothing at " + std::to_string(s.clientRate) + "\n");
    return false;
  }
  chunk.note = (chunk.note.empty() ? "" : chunk.note + "; ") + what;
  return true;
}

// Replies leave no earlier than the byte that caused them arrived, so late
// wake-ups of qbxsim do not stretch the modelled line time.
void Deliver(Serving& s, UnitOutput& out, Nanos producedAt, bool clientNeeded = false) {
  for (const auto& line : out.hostLines) Trace(s, line);
  for (auto& chunk : out.replies) {
    if (RatesDiffer(s) && !MishearReply(s, chunk)) continue;
    if ((clientNeeded && s.hungUp) || s.queuedBytes + chunk.bytes.size() > kOutputQueueLimit) {
      DropChunk(s, chunk);
      continue;
    }
    EndDropping(s);
    const Nanos start = PaceDeparture(s.line, producedAt, chunk.bytes.size());
    s.queuedBytes += chunk.bytes.size();
    s.output.push_back({std::move(chunk), start});
  }
  out = {};
}

// Being on is a matter of time, which only the loop keeps: the unit itself
// has no clock, so the loop decides whether a byte reaches it at all.
bool UnitIsOn(const Serving& s, Nanos at) { return at >= s.powerOnAt; }

// A unit that is off takes nothing from the line: the bytes are lost, its
// parser keeps the state it had, and only the trace shows them.
void TraceUnheard(const Serving& s, const Bytes& bytes, const char* why = "unit off, dropped") {
  if (!bytes.empty()) Trace(s, TraceLine(Direction::ToUnit, bytes, why));
}

// Host bytes go to the unit as soon as they are read, each stamped with the
// time it would have arrived over the line; its answer is scheduled from that
// time, so the pacing holds without a wake-up per incoming byte.
void FeedHostBytes(Serving& s, const std::uint8_t* bytes, std::size_t size, Nanos readAt) {
  LookAtClientRate(s);
  Bytes misheard;
  if (RatesDiffer(s)) {
    misheard = MisheardBytes(Bytes(bytes, bytes + size), s.clientRate, s.config.baud);
    Trace(s, "qbxsim: the client sent " + FormatHex(bytes, size) + " at " + std::to_string(s.clientRate) +
                 " bit/s, heard as " + (misheard.empty() ? "nothing" : FormatHex(misheard)) + "\n");
    bytes = misheard.data();
    size = misheard.size();
  }
  if (!s.slot.present) {
    TraceUnheard(s, Bytes(bytes, bytes + size), "no unit, dropped");
    return;
  }
  UnitOutput out;
  Bytes unheard;
  for (std::size_t i = 0; i < size; ++i) {
    const Nanos arrival = PaceArrival(s.line, readAt);
    if (!UnitIsOn(s, arrival)) {
      unheard.push_back(bytes[i]);
      continue;
    }
    TraceUnheard(s, unheard);
    unheard.clear();
    UnitFeed(s.slot.unit, bytes[i], out);
    Deliver(s, out, arrival);
  }
  TraceUnheard(s, unheard);
}

// Gathers every byte whose time has come into one write, so a chunk (or one
// trigger's unsolicited lists) reaches the host together when the line is unpaced.
std::string DueBytes(const Serving& s, Nanos now) {
  std::string buffer;
  for (const auto& pending : s.output) {
    const std::size_t size = pending.chunk.bytes.size();
    const std::size_t due = BytesDeparted(s.line, pending.start, size, now);
    const auto first = pending.chunk.bytes.begin();
    if (due > pending.written)
      buffer.append(first + static_cast<std::ptrdiff_t>(pending.written),
                    first + static_cast<std::ptrdiff_t>(due));
    if (due < size) break;
  }
  return buffer;
}

void AccountWritten(Serving& s, std::size_t written) {
  while (written > 0 && !s.output.empty()) {
    auto& front = s.output.front();
    const std::size_t take = std::min(written, front.chunk.bytes.size() - front.written);
    front.written += take;
    written -= take;
    s.queuedBytes -= take;
    if (front.written < front.chunk.bytes.size()) break;
    Trace(s, TraceLine(Direction::ToHost, front.chunk.bytes, front.chunk.note));
    s.output.pop_front();
  }
}

void WriteOutput(Serving& s, Nanos now) {
  s.waitingWritable = false;
  // Empty chunks cannot occur, but a zero-length write would never drain them.
  std::string buffer = DueBytes(s, now);
  if (buffer.empty()) return;
  // A wake-up that came late finds several bytes due: still one write each,
  // the next at the next wake-up, so the host never gets two in one read.
  if (s.config.bytePacing) buffer.resize(1);
  const ssize_t n = ::write(s.port.master, buffer.data(), buffer.size());
  if (n > 0) AccountWritten(s, static_cast<std::size_t>(n));
  if ((n >= 0 && static_cast<std::size_t>(n) < buffer.size()) || (n < 0 && errno == EAGAIN))
    s.waitingWritable = true;
}

// Returns false once the slave side is closed (EIO), which is not an error:
// it is how the master sees the client go.
bool ReadMaster(Serving& s, Nanos now) {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(s.port.master, buffer, sizeof buffer);
    if (n > 0) {
      FeedHostBytes(s, buffer, static_cast<std::size_t>(n), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && errno == EIO);
  }
}

// The client is gone: what the unit had not yet said is lost with the line,
// and a half message is forgotten (but traced) so the next client starts clean.
void SettleInput(Serving& s) {
  if (!s.slot.present) return;
  UnitOutput out;
  UnitDropPartial(s.slot.unit, out);
  Deliver(s, out, 0);
}

void ClientGone(Serving& s) {
  SettleInput(s);
  DropQueue(s);
  s.waitingWritable = false;
  s.clientSeen = false;
  if (s.config.once) s.stop = true;
}

void NoteHangup(Serving& s, bool hungUp, Nanos now) {
  s.hungUp = hungUp;
  if (!hungUp) {
    s.clientSeen = true;
    return;
  }
  s.hangupRecheckAt = now + kHangupRecheck;
  if (s.clientSeen) ClientGone(s);
}

void TriggerUnsolicited(Serving& s, Nanos now) {
  if (!s.slot.present) {
    Trace(s, "qbxsim: no unit in the slot; the trigger sends nothing\n");
    return;
  }
  if (!UnitIsOn(s, now)) {
    Trace(s, "qbxsim: the unit is off; the trigger sends nothing\n");
    return;
  }
  LookAtClientRate(s);
  UnitOutput out;
  UnitUnsolicited(s.slot.unit, out);
  Deliver(s, out, now, true);
}

void ReadSignals(Serving& s, Nanos now) {
  char numbers[64];
  ssize_t n;
  while ((n = ::read(s.signalFd, numbers, sizeof numbers)) > 0)
    for (ssize_t i = 0; i < n; ++i) {
      if (numbers[i] == SIGUSR1)
        TriggerUnsolicited(s, now);
      else
        s.stop = true;
    }
}

// What the unit had begun to send goes into the trace as far as it reached
// the line; the rest leaves with the unit.
void CutOutput(Serving& s) {
  if (!s.output.empty() && s.output.front().written > 0) {
    const PendingChunk& front = s.output.front();
    const auto first = front.chunk.bytes.begin();
    const Bytes sent(first, first + static_cast<std::ptrdiff_t>(front.written));
    const std::string note = front.chunk.note.empty() ? "" : front.chunk.note + ", ";
    Trace(s, TraceLine(Direction::ToHost, sent, note + "cut short: unit removed"));
  }
  if (s.queuedBytes > 0)
    Trace(s, "qbxsim: " + std::to_string(s.queuedBytes) + " bytes the unit had not sent are lost with it\n");
  // The line is free once what did reach it is through, not when the rest would have been.
  if (!s.output.empty()) {
    const PendingChunk& front = s.output.front();
    s.line.lastDeparture = front.written > 0 ? DepartureOf(s.line, front.start, front.written - 1)
                                             : front.start;
  }
  s.output.clear();
  s.queuedBytes = 0;
  s.waitingWritable = false;
}

std::string UnitName(const Serving& s) { return "unit " + std::to_string(s.slot.number); }

void TakeUnitOut(Serving& s) {
  if (!s.slot.present) {
    Acknowledge("not done: no unit in the slot");
    return;
  }
  SettleInput(s);
  CutOutput(s);
  const std::string error = RemoveUnit(s.slot);
  Trace(s, "  ; " + UnitName(s) + " removed\n");
  if (!error.empty()) {
    WriteStderr("qbxsim: " + error + "\n");
    s.unitFileLost = true;
  }
  Acknowledge(UnitName(s) + " removed");
}

// Fault options after the word are this unit's instead of the command line's.
void PutUnitIn(Serving& s, const std::vector<std::string>& faultArgs, Nanos now) {
  if (s.slot.present) {
    Acknowledge("not done: " + UnitName(s) + " is in the slot");
    return;
  }
  UnitFaults faults = s.slot.faults;
  const std::string error = faultArgs.empty() ? "" : ParseUnitFaults(faultArgs, faults);
  if (!error.empty()) {
    Acknowledge("not done: " + error);
    return;
  }
  InsertUnit(s.slot, faults);
  // --power-on-after is for the unit there at the start; one put in later is on at once.
  s.powerOnAt = std::min(s.powerOnAt, now);
  Trace(s, "  ; " + UnitName(s) + " inserted\n");
  Acknowledge(UnitName(s) + " inserted");
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A line that starts with neither word is a trigger, as every line was
// before the slot could be changed.
void ActOnLine(Serving& s, const std::string& line, Nanos now) {
  std::vector<std::string> words = Words(line);
  const std::string first = words.empty() ? "" : words.front();
  if (first == "remove" && words.size() == 1) {
    TakeUnitOut(s);
  } else if (first == "remove") {
    Acknowledge("not done: remove takes nothing after it");
  } else if (first == "insert") {
    words.erase(words.begin());
    PutUnitIn(s, words, now);
  } else {
    TriggerUnsolicited(s, now);
  }
}

void ReadStdin(Serving& s, Nanos now) {
  char text[512];
  const ssize_t n = ::read(s.stdinFd, text, sizeof text);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    s.stdinFd = -1;  // end of input (or a background job): no more lines from there
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      ActOnLine(s, s.stdinLine, now);
      s.stdinLine.clear();
    } else if (s.stdinLine.size() < kStdinLineLimit) {
      s.stdinLine += text[i];
    }
  }
}

void RunTimer(Serving& s, Nanos now) {
  if (!s.nextTimer || now < *s.nextTimer) return;
  TriggerUnsolicited(s, now);
  const Nanos period = s.config.unsolicitedEveryMs * 1'000'000;
  *s.nextTimer += period;
  if (*s.nextTimer <= now) *s.nextTimer = now + period;
}

bool WatchMaster(const Serving& s, Nanos now) { return !s.hungUp || now >= s.hangupRecheckAt; }

std::optional<Nanos> NextWakeup(const Serving& s, Nanos now) {
  std::optional<Nanos> wake = s.nextTimer;
  const auto consider = [&wake](Nanos at) { wake = wake ? std::min(*wake, at) : at; };
  if (!s.output.empty() && !s.waitingWritable) {
    const auto& front = s.output.front();
    const Nanos nextByte = DepartureOf(s.line, front.start, front.written);
    const Nanos lastByte = DepartureOf(s.line, front.start, front.chunk.bytes.size() - 1);
    const Nanos slice = s.config.bytePacing ? 0 : kOutputSlice;
    consider(std::max(nextByte, std::min(lastByte, now + slice)));
  }
  if (!WatchMaster(s, now)) consider(s.hangupRecheckAt);
  return wake;
}

void PollOnce(Serving& s) {
  Nanos now = NowNanos();
  pollfd fds[4];
  nfds_t count = 0;
  fds[count++] = {s.signalFd, POLLIN, 0};
  const bool masterWatched = WatchMaster(s, now);
  const nfds_t masterIndex = count;
  if (masterWatched)
    fds[count++] = {s.port.master, static_cast<short>(POLLIN | (s.waitingWritable ? POLLOUT : 0)), 0};
  const nfds_t watchIndex = count;
  if (s.port.openWatch >= 0) fds[count++] = {s.port.openWatch, POLLIN, 0};
  const nfds_t stdinIndex = count;
  if (s.stdinFd >= 0) fds[count++] = {s.stdinFd, POLLIN, 0};

  const auto wake = NextWakeup(s, now);
  timespec timeout{};
  if (wake) {
    const Nanos wait = std::max<Nanos>(0, *wake - now);
    timeout = {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
  }
  const int ready = ::ppoll(fds, count, wake ? &timeout : nullptr, nullptr);
  if (ready < 0) {
    if (errno != EINTR) s.stop = true;
    return;
  }
  now = NowNanos();

  if (fds[0].revents) ReadSignals(s, now);
  if (s.port.openWatch >= 0 && fds[watchIndex].revents && SlaveWasOpened(s.port)) {
    s.clientSeen = true;
    s.hangupRecheckAt = now;
  }
  if (s.stdinFd >= 0 && fds[stdinIndex].revents) ReadStdin(s, now);
  if (!masterWatched) return;
  const short events = fds[masterIndex].revents;
  bool open = true;
  if (events & POLLIN) open = ReadMaster(s, now);
  NoteHangup(s, !open || ((events & POLLHUP) && !(events & POLLIN)), now);
}

bool IsTriggerInput(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (::isatty(fd)) return ::tcgetpgrp(fd) == ::getpgrp();
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

}  // namespace

bool ServeSlot(const SimConfig& config, PtyPort& port, int signalFd, UnitSlot& slot) {
  Serving s(config, port, slot, signalFd);
  if (!slot.present) Trace(s, "  ; no unit in the slot\n");
  s.powerOnAt = NowNanos() + config.powerOnAfterNs;
  // A background job that reads its terminal would be stopped; this way the read fails instead.
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
  // The default 50 us slack on every paced wake-up would add up to seconds over a long image.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  if (IsTriggerInput(STDIN_FILENO)) s.stdinFd = STDIN_FILENO;
  if (config.unsolicitedEveryMs > 0) s.nextTimer = NowNanos() + config.unsolicitedEveryMs * 1'000'000;
  while (!s.stop) {
    const Nanos now = NowNanos();
    RunTimer(s, now);
    WriteOutput(s, now);
    if (!s.stop) PollOnce(s);
  }
  ReadMaster(s, NowNanos());
  SettleInput(s);
  DropQueue(s);
  return !s.unitFileLost;
}

}  // namespace qbxsim
