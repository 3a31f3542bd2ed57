#include "station/report_file.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/diagnostics.h"
#include "station/json_line.h"

namespace qbxflash {

namespace {

constexpr int kTemporaryTries = 100;

std::string NotWritten(const std::string& path, const std::string& why) {
  Diagnose(path + ": the report is not written: " + why);
  return {};
}

// Where the report goes: path itself, or the file a symbolic link at path
// names. "" (told on standard error) when that is not a regular file, or
// a link to nothing.
std::string ReportTarget(const std::string& path) {
  if (path.empty()) return NotWritten(path, std::strerror(ENOENT));
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? path : NotWritten(path, std::strerror(errno));
  }
  if (S_ISREG(info.st_mode)) return path;
  if (!S_ISLNK(info.st_mode)) return NotWritten(path, "not a regular file");
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &info) != 0) {
    return NotWritten(path, std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return NotWritten(path, "links to something other than a regular file");
  return resolved;
}

std::string FolderOf(const std::string& path) {
  std::string copy = path;
  return dirname(copy.data());
}

// A file of its own beside target, made with the mode a new file gets
// (0666 less the umask); -1 when none can be made.
int MakeTemporaryBeside(const std::string& target, std::string* temporary) {
  const std::string stem = FolderOf(target) + "/.qbxflash-report-" + std::to_string(getpid()) + "-";
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int i = 0; i < kTemporaryTries; ++i) {
    *temporary = stem + std::to_string((now + i) & 0xFFFFFF);
    const int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The rename is on disk only once the folder's entry is.
bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

// The temporary file written, synced, closed and renamed to target; errno
// tells why not.
bool WriteRenamed(int fd, const std::string& temporary, const std::string& target, const std::string& text) {
  bool done = WriteAll(fd, text) && fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 && done) return false;
  errno = error;
  return done && rename(temporary.c_str(), target.c_str()) == 0;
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
  std::string temporary;
  const int fd = MakeTemporaryBeside(target, &temporary);
  if (fd < 0) {
    NotWritten(path, std::strerror(errno));
    return false;
  }
  if (!WriteRenamed(fd, temporary, target, ReportText(report))) {
    const int error = errno;
    unlink(temporary.c_str());
    NotWritten(path, std::strerror(error));
    return false;
  }
  if (!SyncFolder(FolderOf(target))) {
    Diagnose(path + ": the report is written but may not be on disk yet: " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace qbxflash
