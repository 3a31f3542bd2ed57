#include "app/station_commands.h"

#include <cstdio>
#include <string>

#include "app/file_steps.h"
#include "app/port_listing.h"
#include "app/standard_output.h"
#include "app/station_command_line.h"
#include "app/terminal_command.h"
#include "app/unit_commands.h"
#include "base/diagnostics.h"

namespace qbxflash {

namespace {

constexpr int kUsageError = 2;

}  // namespace

int RunStationCommand(int argc, const char* const* argv) {
  const StationCommandLine line = ParseStationCommandLine(argc, argv);
  if (!line.error.empty()) {
    Diagnose(line.error);
    // The usage lines alone; WORD --help tells the rest.
    const std::string usage = StationUsageText();
    std::fputs(usage.substr(0, usage.find("\n\n") + 1).c_str(), stderr);
    return kUsageError;
  }
  if (line.command == StationCommand::Terminal) return RunTerminalCommand(line);
  if (line.showHelp) {
    std::fputs(StationUsageText(), stdout);
    return StandardOutputWritten() ? 0 : 1;
  }
  switch (line.command) {
    case StationCommand::Check: return RunCheckStep(line.file, true);
    case StationCommand::Prepare:
      return RunPrepareStep(line.file, line.out, {line.options.allowOverlap, line.options.maxSize});
    case StationCommand::Ports: return ListPortsCommand();
    case StationCommand::Write:
    case StationCommand::Verify:
    case StationCommand::Read: return RunUnitCommand(line);
    default: break;
  }
  Diagnose(std::string(argv[1]) + " is not built yet");
  return kUsageError;
}

}  // namespace qbxflash
