#pragma once
// The report of --report FILE: one JSON object telling what a command word
// did, written when the command ends, however it ends. It is written
// atomically: a script or a production database that reads FILE finds the
// last report whole, or the one before it, never half of one.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/station_events.h"

namespace qbxflash {

// One unit of several served at once.
struct StationUnitReport {
  std::string port;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point finished;
  StationCounts counts;
  double seconds = 0;
  bool ok = false;
  int status = 0;                 // the unit's own exit status
  std::string reason;             // what went wrong, "" when nothing did
  std::vector<uint64_t> written;  // the addresses of the blocks programmed, in order
  // A dry run's blocks that would have been programmed.
  std::vector<uint64_t> wouldWrite;
};

struct StationReport {
  std::string version;  // qbxflash's version
  StationFlow flow = StationFlow::Write;
  std::string file;        // the S-record file written or verified, or read's OUT
  std::string fileSha256;  // its SHA-256 in lower-case hex, "" when it could not be read
  std::string port;
  long baud = 0;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point finished;
  StationCounts counts;
  double seconds = 0;
  bool ok = false;
  int status = 0;                 // the exit status
  std::string reason;             // what went wrong, as standard error told it; "" when nothing did
  std::vector<uint64_t> written;  // the addresses of the blocks programmed, in order
  // A dry run's blocks that would have been programmed.
  std::vector<uint64_t> wouldWrite;
  // Several units at once: each unit's part. The command's port is then
  // "", its counts are the sums over the units (blocks: the file's) and
  // its written is empty.
  std::vector<StationUnitReport> units;
};

// ISO 8601 in UTC to the second: "2026-12-24T06:15:02Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The report as one line of JSON, with its line end.
std::string ReportText(const StationReport& report);

// Writes the report to path through a temporary file beside it: written,
// fsync'd, renamed over path, and the folder fsync'd. A path that is, or
// links to, something other than a regular file (a device, a FIFO, a
// folder) is refused: the rename would replace the node itself. A symbolic
// link to a regular file is followed, so the link stays. False, told on
// standard error, when it fails; no temporary file is left.
bool WriteReportFile(const std::string& path, const StationReport& report);

}  // namespace qbxflash
