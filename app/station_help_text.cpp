/*
 * Lays out the usage and help texts of a command word from its row and from the option table.
 * StationHelpText joins the usage lines, the description, the options whose mask holds the
 * command's bit, and the exit statuses. Option headings fill a column of fixed width, and the help
 * beside them is indented to match.
 */
#include "app/station_help_text.h"

#include <algorithm>

#include "app/station_command_words.h"
#include "app/station_option_table.h"

namespace qbxflash {

namespace {

constexpr size_t kHelpColumn = 22;

// text's lines, each but the first indented to the help's column.
std::string Indented(const std::string& text) {
  std::string lines;
  for (const char c : text) {
    lines += c;
    if (c == '\n') lines += std::string(kHelpColumn, ' ');
  }
  return lines + "\n";
}

std::string OptionLines(const StationOption& option) {
  std::string heading = "  " + OptionHeading(option.name, option.letter, option.value);
  // The + 1 keeps a blank between heading and help: 21 characters still fit in the 22 of the
  // column, 22 move the help to a line of its own.
  if (heading.size() + 1 > kHelpColumn) {
    heading += "\n";
    heading += std::string(kHelpColumn, ' ');
  } else {
    heading.resize(kHelpColumn, ' ');
  }
  return heading + Indented(option.help);
}

}  // namespace

std::string OptionHeading(const char* name, char letter, const char* value) {
  std::string heading = name;
  if (value) heading += std::string(" ") + value;
  if (letter != 0) {
    heading += std::string(", -") + letter;
    if (value) heading += std::string(" ") + value;
  }
  return heading;
}

std::string StationUsageLines(StationCommand command) {
  const std::string usage = CommandWordOf(command).usage;
  std::string lines;
  for (size_t start = 0; start < usage.size();) {
    // On the last line find gives npos, so min takes the size; start then passes the end and the
    // loop stops.
    const size_t end = std::min(usage.find('\n', start), usage.size());
    lines += (start == 0 ? "usage: qbxflash " : "       qbxflash ") + usage.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return lines;
}

std::string StationHelpText(StationCommand command) {
  const CommandWord& word = CommandWordOf(command);
  std::string text = StationUsageLines(command) + "\n" + word.about + "\noptions:\n";
  for (const StationOption& option : StationOptionTable()) {
    if ((option.commands & CommandBit(command)) != 0) text += OptionLines(option);
  }
  return text + "\n" + word.exits;
}

}  // namespace qbxflash
