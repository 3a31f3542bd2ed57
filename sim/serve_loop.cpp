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
#include <utility>

#include "sim/line_pacing.h"
#include "sim/trace_line.h"

namespace qbxsim {

namespace {

// While nobody has the slave open the master reports POLLHUP without pause, so
// in that state it is only looked at this often (an inotify watch on the slave
// wakes the loop at once when a client opens it).
constexpr Nanos hangup_recheck = 100'000'000;

// A paced reply is handed to the pty in slices this long rather than byte by
// byte, which keeps a busy line to about a thousand wake-ups a second; the last
// byte of each message still goes at its exact time, so the host sees every
// answer complete when the line would have delivered it.
constexpr Nanos output_slice = 1'000'000;

// What the unit says while no client takes it is lost, as on a line with
// nobody at the other end: the queue holds at most this much, and nothing
// is queued while no client is connected.
constexpr std::size_t output_queue_limit = 64 * 1024;

struct PendingChunk {
  ReplyChunk chunk;
  Nanos start;
  std::size_t written = 0;
};

struct Serving {
  Serving(const SimConfig& c, PtyPort& p, UnitState& u, int signals)
      : config(c), port(p), unit(u), line(make_line_pacing(c.baud)), signal_fd(signals) {}

  const SimConfig& config;
  PtyPort& port;
  UnitState& unit;
  LinePacing line;
  std::deque<PendingChunk> output;
  std::size_t queued_bytes = 0;     // not yet written, over all of output
  std::uint64_t dropped_bytes = 0;  // since dropping last began
  bool client_seen = false;
  bool hung_up = true;
  Nanos hangup_recheck_at = 0;
  bool waiting_writable = false;
  int signal_fd = -1;
  int stdin_fd = -1;
  std::optional<Nanos> next_timer;
  bool stop = false;
};

Nanos now_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void write_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void trace(const Serving& s, const std::string& line) {
  if (s.config.trace) write_stderr(line);
}

void drop_chunk(Serving& s, const ReplyChunk& chunk) {
  if (s.dropped_bytes == 0) trace(s, "qbxsim: no client reads the unit's output; dropping it\n");
  s.dropped_bytes += chunk.bytes.size();
}

void end_dropping(Serving& s) {
  if (s.dropped_bytes == 0) return;
  trace(s, "qbxsim: dropped " + std::to_string(s.dropped_bytes) + " bytes that no client read\n");
  s.dropped_bytes = 0;
}

// What is still queued will never reach a client.
void drop_queue(Serving& s) {
  s.dropped_bytes += s.queued_bytes;
  end_dropping(s);
  s.output.clear();
  s.queued_bytes = 0;
}

// Replies leave no earlier than the byte that caused them arrived, so late
// wake-ups of qbxsim do not stretch the modelled line time.
void deliver(Serving& s, UnitOutput& out, Nanos produced_at, bool client_needed = false) {
  for (const auto& line : out.host_lines) trace(s, line);
  for (auto& chunk : out.replies) {
    if ((client_needed && s.hung_up) || s.queued_bytes + chunk.bytes.size() > output_queue_limit) {
      drop_chunk(s, chunk);
      continue;
    }
    end_dropping(s);
    const Nanos start = pace_departure(s.line, produced_at, chunk.bytes.size());
    s.queued_bytes += chunk.bytes.size();
    s.output.push_back({std::move(chunk), start});
  }
  out = {};
}

// Host bytes go to the unit as soon as they are read, each stamped with the
// time it would have arrived over the line; its answer is scheduled from that
// time, so the pacing holds without a wake-up per incoming byte.
void feed_host_bytes(Serving& s, const std::uint8_t* bytes, std::size_t size, Nanos read_at) {
  UnitOutput out;
  for (std::size_t i = 0; i < size; ++i) {
    const Nanos arrival = pace_arrival(s.line, read_at);
    unit_feed(s.unit, bytes[i], out);
    deliver(s, out, arrival);
  }
}

// Gathers every byte whose time has come into one write, so a chunk (or one
// trigger's unsolicited lists) reaches the host together when the line is unpaced.
std::string due_bytes(const Serving& s, Nanos now) {
  std::string buffer;
  for (const auto& pending : s.output) {
    const std::size_t size = pending.chunk.bytes.size();
    const std::size_t due = bytes_departed(s.line, pending.start, size, now);
    if (due > pending.written)
      buffer.append(pending.chunk.bytes.begin() + pending.written, pending.chunk.bytes.begin() + due);
    if (due < size) break;
  }
  return buffer;
}

void account_written(Serving& s, std::size_t written) {
  while (written > 0 && !s.output.empty()) {
    auto& front = s.output.front();
    const std::size_t take = std::min(written, front.chunk.bytes.size() - front.written);
    front.written += take;
    written -= take;
    s.queued_bytes -= take;
    if (front.written < front.chunk.bytes.size()) break;
    trace(s, trace_line(Direction::to_host, front.chunk.bytes, front.chunk.note));
    s.output.pop_front();
  }
}

void write_output(Serving& s, Nanos now) {
  s.waiting_writable = false;
  // Empty chunks cannot occur, but a zero-length write would never drain them.
  const std::string buffer = due_bytes(s, now);
  if (buffer.empty()) return;
  const ssize_t n = ::write(s.port.master, buffer.data(), buffer.size());
  if (n > 0) account_written(s, static_cast<std::size_t>(n));
  if ((n >= 0 && static_cast<std::size_t>(n) < buffer.size()) || (n < 0 && errno == EAGAIN))
    s.waiting_writable = true;
}

// Returns false once the slave side is closed (EIO), which is not an error:
// it is how the master sees the client go.
bool read_master(Serving& s, Nanos now) {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(s.port.master, buffer, sizeof buffer);
    if (n > 0) {
      feed_host_bytes(s, buffer, static_cast<std::size_t>(n), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && errno == EIO);
  }
}

// The client is gone: what the unit had not yet said is lost with the line,
// and a half message is forgotten (but traced) so the next client starts clean.
void settle_input(Serving& s) {
  UnitOutput out;
  unit_drop_partial(s.unit, out);
  deliver(s, out, 0);
}

void client_gone(Serving& s) {
  settle_input(s);
  drop_queue(s);
  s.waiting_writable = false;
  s.client_seen = false;
  if (s.config.once) s.stop = true;
}

void note_hangup(Serving& s, bool hung_up, Nanos now) {
  s.hung_up = hung_up;
  if (!hung_up) {
    s.client_seen = true;
    return;
  }
  s.hangup_recheck_at = now + hangup_recheck;
  if (s.client_seen) client_gone(s);
}

void trigger_unsolicited(Serving& s, Nanos now) {
  UnitOutput out;
  unit_unsolicited(s.unit, out);
  deliver(s, out, now, true);
}

void read_signals(Serving& s, Nanos now) {
  char numbers[64];
  ssize_t n;
  while ((n = ::read(s.signal_fd, numbers, sizeof numbers)) > 0)
    for (ssize_t i = 0; i < n; ++i) {
      if (numbers[i] == SIGUSR1)
        trigger_unsolicited(s, now);
      else
        s.stop = true;
    }
}

void read_stdin(Serving& s, Nanos now) {
  char text[512];
  const ssize_t n = ::read(s.stdin_fd, text, sizeof text);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    s.stdin_fd = -1;  // end of input (or a background job): no more triggers from there
    return;
  }
  for (ssize_t i = 0; i < n; ++i)
    if (text[i] == '\n') trigger_unsolicited(s, now);
}

void run_timer(Serving& s, Nanos now) {
  if (!s.next_timer || now < *s.next_timer) return;
  trigger_unsolicited(s, now);
  const Nanos period = s.config.unsolicited_every_ms * 1'000'000;
  *s.next_timer += period;
  if (*s.next_timer <= now) *s.next_timer = now + period;
}

bool watch_master(const Serving& s, Nanos now) { return !s.hung_up || now >= s.hangup_recheck_at; }

std::optional<Nanos> next_wakeup(const Serving& s, Nanos now) {
  std::optional<Nanos> wake = s.next_timer;
  const auto consider = [&wake](Nanos at) { wake = wake ? std::min(*wake, at) : at; };
  if (!s.output.empty() && !s.waiting_writable) {
    const auto& front = s.output.front();
    const Nanos next_byte = departure_of(s.line, front.start, front.written);
    const Nanos last_byte = departure_of(s.line, front.start, front.chunk.bytes.size() - 1);
    consider(std::max(next_byte, std::min(last_byte, now + output_slice)));
  }
  if (!watch_master(s, now)) consider(s.hangup_recheck_at);
  return wake;
}

void poll_once(Serving& s) {
  Nanos now = now_nanos();
  pollfd fds[4];
  nfds_t count = 0;
  fds[count++] = {s.signal_fd, POLLIN, 0};
  const bool master_watched = watch_master(s, now);
  const nfds_t master_index = count;
  if (master_watched)
    fds[count++] = {s.port.master, static_cast<short>(POLLIN | (s.waiting_writable ? POLLOUT : 0)), 0};
  const nfds_t watch_index = count;
  if (s.port.open_watch >= 0) fds[count++] = {s.port.open_watch, POLLIN, 0};
  const nfds_t stdin_index = count;
  if (s.stdin_fd >= 0) fds[count++] = {s.stdin_fd, POLLIN, 0};

  const auto wake = next_wakeup(s, now);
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
  now = now_nanos();

  if (fds[0].revents) read_signals(s, now);
  if (s.port.open_watch >= 0 && fds[watch_index].revents && slave_was_opened(s.port)) {
    s.client_seen = true;
    s.hangup_recheck_at = now;
  }
  if (s.stdin_fd >= 0 && fds[stdin_index].revents) read_stdin(s, now);
  if (!master_watched) return;
  const short events = fds[master_index].revents;
  bool open = true;
  if (events & POLLIN) open = read_master(s, now);
  note_hangup(s, !open || ((events & POLLHUP) && !(events & POLLIN)), now);
}

bool is_trigger_input(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return false;
  if (::isatty(fd)) return ::tcgetpgrp(fd) == ::getpgrp();
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

}  // namespace

void serve_unit(const SimConfig& config, PtyPort& port, int signal_fd, UnitState& unit) {
  Serving s(config, port, unit, signal_fd);
  // A background job that reads its terminal would be stopped; this way the read fails instead.
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
  // The default 50 us slack on every paced wake-up would add up to seconds over a long image.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  if (is_trigger_input(STDIN_FILENO)) s.stdin_fd = STDIN_FILENO;
  if (config.unsolicited_every_ms > 0) s.next_timer = now_nanos() + config.unsolicited_every_ms * 1'000'000;
  while (!s.stop) {
    const Nanos now = now_nanos();
    run_timer(s, now);
    write_output(s, now);
    if (!s.stop) poll_once(s);
  }
  read_master(s, now_nanos());
  settle_input(s);
  drop_queue(s);
}

}  // namespace qbxsim
