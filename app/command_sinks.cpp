#include "app/command_sinks.h"

#include <unistd.h>

#include <chrono>

namespace qbxflash {

void ChooseSinks(CommandSinks& sinks, EventOutlet& outlet, const StationCommandLine& line,
                 const CommandFiles& files, const StationReport& report) {
  const StationOptions& options = line.options;
  sinks.rack = options.ports.size() > 1;
  const LineOut out = sinks.rack ? RackLines(sinks.screen) : StandardOutputLines();
  sinks.plain.out = out;
  sinks.json = JsonLines{out, &outlet.plant};
  sinks.report = ReportSink{report, &files.report, &outlet.plant};
  if (sinks.rack) {
    AddSink(outlet, RackDisplaySink(sinks.screen));
  } else {
    sinks.oneUnit.progress = MakeProgressWriter(STDERR_FILENO, options.quiet);
    AddSink(outlet, OneUnitDisplaySink(sinks.oneUnit));
  }
  AddSink(outlet, options.json ? JsonLinesSink(sinks.json) : PlainLinesSink(sinks.plain));
  if (!options.report.empty()) AddSink(outlet, ReportFileSink(sinks.report));
}

void StartDisplay(CommandSinks& sinks, const std::vector<std::string>& ports, uint64_t blocks, bool quiet) {
  if (sinks.rack) StartRackScreen(sinks.screen, ports, blocks, quiet);
}

int DisplayDueMs(CommandSinks& sinks) {
  return sinks.rack ? DrawRackIfDue(sinks.screen, std::chrono::steady_clock::now()) : -1;
}

}  // namespace qbxflash
