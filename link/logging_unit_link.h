#pragma once
// A unit link that passes every operation on to another and logs the bytes
// both ways, one line per burst:
//
//   2026-12-24T06:31:02.123Z > F1 A5
//   2026-12-24T06:31:02.131Z < 91 12 92 04 00
//
// ">" to the unit, "<" from it, the time (UTC, milliseconds) that of the
// burst's first byte. A burst is bytes of one direction in a row: it ends
// when a byte goes the other way, when a poll finds nothing waiting (the
// unit has fallen quiet), after kLogBurstBytes bytes (a unit that streams
// still gets its lines written), and when the log closes. Each line is
// written as it ends, so a crash loses at most the burst in progress.
#include <cstdint>
#include <string>

#include "link/unit_link.h"

namespace qbxflash {

// The log's clock: milliseconds since 1970-01-01 UTC.
struct LogTimeSource {
  void* context = nullptr;
  int64_t (*millisecondsSinceEpoch)(void* context) = nullptr;
};

LogTimeSource SystemLogTime();

constexpr int kLogBurstBytes = 256;

// The log and the link it passes through to. It stays where it is while the
// logging link made from it is in use.
struct UnitLinkLog {
  UnitLinkLog() = default;
  UnitLinkLog(const UnitLinkLog&) = delete;
  UnitLinkLog& operator=(const UnitLinkLog&) = delete;

  UnitLink inner;
  LogTimeSource time = SystemLogTime();
  int fd = -1;
  std::string path;
  char direction = 0;   // the burst in progress: '>' or '<', 0 for none
  std::string line;     // its line so far, without the line end
  int burstBytes = 0;   // in it
  std::string failure;  // why the log could not be written; nothing more is
};

// Whether path can be the log without opening it: a regular file or no file
// at all, or a link to a regular file. Anything else (a folder, a device, a
// FIFO, also /dev/null, a link another user planted in a shared folder) is
// refused, and *reason says why.
bool CheckUnitLinkLog(const std::string& path, std::string* reason);

// Opens path for the log, appended to: a regular file or a new one, refused
// as CheckUnitLinkLog refuses.
bool OpenUnitLinkLog(UnitLinkLog& log, const std::string& path, std::string* reason);

// Writes the burst in progress and closes the file; false when the log
// could not be written whole or closed, with *reason saying why.
bool CloseUnitLinkLog(UnitLinkLog& log, std::string* reason);

// The logging link over log.inner. sendByte logs its byte when the inner
// link took it; sendBytes logs a command's bytes as handed over (a link
// that refuses one says so itself); receiveBytes logs its bytes when all
// of them came; pollByte logs the byte it found.
UnitLink LoggingUnitLink(UnitLinkLog& log);

// "2026-12-24T06:31:02.123Z".
std::string LogTimeStamp(int64_t millisecondsSinceEpoch);

}  // namespace qbxflash
