#include "station/report_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/diagnostics.h"
#include "platform/replaced_file.h"
#include "station/json_line.h"

namespace qbxflash {

namespace {

std::string NotWritten(const std::string& path, const std::string& why) {
  Diagnose(path + ": the report is not written: " + why);
  return {};
}

// Where the report goes: path itself, or the file a symbolic link at path
// names. "" (told on standard error) when that is not a regular file, or
// a link to nothing.
std::string ReportTarget(const std::string& path) {
  if (path.empty()) return NotWritten(path, std::strerror(ENOENT));
  const ReplaceTarget target = ReplaceTargetOf(path);
  return target.path.empty() ? NotWritten(path, target.why) : target.path;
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
  AddOutcome(object, unit);
  AddNumberList(object, "written", unit.written);
  if (unit.counts.dryRun) AddNumberList(object, "would_write", unit.wouldWrite);
  return object;
}

}  // namespace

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
  return JsonText(line) + '\n';
}

bool WriteReportFile(const std::string& path, const StationReport& report) {
  const std::string target = ReportTarget(path);
  if (target.empty()) return false;
  ReplacedFile file;
  if (!StartReplacing(file, target, "report")) {
    NotWritten(path, std::strerror(errno));
    return false;
  }
  if (!WriteReplacing(file, ReportText(report))) {
    AbandonReplacing(file);
    NotWritten(path, std::strerror(errno));
    return false;
  }
  switch (FinishReplacing(file)) {
    case ReplaceEnd::Done: return true;
    case ReplaceEnd::NotReplaced: NotWritten(path, std::strerror(errno)); return false;
    case ReplaceEnd::NotSynced:
      Diagnose(path + ": the report is written but may not be on disk yet: " + std::strerror(errno));
      return false;
  }
  return false;
}

}  // namespace qbxflash
