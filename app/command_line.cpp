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

bool ParseSize(const std::string& text, uint64_t* size) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[digits++] - '0');
  }
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K" || unit == "KiB") {
    shift = 10;
  } else if (unit == "M" || unit == "MiB") {
    shift = 20;
  } else if (unit == "G" || unit == "GiB") {
    shift = 30;
  } else if (!unit.empty()) {
    return false;
  }
  if (digits == 0 || value == 0 || value > (UINT64_MAX >> shift)) return false;
  *size = value << shift;
  return true;
}

const char* UsageText() {
  return "usage: qbxflash [--com N=DEVICE]... [--list-ports] [--help] [--version]\n"
         "       qbxflash --check FILE\n"
         "       qbxflash --prepare IN OUT [--allow-overlap] [--max-size SIZE]\n";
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
    } else if (arg == "--allow-overlap") {
      line.allowOverlap = true;
    } else if (arg == "--max-size" && i + 1 < argc) {
      if (!ParseSize(argv[++i], &line.maxSize))
        line.error = std::string("--max-size wants a size such as 64M, not: ") + argv[i];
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
  if (line.error.empty() && (line.allowOverlap || line.maxSize != 0) && line.prepareIn.empty()) {
    line.error = "--allow-overlap and --max-size go with --prepare";
  }
  return line;
}

}  // namespace qbxflash
