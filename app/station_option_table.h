#pragma once
// The options of the command words: one table from which the command line
// is read and --help, the manual's option lists and the shell completion
// are written, so that none of them knows an option the others do not.
#include <map>
#include <string>
#include <vector>

#include "app/station_command_line.h"

namespace qbxflash {

constexpr unsigned CommandBit(StationCommand command) { return 1u << static_cast<unsigned>(command); }

// What the options have given so far; the ports are settled once all are
// read, as --com may come after the --port it maps.
struct OptionState {
  StationCommandLine& line;
  std::map<int, std::string> comDevices;
  std::vector<std::string> ports;
  // By ports: the name a station's profile gives the slot ("" for none).
  std::vector<std::string> slotNames;
  bool baudGiven = false;  // by the command line or a station's profile
};

struct StationOption {
  const char* name;   // "--port"
  char letter;        // 'p' for -p, 0 for none
  const char* value;  // what the value is called, nullptr for a switch
  unsigned commands;  // the CommandBit of each command word that takes it
  // Takes the value ("" for a switch): "" when it reads, else the complaint.
  std::string (*take)(OptionState& state, const std::string& value);
  const char* help;    // --help's lines for it, plain text
  const char* manual;  // the manual's paragraph for it, roff
};

// In the order --help, the manual and the completion show them. A name may
// stand twice, for two sets of command words that take it differently.
const std::vector<StationOption>& StationOptionTable();

// Whether command serves a unit on each --port given (write, verify,
// station), rather than one port alone.
bool TakesSeveralPorts(StationCommand command);

// command's option of that name ("--port") or letter ("-p"); nullptr when
// command takes none.
const StationOption* FindStationOption(StationCommand command, const std::string& name);

}  // namespace qbxflash
