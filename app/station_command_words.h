#pragma once
// The command words: their operands and what their --help says of them
// besides the options.
#include <string>
#include <vector>

#include "app/station_command_line.h"

namespace qbxflash {

struct CommandWord {
  const char* word;
  StationCommand command;
  std::vector<const char*> operands;  // their names, in their order
  const char* usage;                  // the usage lines after "qbxflash ", one a line
  std::string about;                  // what it does
  const char* exits;                  // its exit statuses
};

// In the order the usage, the manual and the completion show them.
const std::vector<CommandWord>& CommandWords();

// The command word of that name or command; nullptr when there is none.
const CommandWord* FindCommandWord(const std::string& word);
const CommandWord& CommandWordOf(StationCommand command);

}  // namespace qbxflash
