#include "link/logging_unit_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/hex_text.h"
#include "base/write_all.h"
#include "platform/replaced_file.h"

namespace qbxflash {

namespace {

UnitLinkLog& Of(void* context) { return *static_cast<UnitLinkLog*>(context); }

int64_t SystemMilliseconds(void*) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The line goes out whole, in one write where the system allows, so a
// reader following the file never sees half of one.
void EndBurst(UnitLinkLog& log) {
  if (log.direction == 0) return;
  log.line += '\n';
  // After the first failure nothing more is written, but the burst is still cleared below, so the
  // link keeps working and the line cannot grow without end.
  if (log.failure.empty() && log.fd >= 0 && !WriteAll(log.fd, log.line)) {
    log.failure = "writing " + log.path + ": " + std::strerror(errno);
  }
  log.direction = 0;
  log.burstBytes = 0;
  log.line.clear();
}

void Record(UnitLinkLog& log, char direction, const uint8_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    // Checked before each byte, so one call can span lines: 300 bytes with no burst open give a
    // line of 256 and one of 44, each with its own time.
    if (log.direction != direction || log.burstBytes == kLogBurstBytes) {
      EndBurst(log);
      log.direction = direction;
      log.line = LogTimeStamp(log.time.millisecondsSinceEpoch(log.time.context));
      log.line += ' ';
      log.line += direction;
    }
    log.line += ' ';
    AppendHexByte(log.line, values[i]);
    ++log.burstBytes;
  }
}

uint16_t SendCommandBytes(void* context, const uint8_t* values, int count) {
  UnitLinkLog& log = Of(context);
  // Recorded before the send, so the line's time precedes the transfer and the bytes are logged
  // whatever status comes back.
  Record(log, '>', values, count);
  return log.inner.sendBytes(log.inner.context, values, count);
}

uint16_t ReceiveReplyBytes(void* context, uint8_t* out, int count) {
  UnitLinkLog& log = Of(context);
  const uint16_t status = log.inner.receiveBytes(log.inner.context, out, count);
  // Record reads the clock after the receive has returned, so a burst begun here carries the time
  // at which the whole reply was in hand.
  if (status == 0) Record(log, '<', out, count);
  return status;
}

uint16_t SendOneByte(void* context, uint8_t value) {
  UnitLinkLog& log = Of(context);
  const uint16_t status = log.inner.sendByte(log.inner.context, value);
  if (status == 0) Record(log, '>', &value, 1);
  return status;
}

PolledByte PollOneByte(void* context) {
  UnitLinkLog& log = Of(context);
  const PolledByte polled = log.inner.pollByte(log.inner.context);
  if (polled.status == 0) {
    Record(log, '<', &polled.value, 1);
  } else {
    // Any nonzero status ends the burst, not just an empty port; with no burst open this does
    // nothing, so repeated idle polls add no lines.
    EndBurst(log);
  }
  return polled;
}

uint16_t FlushBuffers(void* context) {
  UnitLinkLog& log = Of(context);
  // Neither a flush nor a delay touches the log, so a burst can continue across them.
  return log.inner.flush(log.inner.context);
}

void DelayTicks(void* context, int ticks) {
  UnitLinkLog& log = Of(context);
  log.inner.tickDelay(log.inner.context, ticks);
}

bool Refuse(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return false;
}

// The file the log is written to: path, or the regular file its links lead
// to, each link judged as the kernel's protection of shared folders judges
// it; "" with *reason when refused.
std::string LogTarget(const std::string& path, std::string* reason) {
  if (path.empty()) {
    Refuse(reason, std::strerror(ENOENT));
    return {};
  }
  struct stat before {};
  if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    Refuse(reason, "not a regular file");
    return {};
  }
  if (lstat(path.c_str(), &before) != 0 || !S_ISLNK(before.st_mode)) return path;
  const ReplaceTarget target = ReplaceTargetOf(path);
  if (target.path.empty()) Refuse(reason, target.why);
  return target.path;
}

}  // namespace

LogTimeSource SystemLogTime() { return LogTimeSource{nullptr, SystemMilliseconds}; }

// Looked at before the open as well as after it: opening a device or a FIFO
// can itself do something (rewind a tape, wait for a reader), and the look
// after the open catches a file swapped in between.
bool CheckUnitLinkLog(const std::string& path, std::string* reason) {
  return !LogTarget(path, reason).empty();
}

bool OpenUnitLinkLog(UnitLinkLog& log, const std::string& path, std::string* reason) {
  const std::string target = LogTarget(path, reason);
  if (target.empty()) return false;
  // Appended to: a session's log never costs an earlier one's. The links
  // were looked at on the way to target: one swapped in since is refused.
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW,
                      0666);
  if (fd < 0) return Refuse(reason, std::strerror(errno));
  struct stat after {};
  if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode)) {
    close(fd);
    return Refuse(reason, "not a regular file");
  }
  log.fd = fd;
  log.path = path;
  log.failure.clear();
  return true;
}

bool CloseUnitLinkLog(UnitLinkLog& log, std::string* reason) {
  // Must come before the close, while fd can still take the last line.
  EndBurst(log);
  // An earlier write failure is kept in preference to a close error, since it came first.
  if (log.fd >= 0 && close(log.fd) != 0 && log.failure.empty()) {
    log.failure = "closing " + log.path + ": " + std::strerror(errno);
  }
  log.fd = -1;
  if (log.failure.empty()) return true;
  return Refuse(reason, log.failure);
}

UnitLink LoggingUnitLink(UnitLinkLog& log) {
  UnitLink link;
  // The link holds the log's address, not a copy, so the log must outlive it.
  link.context = &log;
  link.sendBytes = SendCommandBytes;
  link.receiveBytes = ReceiveReplyBytes;
  link.sendByte = SendOneByte;
  link.pollByte = PollOneByte;
  link.flush = FlushBuffers;
  link.tickDelay = DelayTicks;
  return link;
}

std::string LogTimeStamp(int64_t millisecondsSinceEpoch) {
  int64_t seconds = millisecondsSinceEpoch / 1000;
  int64_t milliseconds = millisecondsSinceEpoch % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1 and
  // 999 ms, giving 1969-12-31T23:59:59.999Z.
  if (milliseconds < 0) {
    milliseconds += 1000;
    --seconds;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
  return text;
}

}  // namespace qbxflash
