#pragma once
// The sinks a command word's events go to, chosen from its command line,
// with the state each keeps. Adding a destination for the events is a
// sink of its own in station/ and one line in ChooseSinks.
#include <string>
#include <vector>

#include "app/command_files.h"
#include "app/station_command_line.h"
#include "broker/publisher.h"
#include "broker/spool.h"
#include "station/event_outlet.h"
#include "station/json_lines_sink.h"
#include "station/metrics_sink.h"
#include "station/mqtt_sink.h"
#include "station/one_unit_display.h"
#include "station/plain_lines_sink.h"
#include "station/rack_screen.h"
#include "station/report_sink.h"

namespace qbxflash {

struct CommandSinks {
  CommandSinks() = default;
  CommandSinks(const CommandSinks&) = delete;
  CommandSinks& operator=(const CommandSinks&) = delete;
  bool rack = false;  // several units: the rack's display, else the progress line
  OneUnitDisplay oneUnit;
  RackScreen screen;
  PlainLines plain;
  JsonLines json;
  ReportSink report;
  // --mqtt: the spool the events wait in and the thread that sends them.
  Spool spool;
  Publisher publisher;
  bool publishing = false;
  MqttSink mqtt;
  MetricsSink metrics;
};

// The display, the lines (plain or JSON), the report, the metrics: each
// added to outlet when the command line asks for it. report is what the
// report begins with; files must outlive the sinks (its report place is
// filled in later).
// slots: a station's, shown on the rack's display even when it has one.
void ChooseSinks(CommandSinks& sinks, EventOutlet& outlet, const StationCommandLine& line,
                 const CommandFiles& files, const StationReport& report, bool slots = false);

// With --mqtt, the broker's sink, after the others: its spool opened and
// its publisher started. kExitDone, or kExitUsage with *reason told on
// standard error when the broker's password cannot be read or the spool is
// full or cannot be used: the command must not start, rather than lose its
// results (the other sinks still take its end).
int StartBrokerSink(CommandSinks& sinks, EventOutlet& outlet, const StationOptions& options,
                    std::string* reason);

// Once the blocks are known: the rack's lines for ports.
void StartDisplay(CommandSinks& sinks, const std::vector<UnitPort>& ports, uint64_t blocks, bool quiet);
// A station's display: its header of units done and failed, and its end.
void StartStationDisplay(CommandSinks& sinks);
void ShowEnding(CommandSinks& sinks);

// When the display is next due to be redrawn, in milliseconds; -1: never.
int DisplayDueMs(CommandSinks& sinks);

// After the command's last event: what the broker has not acknowledged yet
// waited for a little, then left in the spool, with a warning.
void FinishSinks(CommandSinks& sinks);

}  // namespace qbxflash
