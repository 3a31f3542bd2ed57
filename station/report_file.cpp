#include "station/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/diagnostics.h"
#include "platform/replaced_file.h"
#include "station/json_line.h"

namespace qbxflash {

namespace {

bool NotWritten(const std::string& path, const std::string& why) {
  Diagnose(path + ": the report is not written: " + why);
  return false;
}

// Where the report goes: path itself, or the file a symbolic link at path
// names, with what is there now. False (told on standard error) when that is
// not a regular file, a link to nothing or a link planted by another user.
bool PlaceOf(const std::string& path, ReportPlace* place) {
  *place = ReportPlace{};
  place->path = path;
  if (path.empty()) return NotWritten(path, "an empty name names no file");
  const ReplaceTarget target = ReplaceTargetOf(path);
  if (target.path.empty()) return NotWritten(path, target.why);
  place->target = target.path;
  place->hadEarlier = stat(target.path.c_str(), &place->earlier) == 0;
  return true;
}

// Whether a file can be made beside the report at all, found out now rather
// than once the unit's work is done.
bool FolderTakesFiles(const ReportPlace& place) {
  ReplacedFile probe;
  if (!StartReplacing(probe, place.target, "report")) {
    return NotWritten(place.path, std::string(std::strerror(errno)) + " (no file can be made in its folder " +
                                      ReplacementFolder(place.target) + ")");
  }
  AbandonReplacing(probe);
  return true;
}

bool WriteAt(const ReportPlace& place, const StationReport& report) {
  ReplacedFile file;
  if (!StartReplacing(file, place.target, "report")) return NotWritten(place.path, std::strerror(errno));
  int ownerError = 0;
  if (place.hadEarlier && !GiveModeAndOwner(file, place.earlier, &ownerError)) {
    AbandonReplacing(file);
    return NotWritten(place.path, std::string("its mode cannot be kept: ") + std::strerror(errno));
  }
  if (ownerError != 0) Diagnose(place.path + ": its owner cannot be kept: " + std::strerror(ownerError));
  if (!WriteReplacing(file, ReportText(report))) {
    AbandonReplacing(file);
    return NotWritten(place.path, std::strerror(errno));
  }
  switch (FinishReplacing(file)) {
    case ReplaceEnd::Done: return true;
    case ReplaceEnd::NotReplaced: return NotWritten(place.path, std::strerror(errno));
    case ReplaceEnd::NotSynced:
      Diagnose(place.path + ": the report is written but may not be on disk yet: " + std::strerror(errno));
      return false;
  }
  return false;
}

// What the command's report and each unit's part of it both tell, from
// "started" to "reason".
template <typename Report>
void AddOutcome(JsonLine& line, const Report& report) {
  AddString(line, "started", IsoUtc(report.started));
  AddString(line, "finished", IsoUtc(report.finished));
  AddCounts(line, report.counts);
  AddDouble(line, "seconds", report.seconds);
  AddBool(line, "ok", report.ok);
  AddSigned(line, "status", report.status);
  AddString(line, "reason", report.reason);
}

JsonLine UnitObject(const StationUnitReport& unit) {
  JsonLine object;
  AddString(object, "port", unit.port);
  if (!unit.serial.empty()) AddString(object, "serial", unit.serial);
  AddOutcome(object, unit);
  AddNumberList(object, "written", unit.written);
  if (unit.counts.dryRun) AddNumberList(object, "would_write", unit.wouldWrite);
  return object;
}

}  // namespace

// Gives "" when the time cannot be split into calendar parts, for instance when the year does not
// fit in an int.
std::string IsoUtc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  char text[32] = "";
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string ReportText(const StationReport& report) {
  JsonLine line;
  AddString(line, "version", report.version);
  AddString(line, "command", FlowName(report.flow));
  AddString(line, "file", report.file);
  AddString(line, "file_sha256", report.fileSha256);
  AddString(line, "port", report.port);
  AddSigned(line, "baud", report.baud);
  AddOutcome(line, report);
  AddNumberList(line, "written", report.written);
  if (report.counts.dryRun) AddNumberList(line, "would_write", report.wouldWrite);
  if (!report.units.empty()) {
    std::vector<JsonLine> units;
    for (const StationUnitReport& unit : report.units) units.push_back(UnitObject(unit));
    AddObjectList(line, "units", units);
  }
  if (report.plant != nullptr) AddPlantFields(line, *report.plant, report.finished);
  return JsonText(line) + '\n';
}

bool SetReportAside(const std::string& path, ReportPlace* place) {
  if (!PlaceOf(path, place) || !FolderTakesFiles(*place)) {
    place->target.clear();
    return false;
  }
  if (!place->hadEarlier) return true;
  if (unlink(place->target.c_str()) != 0 && errno != ENOENT) {
    Diagnose(path + ": the earlier report cannot be removed: " + std::strerror(errno));
    place->target.clear();
    return false;
  }
  // Gone for good, or a power cut could bring it back.
  if (!SyncReplacementFolder(place->target)) {
    Diagnose(path +
             ": the earlier report is removed but may not be off the disk yet: " + std::strerror(errno));
  }
  return true;
}

bool WriteReportFile(const ReportPlace& place, const StationReport& report) {
  return !place.target.empty() && WriteAt(place, report);
}

bool WriteReportFile(const std::string& path, const StationReport& report) {
  ReportPlace place;
  return PlaceOf(path, &place) && WriteAt(place, report);
}

}  // namespace qbxflash
