#pragma once
// The sinks a command word's events go to, chosen from its command line,
// with the state each keeps. Adding a destination for the events is a
// sink of its own in station/ and one line in ChooseSinks.
#include <string>
#include <vector>

#include "app/command_files.h"
#include "app/station_command_line.h"
#include "station/event_outlet.h"
#include "station/json_lines_sink.h"
#include "station/one_unit_display.h"
#include "station/plain_lines_sink.h"
#include "station/rack_screen.h"
#include "station/report_sink.h"

namespace qbxflash {

struct CommandSinks {
  bool rack = false;  // several units: the rack's display, else the progress line
  OneUnitDisplay oneUnit;
  RackScreen screen;
  PlainLines plain;
  JsonLines json;
  ReportSink report;
};

// The display, the lines (plain or JSON), the report: each added to outlet
// when the command line asks for it. report is what the report begins with;
// files must outlive the sinks (its report place is filled in later).
void ChooseSinks(CommandSinks& sinks, EventOutlet& outlet, const StationCommandLine& line,
                 const CommandFiles& files, const StationReport& report);

// Once the blocks are known: the rack's lines for ports.
void StartDisplay(CommandSinks& sinks, const std::vector<std::string>& ports, uint64_t blocks, bool quiet);

// When the display is next due to be redrawn, in milliseconds; -1: never.
int DisplayDueMs(CommandSinks& sinks);

}  // namespace qbxflash
