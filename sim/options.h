// qbxsim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/unit_faults.h"

namespace qbxsim {

struct SimConfig {
  UnitFaults faults;
  std::string linkPath;
  std::string flashOut;
  std::string flashIn;
  std::string flashOutEach;  // a pattern with %n, the unit's number
  bool empty = false;        // no unit in the slot until one is inserted
  bool once = false;
  bool trace = false;
  long baud = 0;  // 0: as fast as the pty moves bytes
  // Each byte the unit sends is a write of its own at its own time, as a
  // UART without a receive FIFO hands them over; needs a baud rate.
  bool bytePacing = false;
  long unsolicitedEveryMs = 0;
  std::int64_t powerOnAfterNs = 0;  // 0: on from the start
};

enum class CommandAction { Run, Help, Version, BadUsage };

struct ParsedCommand {
  CommandAction action = CommandAction::Run;
  SimConfig config;
  std::string error;  // for BadUsage
};

ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

// The fault options alone (the unsolicited lists among them), as written
// on the command line, into faults. Returns an empty string or the complaint.
std::string ParseUnitFaults(const std::vector<std::string>& args, UnitFaults& faults);

std::string UsageText();

}  // namespace qbxsim
