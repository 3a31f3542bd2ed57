#pragma once
// qbxflash's command line: COM ports mapped to serial devices, the list of
// serial devices, help, version, and the check and prepare steps for
// firmware files.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qbxflash {

struct CommandLine {
  std::vector<std::pair<int, std::string>> comMappings;  // COM n -> device path
  bool showHelp = false;
  bool showVersion = false;
  bool listPorts = false;
  std::string checkFile;              // --check FILE
  std::string prepareIn, prepareOut;  // --prepare IN OUT
  bool allowOverlap = false;          // --allow-overlap, with --prepare
  uint64_t maxSize = 0;               // --max-size SIZE, with --prepare; 0: not given
  std::string error;                  // set when the command line does not read
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
// --max-size's value: "65536", "512K", "64M", "4G" (or KiB, MiB, GiB), at
// least 1 byte; false when it does not read.
bool ParseSize(const std::string& text, uint64_t* size);
// How far a size's suffix shifts its number: "" 0, K or KiB 10, M or MiB
// 20, G or GiB 30; false for any other suffix.
bool SizeShift(const std::string& unit, int* shift);
// --com's value: "N=DEVICE" with N from 1 to 4 and a device path that is
// not empty; false when it does not read.
bool ParseComMapping(const std::string& text, std::pair<int, std::string>* mapping);
const char* UsageText();

}  // namespace qbxflash
