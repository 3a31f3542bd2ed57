#include "app/unit_commands.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "app/command_console.h"
#include "app/command_files.h"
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
  StationFlow flow = FlowOf(line.command);
  KeyTraps traps{};
  FirmwareImage image{};
  StationLink station{};
  OneUnitScreen screen{};
  UnitCommandView view{};
  UnitCommandResult result{};
  StationReport report{};
  Clock::time_point started = Clock::now();
  bool told = false;     // the start line is out: the result line belongs after it
  std::string reason{};  // why the command failed, as standard error said it
  CommandFiles files{};
  PlantFields plant = PlantFieldsOf(line.options);
};

int LoadImage(UnitRun& run) {
  const int status = LoadUnitImage(run.line.file, run.line.options.maxSize, &run.image, &run.reason);
  run.report.fileSha256 = run.image.sha256;
  return status;
}

int Failed(UnitRun& run, int status, const std::string& why) {
  Diagnose(why);
  run.reason = why;
  return status;
}

uint64_t BlocksOf(const UnitRun& run) {
  return run.flow == StationFlow::Read ? BlocksCovering(run.line.address, run.line.length)
                                       : run.image.layout.blocks.size();
}

void TellStart(UnitRun& run) {
  const StationOptions& options = run.line.options;
  const std::string& file = run.flow == StationFlow::Read ? run.line.out : run.line.file;
  WriteLineWhole(STDOUT_FILENO,
                 options.json
                     ? Stamped(StartEvent(run.flow, file, options.ports.front().name, options.baud),
                               run.plant)
                     : StartText(run.flow, file, options.ports.front().name, options.baud, BlocksOf(run)));
  if (options.dryRun && !options.json) WriteLineWhole(STDOUT_FILENO, "Dry run: nothing is programmed.");
  run.told = true;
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
  run.station.name = options.ports.front().name;
  run.station.waits = &ProgramWaits();
  std::string reason;
  if (OpenStationPort(run.station, options.ports.front().device, options.baud, &reason) != 0) {
    return Failed(run, kExitPort,
                  PortNotOpened(options, options.ports.front().name, options.ports.front().device, reason));
  }
  BlockLayout read;
  DriveUnit(run, &read);
  if (CloseStationPort(run.station, &reason) != 0) {
    Diagnose("closing " + PortAndDevice(options.ports.front().name, options.ports.front().device) + ": " +
             reason);
    if (run.result.status == kExitDone) {
      run.result.status = kExitPort;
      run.reason = LastDiagnosis();
    }
  }
  if (!run.result.failure.empty()) Failed(run, run.result.status, run.result.failure);
  // A read that did not finish leaves no OUT behind; OUT holds the bytes
  // asked for, not all of the blocks read for them.
  const uint64_t from = run.line.address;
  if (run.flow == StationFlow::Read && run.result.status == kExitDone &&
      !WriteImageFile(read, from, from + run.line.length, run.line.out, &run.report.fileSha256)) {
    run.result.status = EndingSignalArrived() ? AbandonedExitStatus() : kExitUsage;
    run.reason = LastDiagnosis();
  }
  return run.result.status;
}

// A command that never began on the unit (its file refused, say) has no
// plain result line: its error on standard error says it all. A script's
// JSON still ends on the result event.
void TellResult(UnitRun& run, int status) {
  const double seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
  const bool ok = status == kExitDone;
  if (ok) run.reason.clear();
  if (run.line.options.json) {
    WriteLineWhole(STDOUT_FILENO,
                   Stamped(ResultEvent(run.result.counts, ok, status, seconds, run.reason), run.plant));
  } else if (run.told) {
    WriteLineWhole(STDOUT_FILENO,
                   ResultText(run.flow, run.result.counts, EndingOf(status), seconds, run.result.done));
  }
  if (run.line.options.report.empty()) return;
  StationReport& report = run.report;
  report.finished = SystemClock::now();
  report.counts = run.result.counts;
  report.seconds = seconds;
  report.ok = ok;
  report.status = status;
  report.reason = run.reason;
  report.written.assign(run.result.written.begin(), run.result.written.end());
  report.wouldWrite.assign(run.result.wouldWrite.begin(), run.result.wouldWrite.end());
  WriteReportFile(run.files.report, report);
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
  settings.dryRun = options.dryRun;
  settings.confirm = options.confirm;
  return settings;
}

