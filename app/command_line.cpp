#include "app/command_line.h"

#include <cstring>

namespace qbxflash {

namespace {

// "N=DEVICE" with N from 1 to 4 and a device path that is not empty.
bool ParseComMapping(const std::string& text, std::pair<int, std::string>* mapping) {
  if (text.size() < 3 || text[1] != '=' || text[0] < '1' || text[0] > '4') return false;
  *mapping = {text[0] - '0', text.substr(2)};
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: qbxflash [--com N=DEVICE]... [--list-ports] [--help] [--version]\n"
         "       qbxflash --check FILE\n"
         "       qbxflash --prepare IN OUT\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc && line.error.empty(); ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      line.showHelp = true;
    } else if (arg == "--version") {
      line.showVersion = true;
    } else if (arg == "--check" && i + 1 < argc && *argv[i + 1] && line.checkFile.empty()) {
      line.checkFile = argv[++i];
    } else if (arg == "--prepare" && i + 2 < argc && *argv[i + 1] && *argv[i + 2] && line.prepareIn.empty()) {
      line.prepareIn = argv[++i];
      line.prepareOut = argv[++i];
    } else if (arg == "--list-ports") {
      line.listPorts = true;
    } else if (arg == "--com" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.rfind("--com=", 0) == 0) {
      value = arg.substr(6);
    } else {
      line.error = "unknown option or missing value: " + arg;
    }
    if (!value.empty()) {
      std::pair<int, std::string> mapping;
      if (ParseComMapping(value, &mapping)) {
        line.comMappings.push_back(mapping);
      } else {
        line.error = "--com wants N=DEVICE with N from 1 to 4, not: " + value;
      }
    }
  }
  if (line.error.empty() && !line.checkFile.empty() && !line.prepareIn.empty()) {
    line.error = "--check and --prepare are two separate steps";
  }
  return line;
}

}  // namespace qbxflash
