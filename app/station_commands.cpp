/*
 * Runs one command word and turns its outcome into the exit status. The parsed line decides in a
 * fixed order: an error first, then help, then the command's own function, whose result is passed
 * on unchanged. No command is started for a line with an error or with --help.
 */
#include "app/station_commands.h"

#include <cstdio>
#include <string>

#include "app/file_steps.h"
#include "app/port_listing.h"
#include "app/publish_command.h"
#include "app/standard_output.h"
#include "app/station_command_line.h"
#include "app/station_help_text.h"
#include "app/station_run.h"
#include "app/terminal_command.h"
#include "app/unit_commands.h"
#include "base/diagnostics.h"

namespace qbxflash {

namespace {

constexpr int kUsageError = 2;

}  // namespace

int RunStationCommand(int argc, const char* const* argv) {
  const StationCommandLine line = ParseStationCommandLine(argc, argv);
  // Tested before showHelp, so a line that holds both a mistake and --help ends with status 2, not
  // 0.
  if (!line.error.empty()) {
    Diagnose(line.error);
    // The usage lines alone; WORD --help tells the rest.
    std::fputs(StationUsageLines(line.command).c_str(), stderr);
    return kUsageError;
  }
  if (line.showHelp) {
    return StandardOutputTakes(StationHelpText(line.command).c_str()) ? 0 : 1;
  }
  if (line.command == StationCommand::Terminal) return RunTerminalCommand(line);
  switch (line.command) {
    case StationCommand::Check: return RunCheckStep(line.file, true, line.options.format);
    case StationCommand::Prepare:
      return RunPrepareStep(line.file, line.out,
                            {line.options.allowOverlap, line.options.maxSize, line.options.format});
    case StationCommand::Ports: return ListPortsCommand();
    case StationCommand::Publish: return RunPublishCommand(line);
    case StationCommand::Station: return RunStationWord(line);
    case StationCommand::Write:
    case StationCommand::Verify:
    case StationCommand::Read: return RunUnitCommand(line);
    default: break;
  }
  // Every command but None has its case above, so only None arrives here; argv[1] must exist.
  Diagnose(std::string(argv[1]) + " is not built yet");
  return kUsageError;
}

}  // namespace qbxflash
