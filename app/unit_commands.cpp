#include "app/unit_commands.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/command_console.h"
#include "app/file_steps.h"
#include "app/rack_command.h"
#include "base/diagnostics.h"
#include "console/console_input.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "image/firmware_image.h"
#include "link/station_link.h"
#include "platform/signals.h"
#include "station/report_file.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

using SystemClock = std::chrono::system_clock;
using Clock = std::chrono::steady_clock;

// The command and all it touches, from the command line to the exit status.
struct UnitRun {
  const StationCommandLine& line;
  StationFlow flow;
  KeyTraps traps;
  FirmwareImage image;
  StationLink station;
  OneUnitScreen screen;
  UnitCommandView view;
  UnitCommandResult result;
  StationReport report;
  Clock::time_point started = Clock::now();
};

int LoadImage(UnitRun& run) {
  const int status = LoadUnitImage(run.line.file, &run.image);
  run.report.fileSha256 = run.image.sha256;
  return status;
}

uint64_t BlocksOf(const UnitRun& run) {
  return run.flow == StationFlow::Read ? run.line.length / kBlockSize : run.image.layout.blocks.size();
}

void TellStart(UnitRun& run) {
  const StationOptions& options = run.line.options;
  const std::string& file = run.flow == StationFlow::Read ? run.line.out : run.line.file;
  WriteLineWhole(STDOUT_FILENO, options.json
                                    ? StartEvent()
                                    : StartText(run.flow, file, options.port, options.baud, BlocksOf(run)));
}

// The unit's part, once the port is open; Ctrl-C, SIGTERM and F1 leave it
// with what was done so far in run.result.
void DriveUnit(UnitRun& run, BlockLayout* read) {
  const UnitCommandSettings settings = SettingsOf(run.line.options);
  try {
    switch (run.flow) {
      case StationFlow::Write:
        WriteUnit(run.station, run.image.layout, settings, run.view, run.result);
        break;
      case StationFlow::Verify:
        VerifyUnit(run.station, run.image.layout, settings, run.view, run.result);
        break;
      case StationFlow::Read:
        ReadUnit(run.station, run.line.address, run.line.length, settings, run.view, run.result, read);
        break;
    }
  } catch (const RunAbandoned&) {
    ClearProgress(run.screen.progress);
    run.result.status = AbandonedExitStatus();
    run.result.failure = "stopped";
  }
}

int OpenAndDrive(UnitRun& run) {
  const StationOptions& options = run.line.options;
  run.station.name = options.port;
  run.station.waits = &ProgramWaits();
  std::string reason;
  if (OpenStationPort(run.station, options.device, options.baud, &reason) != 0) {
    Diagnose(options.port + " (" + options.device + "): " + reason);
    return kExitPort;
  }
  BlockLayout read;
  DriveUnit(run, &read);
  if (CloseStationPort(run.station, &reason) != 0) {
    Diagnose("closing " + options.port + " (" + options.device + "): " + reason);
    if (run.result.status == kExitDone) run.result.status = kExitPort;
  }
  if (!run.result.failure.empty()) Diagnose(run.result.failure);
  // A read that did not finish leaves no OUT behind.
  if (run.flow == StationFlow::Read && run.result.status == kExitDone &&
      !WriteImageFile(read, run.line.out, &run.report.fileSha256)) {
    run.result.status = EndingSignalArrived() ? AbandonedExitStatus() : kExitUsage;
  }
  return run.result.status;
}

void TellResult(UnitRun& run, int status) {
  const double seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
  const bool ok = status == kExitDone;
  WriteLineWhole(STDOUT_FILENO, run.line.options.json ? ResultEvent(run.result.counts, ok, status, seconds)
                                                      : ResultText(run.flow, run.result.counts, ok, seconds));
  if (run.line.options.report.empty()) return;
  StationReport& report = run.report;
  report.finished = SystemClock::now();
  report.counts = run.result.counts;
  report.seconds = seconds;
  report.ok = ok;
  report.status = status;
  report.written.assign(run.result.written.begin(), run.result.written.end());
  WriteReportFile(run.line.options.report, report);
}

}  // namespace

StationFlow FlowOf(StationCommand command) {
  if (command == StationCommand::Verify) return StationFlow::Verify;
  if (command == StationCommand::Read) return StationFlow::Read;
  return StationFlow::Write;
}

UnitCommandSettings SettingsOf(const StationOptions& options) {
  UnitCommandSettings settings;
  settings.timeoutMs = static_cast<int>(std::lround(options.timeoutSeconds * 1000));
  settings.retries = options.retries;
  settings.skipSame = options.skipSame;
  settings.waitUnitSeconds = options.waitUnitSeconds;
  return settings;
}

// F1 only reaches a command whose standard input is the operator's
// terminal; a script's input is left unread.
bool StartUnitConsole(KeyTraps& traps) {
  if (!StartCommandConsole(traps)) return false;
  if (isatty(STDIN_FILENO)) StartConsoleInput(STDIN_FILENO);
  return true;
}

StationReport StartedReport(StationFlow flow, const std::string& file, const std::string& port, long baud) {
  StationReport report;
  report.version = QBX_VERSION;
  report.flow = flow;
  report.file = file;
  report.port = port;
  report.baud = baud;
  report.started = SystemClock::now();
  return report;
}

int LoadUnitImage(const std::string& file, FirmwareImage* image) {
  std::vector<std::string> findings;
  std::string error;
  if (!LoadFirmwareImage(file, image, &findings, &error)) {
    Diagnose(file + ": " + error);
    return kExitUsage;
  }
  if (image->sound) return kExitDone;
  for (const std::string& finding : findings) WriteLineWhole(STDERR_FILENO, finding);
  Diagnose(file + " is not sound: nothing is sent to the unit");
  return kExitUsage;
}

int RunUnitCommand(const StationCommandLine& line) {
  if (line.options.ports.size() > 1) return RunRackCommand(line);
  UnitRun run{line, FlowOf(line.command), {}, {}, {}, {}, {}, {}, {}, Clock::now()};
  run.report = StartedReport(run.flow, run.flow == StationFlow::Read ? line.out : line.file,
                             line.options.port, line.options.baud);
  run.screen.progress = MakeProgressWriter(STDERR_FILENO, line.options.quiet);
  run.view = OneUnitView(run.screen, line.options.json);
  int status = StartUnitConsole(run.traps) ? kExitDone : kExitPort;
  if (status == kExitDone && run.flow != StationFlow::Read) status = LoadImage(run);
  run.result.counts.blocks = BlocksOf(run);
  if (status == kExitDone) {
    TellStart(run);
    status = OpenAndDrive(run);
  }
  TellResult(run, status);
  StopCommandConsole(run.traps);
  return status;
}

}  // namespace qbxflash
