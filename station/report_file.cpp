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
  AddString(line, "started", IsoUtc(report.started));
  AddString(line, "finished", IsoUtc(report.finished));
  AddUnsigned(line, "blocks", report.counts.blocks);
  AddUnsigned(line, "programmed", report.counts.programmed);
  AddUnsigned(line, "skipped", report.counts.skipped);
  AddUnsigned(line, "retries", report.counts.retries);
  AddUnsigned(line, "failed", report.counts.failed);
  AddUnsigned(line, "different", report.counts.different);
  AddDouble(line, "seconds", report.seconds);
  AddBool(line, "ok", report.ok);
  AddSigned(line, "status", report.status);
  AddNumberList(line, "written", report.written);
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
