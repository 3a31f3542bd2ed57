#include "app/unit_commands.h"

#include <unistd.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "api/unit_job.h"
#include "app/command_console.h"
#include "app/file_steps.h"
#include "base/diagnostics.h"
#include "console/console_input.h"
#include "console/key_traps.h"
#include "image/firmware_image.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

using SystemClock = std::chrono::system_clock;

}  // namespace

// Whatever is not Verify or Read counts as Write, so only those three commands may be passed in.
StationFlow FlowOf(StationCommand command) {
  if (command == StationCommand::Verify) return StationFlow::Verify;
  if (command == StationCommand::Read) return StationFlow::Read;
  return StationFlow::Write;
}

UnitCommandSettings SettingsOf(const StationOptions& options) {
  CommandOptions command;
  command.retries = options.retries;
  command.skipSame = options.skipSame;
  command.keepUnwritten = options.keepUnwritten;
  command.waitUnitSeconds = options.waitUnitSeconds;
  JobExtras extras;
  extras.dryRun = options.dryRun;
  extras.confirm = options.confirm;
  return JobSettingsOf(options.timeoutSeconds, command, extras);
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

int StartUnitCommand(const StationCommandLine& line, KeyTraps& traps, CommandFiles* files,
                     CommandSinks& sinks, EventOutlet& outlet, std::string* reason) {
  if (!StartUnitConsole(traps, reason)) return kExitPort;
  const int status = PrepareCommandFiles(line, files);
  if (status != kExitDone) {
    *reason = LastDiagnosis();
    return status;
  }
  return StartBrokerSink(sinks, outlet, line.options, reason);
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

int LoadUnitImage(const std::string& file, const StationOptions& options, FirmwareImage* image,
                  std::string* reason) {
  std::vector<std::string> findings;
  std::string error;
  // Ctrl-C, SIGTERM and F1 are acted on every few MiB of a large file.
  const LoadLimits limits{options.maxSize != 0 ? options.maxSize : kDefaultMaxPrepared, ServiceTraps,
                          options.format};
  int status = kExitUsage;
  try {
    bool refused = false;
    if (!LoadFirmwareImage(file, image, &findings, &error, limits, &refused)) {
      *reason = refused ? error : file + ": " + error;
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

std::string PortAndDevice(const std::string& port, const std::string& device) {
  return port == device ? port : port + " (" + device + ")";
}

std::string DefaultPortHint(const std::string& port) {
  return port + " is only the default port: 'qbxflash ports' lists the serial ports, --port names the unit's";
}

std::string PortNotOpened(const StationOptions& options, const std::string& port, const std::string& device,
                          const std::string& reason) {
  const std::string text = PortAndDevice(port, device) + ": " + reason;
  if (options.portFromEnvironment) return text + " (the port QBXFLASH_PORT names)";
  return options.portGiven ? text : text + " (" + DefaultPortHint(port) + ")";
}

}  // namespace qbxflash
