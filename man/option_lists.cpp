// Writes the command words' option lists into the manual page and the bash
// completion from the option table the program reads its command line by:
//   qbx_option_lists man|completion TEMPLATE OUT
// Each marker line of TEMPLATE is replaced by the lists; the rest is copied.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/station_command_words.h"
#include "app/station_option_table.h"

namespace qbxflash {

namespace {

const char kManMarker[] = ".\\\" command options: written here from the option table";
const char kOptionsMarker[] = "        # command options: written here from the option table";
const char kValuesMarker[] = "            # options with a value: written here from the option table";

bool Takes(const StationOption& option, const CommandWord& word) {
  return (option.commands & CommandBit(word.command)) != 0;
}

std::string Roff(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

std::string ManHeading(const StationOption& option) {
  const std::string letter = option.letter ? Roff(std::string("-") + option.letter) : "";
  if (!option.value)
    return option.letter ? ".BR " + Roff(option.name) + " \", \" " + letter : ".B " + Roff(option.name);
  const std::string value = std::string(" \" ") + option.value;
  if (!option.letter) return ".BI " + Roff(option.name) + value + "\"";
  return ".BI " + Roff(option.name) + value + "\\fR, \\fP\" " + letter + value + "\"";
}

// ".BR write \", \" verify :" for an option some command words take.
std::string ManWords(const StationOption& option) {
  std::vector<const char*> words;
  for (const CommandWord& word : CommandWords()) {
    if (Takes(option, word)) words.push_back(word.word);
  }
  if (words.size() == CommandWords().size()) return {};
  std::string line = ".BR";
  for (size_t i = 0; i < words.size(); ++i) line += std::string(i ? " \", \" " : " ") + words[i];
  return line + " :\n";
}

std::string ManLists() {
  std::string text = "Each command word takes these:\n.RS\n";
  for (const CommandWord& word : CommandWords()) {
    text += ".TP 10\n.B " + std::string(word.word) + "\n";
    std::string names;
    for (const StationOption& option : StationOptionTable()) {
      if (Takes(option, word))
        names += std::string(names.empty() ? "" : ", ") + "\\fB" + Roff(option.name) + "\\fP";
    }
    text += names + "\n";
  }
  text += ".RE\n";
  for (const StationOption& option : StationOptionTable()) {
    text += ".TP\n" + ManHeading(option) + "\n" + ManWords(option) + option.manual + "\n";
  }
  return text;
}

std::string CompletionOptions() {
  std::string text;
  for (const CommandWord& word : CommandWords()) {
    std::string names;
    for (const StationOption& option : StationOptionTable()) {
      if (Takes(option, word)) names += std::string(names.empty() ? "" : " ") + option.name;
    }
    text += "        " + std::string(word.word) + ") echo \"" + names + "\" ;;\n";
  }
  return text;
}

std::string CompletionValues() {
  std::vector<std::string> names;
  for (const StationOption& option : StationOptionTable()) {
    if (!option.value) continue;
    std::vector<std::string> forms{option.name};
    if (option.letter) forms.push_back(std::string("-") + option.letter);
    for (const std::string& form : forms) {
      bool known = false;
      for (const std::string& name : names) known = known || name == form;
      if (!known) names.push_back(form);
    }
  }
  std::string text = "            ";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? " | " : "") + names[i];
  return text + ") ((i++)) ;;\n";
}

int Write(const std::string& mode, const std::string& from, const std::string& to) {
  std::ifstream in(from);
  if (!in) {
    std::cerr << from << ": cannot be read\n";
    return 1;
  }
  std::ostringstream out;
  int markers = 0;
  for (std::string line; std::getline(in, line);) {
    if (mode == "man" && line == kManMarker) {
      out << ManLists();
    } else if (mode == "completion" && line == kOptionsMarker) {
      out << CompletionOptions();
    } else if (mode == "completion" && line == kValuesMarker) {
      out << CompletionValues();
    } else {
      out << line << '\n';
      continue;
    }
    ++markers;
  }
  if (markers != (mode == "man" ? 1 : 2)) {
    std::cerr << from << ": not the markers of a " << mode << " template\n";
    return 1;
  }
  std::ofstream file(to, std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::cerr << to << ": cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace

}  // namespace qbxflash

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qbx_option_lists man|completion TEMPLATE OUT\n";
    return 2;
  }
  return qbxflash::Write(argv[1], argv[2], argv[3]);
}
