// qbxsim's command line.
#pragma once

#include <string>
#include <vector>

#include "sim/unit_faults.h"

namespace qbxsim {

struct SimConfig {
  UnitFaults faults;
  std::string link_path;
  std::string flash_out;
  bool once = false;
  bool trace = false;
  long baud = 0;  // 0: as fast as the pty moves bytes
  long unsolicited_every_ms = 0;
};

enum class CommandAction { run, help, version, bad_usage };

struct ParsedCommand {
  CommandAction action = CommandAction::run;
  SimConfig config;
  std::string error;  // for bad_usage
};

ParsedCommand parse_command_line(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace qbxsim
