#pragma once
// The report of --report FILE: one JSON object telling what a command word
// did, written when the command ends, however it ends. An earlier report
// is removed before the command starts its work and the new one is written
// atomically: a script or a production database that reads FILE finds this
// command's report whole, or none, never half of one nor an earlier one.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/plant_fields.h"
#include "station/station_events.h"

namespace qbxflash {

// One unit of several served at once.
struct StationUnitReport {
  std::string port;
  std::string serial;  // a station's unit's serial number, as written; "" for none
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
  // The plant's fields, at the report's end, "time" being when it
  // finished; nullptr: none.
  PlantFields* plant = nullptr;
};

// ISO 8601 in UTC to the second: "2026-12-24T06:15:02Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The report as one line of JSON, with its line end.
std::string ReportText(const StationReport& report);

// Where a command's report goes, made ready before the command touches a
// unit.
struct ReportPlace {
  std::string path;    // as the command line names it
  std::string target;  // the regular file written: path, or where its link leads; "" for none
  bool hadEarlier = false;
  struct stat earlier {};  // the earlier report's: its mode and owner go to the new one
};

// Makes path ready for this command's report, so that however the command
// ends, path then holds its report or nothing, never an earlier command's:
// refuses what the report could not be written to (a path that is, or
// links to, something other than a regular file, a link planted by another
// user, a folder where no file can be made), and removes an earlier report.
// False, told on standard error, when the report cannot be written; the
// place's target is then empty.
bool SetReportAside(const std::string& path, ReportPlace* place);

// Writes the report to the place through a temporary file beside it:
// written, fsync'd, renamed over it, and the folder fsync'd; it keeps an
// earlier report's mode and owner. False, told on standard error, when it
// fails (nothing is told again for a place that was refused); no temporary
// file is left.
bool WriteReportFile(const ReportPlace& place, const StationReport& report);

// The same to path, made ready now (an earlier report stays until the new
// one replaces it). A symbolic link to a regular file is followed, so the
// link stays.
bool WriteReportFile(const std::string& path, const StationReport& report);

}  // namespace qbxflash
