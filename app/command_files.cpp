/*
 * Finds clashes among the files a command line names, then looks at the report and at a read's
 * output. NamedFiles lists each path given with its role and whether the command writes it, and
 * AllDistinct compares them in pairs. PrepareCommandFiles goes on to the report and OUT only when
 * no clash is found, and the first failure ends it.
 */
#include "app/command_files.h"

#include <utility>
#include <vector>

#include "app/file_steps.h"
#include "base/diagnostics.h"
#include "platform/same_file.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

// written is true unless an entry says otherwise, so a file that is only read has to be listed
// with false, or it counts as an output in AllDistinct.
struct NamedFile {
  const char* role;
  std::string path;
  bool written = true;
};

std::vector<NamedFile> NamedFiles(const StationCommandLine& line) {
  std::vector<NamedFile> named;
  const bool read = line.command == StationCommand::Read;
  if (!read && !line.file.empty()) named.push_back({"FILE", line.file, false});
  if (read && !line.out.empty()) named.push_back({"OUT", line.out});
  if (!line.options.report.empty()) named.push_back({"--report", line.options.report});
  if (!line.options.log.empty()) named.push_back({"--log", line.options.log});
  if (!line.options.metrics.empty()) named.push_back({"--metrics", line.options.metrics});
  if (!line.options.journal.empty()) named.push_back({"--journal", line.options.journal});
  if (!line.options.serialFile.empty()) named.push_back({"--serial-file", line.options.serialFile});
  // Read only, and may be one file (a certificate with its key): but
  // nothing the command writes may land on them.
  for (const NamedFile& input : {NamedFile{"--mqtt-password-file", line.options.mqttPasswordFile, false},
                                 NamedFile{"--mqtt-ca", line.options.mqttCa, false},
                                 NamedFile{"--mqtt-cert", line.options.mqttCert, false},
                                 NamedFile{"--mqtt-key", line.options.mqttKey, false}}) {
    if (!input.path.empty()) named.push_back(input);
  }
  return named;
}

// One file under two roles would be written over the other's data: the
// firmware by the report, the read by the report, ...
bool AllDistinct(const std::vector<NamedFile>& named) {
  for (size_t i = 0; i < named.size(); ++i) {
    for (size_t j = i + 1; j < named.size(); ++j) {
      // Two inputs may share a file: one file for both --mqtt-cert and --mqtt-key passes, while
      // naming that same file for --log is refused.
      if (!named[i].written && !named[j].written) continue;
      if (!NameOneFile(named[i].path, named[j].path)) continue;
      Diagnose(std::string(named[i].role) + " " + named[i].path + " and " + named[j].role + " " +
               named[j].path + " are one file; each must be a file of its own");
      return false;
    }
  }
  return true;
}

}  // namespace

int PrepareCommandFiles(const StationCommandLine& line, CommandFiles* files) {
  // The clash check has to come first: SetReportAside removes an earlier report, and with --report
  // naming the firmware file that would be the firmware.
  if (!AllDistinct(NamedFiles(line))) return kExitUsage;
  if (!line.options.report.empty() && !SetReportAside(line.options.report, &files->report)) return kExitUsage;
  if (line.command == StationCommand::Read && !CanWriteImageFile(line.out)) return kExitUsage;
  return kExitDone;
}

}  // namespace qbxflash
