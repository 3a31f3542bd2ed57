#include "station/serial_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/lock_file.h"
#include "platform/regular_file.h"
#include "platform/replaced_file.h"

namespace qbxflash {

namespace {

// More than one number's line: the file is not a serial file.
constexpr size_t kMostText = 64;

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// Another taker holds the lock only while it reads and writes the file.
bool TakeLock(int fd, const std::string& lockPath, std::string* why) {
  std::string reason;
  switch (WaitForLock(fd, &reason)) {
    case LockWait::Taken: return true;
    case LockWait::Failed: return Refuse(why, lockPath + ": " + reason);
    case LockWait::Interrupted: return Refuse(why, lockPath + ": interrupted while another took a number");
  }
  return false;
}

// One line of decimal digits, its line end optional.
bool ParseNumber(std::string text, uint64_t* value) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

bool ReadText(int fd, std::string* text, std::string* why) {
  char buffer[kMostText + 1];
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refuse(why, std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text->assign(buffer, got);
  return true;
}

// The resolved file to read and replace: the link another user planted,
// a FIFO, a directory are refused before anything is opened.
bool TargetOf(const std::string& path, std::string* target, std::string* why) {
  if (path.empty()) return Refuse(why, "the serial file: an empty name names no file");
  const ReplaceTarget resolved = ReplaceTargetOf(path);
  if (resolved.path.empty()) return Refuse(why, path + ": " + resolved.why);
  *target = resolved.path;
  return true;
}

bool ReadNext(const SerialFile& file, const std::string& target, uint64_t* next, std::string* why) {
  const OpenedFile opened = OpenRegularFile(target);
  if (opened.missing) {
    if (!file.haveStart) {
      return Refuse(why, file.path + ": no such serial file: give --serial-start N for the first number");
    }
    *next = file.startIfMissing;
    return true;
  }
  if (opened.fd < 0) return Refuse(why, file.path + ": " + opened.why);
  std::string text;
  std::string readWhy;
  const bool read = ReadText(opened.fd, &text, &readWhy);
  close(opened.fd);  // read only: a failed close loses nothing
  if (!read) return Refuse(why, file.path + ": " + readWhy);
  if (!ParseNumber(text, next)) {
    return Refuse(why, file.path + ": does not hold the next serial number as one line of decimal digits");
  }
  return true;
}

bool WriteNext(const SerialFile& file, const std::string& target, uint64_t next, std::string* why) {
  ReplacedFile replaced;
  if (!StartReplacing(replaced, target, "serial")) {
    return Refuse(why, file.path + ": the next number cannot be written: " + std::strerror(errno));
  }
  int ownerError = 0;
  if (!KeepModeAndOwner(replaced, &ownerError) || !WriteReplacing(replaced, std::to_string(next) + "\n")) {
    const int error = errno;
    AbandonReplacing(replaced);
    return Refuse(why, file.path + ": the next number cannot be written: " + std::strerror(error));
  }
  switch (FinishReplacing(replaced)) {
    case ReplaceEnd::Done: return true;
    case ReplaceEnd::NotReplaced:
      return Refuse(why, file.path + ": the next number cannot be written: " + std::strerror(errno));
    case ReplaceEnd::NotSynced:
      // In place but perhaps not on disk: after a power cut the number
      // could come back, so it is not handed out; it is skipped.
      return Refuse(why, file.path + ": the next number may not be on disk: " + std::strerror(errno));
  }
  return false;
}

SerialTake TakeLocked(const SerialFile& file, const std::string& target, uint64_t* number, std::string* why) {
  uint64_t next = 0;
  if (!ReadNext(file, target, &next, why)) return SerialTake::Failed;
  if (next > file.largest) {
    *why = file.path + ": the next serial number " + std::to_string(next) +
           " is above the format's largest, " + std::to_string(file.largest);
    return SerialTake::DoesNotFit;
  }
  if (next == UINT64_MAX) {
    *why = file.path + ": the serial number " + std::to_string(next) + " has no number after it";
    return SerialTake::DoesNotFit;
  }
  if (!WriteNext(file, target, next + 1, why)) return SerialTake::Failed;
  *number = next;
  return SerialTake::Taken;
}

}  // namespace

SerialTake TakeSerial(const SerialFile& file, uint64_t* number, std::string* why) {
  // The lock file keeps other processes out; the slots' threads take their
  // turns here as well, so that each one's temporary file is the one a fatal
  // signal removes (there is one such file at a time).
  static std::mutex takers;
  const std::lock_guard<std::mutex> turn(takers);
  std::string target;
  if (!TargetOf(file.path, &target, why)) return SerialTake::Failed;
  const std::string lockPath = LockPathBeside(target);
  const int lock = OpenOwnLock(lockPath, why);
  if (lock < 0) return SerialTake::Failed;
  const SerialTake taken = TakeLock(lock, lockPath, why) ? TakeLocked(file, target, number, why)
                                                         : SerialTake::Failed;
  close(lock);  // lets the next taker in; nothing was written to it
  return taken;
}

bool PeekNextSerial(const SerialFile& file, uint64_t* next, std::string* why) {
  std::string target;
  return TargetOf(file.path, &target, why) && ReadNext(file, target, next, why);
}

}  // namespace qbxflash
