#pragma once
// The command words for scripts and production lines: write, verify, read,
// terminal, and check, prepare and ports as words for the file steps and
// the port list. With no command word qbxflash is the operator's dialogue.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qbxflash {

enum class StationCommand { None, Write, Verify, Read, Terminal, Check, Prepare, Ports };

struct StationOptions {
  std::string port = "COM2";  // as given: COM1 to COM4 or a device path
  std::string device;         // what it names
  // write and verify: every --port given, in their order, and the devices
  // they name; port and device are the first. One entry when one is given.
  std::vector<std::string> ports;
  std::vector<std::string> devices;
  long baud = 19200;
  double timeoutSeconds = 2.0;
  bool json = false;
  std::string report;  // --report FILE, "" for none
  bool quiet = false;
  int retries = 2;
  bool skipSame = false;
  double waitUnitSeconds = 0;  // 0: one reset only
  std::string log;             // terminal --log FILE
  bool allowOverlap = false;   // prepare --allow-overlap
  uint64_t maxSize = 0;        // --max-size SIZE (prepare, write, verify); 0: not given
};

struct StationCommandLine {
  StationCommand command = StationCommand::None;
  std::string file;  // write, verify, check: FILE; prepare: IN
  std::string out;   // read, prepare: OUT
  uint32_t address = 0;
  uint64_t length = 0;
  StationOptions options;
  bool showHelp = false;
  std::string error;  // set when the command line does not read (exit status 2)
};

// 1 to 4 for a port named COM1 to COM4 (either case), 0 for a device path.
int ComPortNumber(const std::string& port);

// The command word argv[1] names, None when it names none.
StationCommand StationCommandOf(const char* word);

// argv[1] is a command word.
StationCommandLine ParseStationCommandLine(int argc, const char* const* argv);

const char* StationUsageText();

}  // namespace qbxflash