PlantFields PlantFieldsOf(const StationOptions& options) {
  PlantFields plant;
  plant.run = NewRunId();
  plant.station = options.station.empty() ? HostName() : options.station;
  plant.operatorName = options.operatorName;
  plant.workOrder = options.workOrder;
  plant.unitId = options.unitId;
  return plant;
}

// F1 only reaches a command whose standard input is the operator's
// terminal; a script's input is left unread.
bool StartUnitConsole(KeyTraps& traps, std::string* reason) {
  if (!StartCommandConsole(traps)) {
    *reason = LastDiagnosis();
    return false;
  }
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

int LoadUnitImage(const std::string& file, uint64_t maxSize, FirmwareImage* image, std::string* reason) {
  std::vector<std::string> findings;
  std::string error;
  // Ctrl-C, SIGTERM and F1 are acted on every few MiB of a large file.
  const LoadLimits limits{maxSize != 0 ? maxSize : kDefaultMaxPrepared, ServiceTraps};
  int status = kExitUsage;
  try {
    if (!LoadFirmwareImage(file, image, &findings, &error, limits)) {
      *reason = file + ": " + error;
    } else if (image->sound) {
      return kExitDone;
    } else {
      for (const std::string& finding : findings) WriteLineWhole(STDERR_FILENO, finding);
      *reason = file + " is not sound: nothing is sent to the unit";
    }
  } catch (const std::bad_alloc&) {
    *reason = file + ": not enough memory to hold its blocks";
  } catch (const RunAbandoned&) {
    *reason = file + ": stopped while it was read";
    status = AbandonedExitStatus();
  }
  Diagnose(*reason);
  return status;
}

UnitEnding EndingOf(int status) {
  if (status == kExitDone) return UnitEnding::Done;
  return status > 128 ? UnitEnding::Stopped : UnitEnding::Failed;
}

std::string PortAndDevice(const std::string& port, const std::string& device) {
  return port == device ? port : port + " (" + device + ")";
}

std::string DefaultPortHint(const std::string& port) {
  return port + " is only the default port: 'qbxflash ports' lists the serial ports, --port names the unit's";
}

std::string PortNotOpened(const StationOptions& options, const std::string& port, const std::string& device,
                          const std::string& reason) {
  const std::string text = PortAndDevice(port, device) + ": " + reason;
  return options.portGiven ? text : text + " (" + DefaultPortHint(port) + ")";
}

int RunUnitCommand(const StationCommandLine& line) {
  if (line.options.ports.size() > 1) return RunRackCommand(line);
  UnitRun run{line};
  run.report = StartedReport(run.flow, run.flow == StationFlow::Read ? line.out : line.file,
                             line.options.ports.front().name, line.options.baud);
  run.report.plant = &run.plant;
  run.screen.progress = MakeProgressWriter(STDERR_FILENO, line.options.quiet);
  run.screen.plant = &run.plant;
  run.view = OneUnitView(run.screen, line.options.json);
  int status = StartUnitConsole(run.traps, &run.reason) ? kExitDone : kExitPort;
  if (status == kExitDone) {
    status = PrepareCommandFiles(line, &run.files);
    if (status != kExitDone) run.reason = LastDiagnosis();
  }
  if (status == kExitDone && run.flow != StationFlow::Read) status = LoadImage(run);
  run.result.counts.blocks = BlocksOf(run);
  run.result.counts.dryRun = line.options.dryRun;
  if (status == kExitDone) {
    TellStart(run);
    status = OpenAndDrive(run);
  }
  TellResult(run, status);
  StopCommandConsole(run.traps);
  return status;
}

}  // namespace qbxflash
