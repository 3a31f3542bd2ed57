#pragma once
// The command words for scripts and production lines: write, verify, read,
// terminal, and check, prepare and ports as words for the file steps and
// the port list. With no command word qbxflash is the operator's dialogue.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "link/port_tables.h"

namespace qbxflash {

enum class StationCommand { None, Write, Verify, Read, Terminal, Check, Prepare, Ports, Publish, Station };

// A unit's port as given (COM1 to COM4 or a device path) and the device it
// names.
struct UnitPort {
  std::string name;
  std::string device;
};

struct StationOptions {
  // Every --port given, in their order, COM2 when none is; write and verify
  // take one for each unit they serve, the others one.
  std::vector<UnitPort> ports{{"COM2", "/dev/ttyS1"}};
  bool portGiven = false;            // a --port was given; otherwise ports holds the default
  bool portFromEnvironment = false;  // the ports are QBXFLASH_PORT's
  long baud = 19200;
  double timeoutSeconds = 2.0;
  bool json = false;
  std::string report;  // --report FILE, "" for none
  bool quiet = false;
  int retries = 2;
  bool skipSame = false;
  bool keepUnwritten = false;  // write, station: the unit's bytes beside the file's; verify: the file's only
  bool dryRun = false;         // write --dry-run
  bool confirm = false;        // read --confirm
  double waitUnitSeconds = 0;  // 0: one reset only
  std::string log;             // terminal --log FILE
  bool allowOverlap = false;   // prepare --allow-overlap
  // --format and --base: FILE's format, or read's OUT's (forced only).
  FormatRequest format;
  // prepare: the longest OUT; write, verify: the most bytes FILE's blocks
  // may take. 0: not given.
  uint64_t maxSize = 0;
  // What a plant's collector files the events by: "" for not given (the
  // station is then the host name).
  std::string station;
  std::string operatorName;
  std::string workOrder;
  std::string unitId;  // one unit's only
  // A plant's broker: "" for none. The password is never an option: it
  // comes from QBXFLASH_MQTT_PASSWORD or the file named here.
  std::string mqtt;
  std::string mqttCa;
  std::string mqttCert;
  std::string mqttKey;
  std::string mqttPasswordFile;
  // Where events wait for the broker's acknowledgement: "" for the
  // default folder. spoolMax: the most bytes waiting there before a
  // command refuses to start.
  std::string spool;
  uint64_t spoolMax = uint64_t{256} << 20;
  std::string metrics;  // --metrics FILE, "" for none
  // The station: how it finds its units and what it gives each.
  double probeSeconds = 1.0;
  double goneAfterSeconds = 2.0;
  uint64_t count = 0;  // 0: no end but Ctrl-C, F1 or SIGTERM
  std::string journal;
  std::string serialFormat;
  std::string serialFile;
  uint64_t serialStart = 0;
  std::string profile;  // --profile FILE, read before the command line's options
  uint32_t serialAt = 0;
  bool serialGiven = false;
  bool serialStartGiven = false;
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

// The command word argv[1] names, None when it names none.
StationCommand StationCommandOf(const char* word);

// argv[1] is a command word.
StationCommandLine ParseStationCommandLine(int argc, const char* const* argv);

}  // namespace qbxflash
