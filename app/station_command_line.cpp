#include "app/station_command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/command_line.h"
#include "base/characters.h"

namespace qbxflash {

namespace {

struct Word {
  const char* word;
  StationCommand command;
  int operands;
};

constexpr Word kWords[] = {
    {"write", StationCommand::Write, 1}, {"verify", StationCommand::Verify, 1},
    {"read", StationCommand::Read, 3},   {"terminal", StationCommand::Terminal, 0},
    {"check", StationCommand::Check, 1}, {"prepare", StationCommand::Prepare, 2},
    {"ports", StationCommand::Ports, 0},
};

const Word* WordOf(const char* text) {
  for (const Word& word : kWords) {
    if (std::strcmp(word.word, text) == 0) return &word;
  }
  return nullptr;
}

// A number as C writes it (0x for hex, a leading 0 for octal), whole.
bool ParseCNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > 86400) return false;
  *seconds = parsed;
  return true;
}

bool IsRate(long baud) {
  return baud == 9600 || baud == 19200 || baud == 38400 || baud == 57600 || baud == 115200;
}

// Which options each command takes: the common ones for the unit commands,
// the write's own, the terminal's few.
bool Allowed(StationCommand command, const std::string& option) {
  const bool unit = command == StationCommand::Write || command == StationCommand::Verify ||
                    command == StationCommand::Read;
  if (option == "--port" || option == "--baud" || option == "--com") {
    return unit || command == StationCommand::Terminal;
  }
  if (option == "--log") return command == StationCommand::Terminal;
  if (option == "--timeout" || option == "--json" || option == "--report" || option == "--quiet") return unit;
  if (option == "--retries" || option == "--skip-same" || option == "--wait-unit") {
    return command == StationCommand::Write;
  }
  if (option == "--max-size") {
    return command == StationCommand::Prepare || command == StationCommand::Write ||
           command == StationCommand::Verify;
  }
  if (option == "--allow-overlap") return command == StationCommand::Prepare;
  return false;
}

bool TakesValue(const std::string& option) {
  return option != "--json" && option != "--quiet" && option != "--skip-same" && option != "--allow-overlap";
}

struct Parser {
  StationCommandLine& line;
  std::map<int, std::string> comDevices;
  std::vector<std::string> ports;

  void Fail(const std::string& text) {
    if (line.error.empty()) line.error = text;
  }
  void Option(const std::string& option, const std::string& value);
};

void Parser::Option(const std::string& option, const std::string& value) {
  StationOptions& options = line.options;
  uint64_t number = 0;
  if (option == "--port") {
    const bool many = line.command == StationCommand::Write || line.command == StationCommand::Verify;
    if (!ports.empty() && !many) return Fail("--port is given twice");
    ports.push_back(value);
  } else if (option == "--baud") {
    if (!ParseCNumber(value, &number) || number > 115200 || !IsRate(static_cast<long>(number))) {
      return Fail("--baud wants one of 9600, 19200, 38400, 57600, 115200, not: " + value);
    }
    options.baud = static_cast<long>(number);
  } else if (option == "--timeout") {
    if (!ParseSeconds(value, &options.timeoutSeconds))
      return Fail("--timeout wants seconds above 0, not: " + value);
  } else if (option == "--wait-unit") {
    if (!ParseSeconds(value, &options.waitUnitSeconds)) {
      return Fail("--wait-unit wants seconds above 0, not: " + value);
    }
  } else if (option == "--retries") {
    if (!ParseCNumber(value, &number) || number > 100) return Fail("--retries wants 0 to 100, not: " + value);
    options.retries = static_cast<int>(number);
  } else if (option == "--report") {
    options.report = value;
  } else if (option == "--log") {
    options.log = value;
  } else if (option == "--com") {
    std::pair<int, std::string> mapping;
    if (!ParseComMapping(value, &mapping))
      return Fail("--com wants N=DEVICE with N from 1 to 4, not: " + value);
    comDevices[mapping.first] = mapping.second;
  } else if (option == "--json") {
    options.json = true;
  } else if (option == "--quiet") {
    options.quiet = true;
  } else if (option == "--skip-same") {
    options.skipSame = true;
  } else if (option == "--allow-overlap") {
    options.allowOverlap = true;
  } else if (option == "--max-size") {
    if (!ParseSize(value, &options.maxSize))
      return Fail("--max-size wants a size such as 64M, not: " + value);
  }
}

// COM1 to COM4 through the --com map or /dev/ttyS0 to /dev/ttyS3; anything
// else is taken as a device path.
std::string DeviceFor(const std::string& port, const std::map<int, std::string>& comDevices) {
  const int number = ComPortNumber(port);
  if (number == 0) return port;
  const auto mapped = comDevices.find(number);
  if (mapped != comDevices.end()) return mapped->second;
  return "/dev/ttyS" + std::to_string(number - 1);
}

void TakeOperands(Parser& parser, const std::vector<std::string>& operands) {
  StationCommandLine& line = parser.line;
  if (line.command == StationCommand::Read) {
    uint64_t length = 0;
    uint64_t address = 0;
    if (!ParseCNumber(operands[0], &address) || address > 0xFFFFFFFFu || address % 256 != 0) {
      return parser.Fail("ADDRESS wants a multiple of 256 below 2^32, not: " + operands[0]);
    }
    if (!ParseCNumber(operands[1], &length) || length == 0 || length % 256 != 0 ||
        length > (uint64_t{1} << 32) - address) {
      return parser.Fail("LENGTH wants a multiple of 256 above 0 that ends within 2^32, not: " + operands[1]);
    }
    line.address = static_cast<uint32_t>(address);
    line.length = length;
    line.out = operands[2];
    return;
  }
  if (!operands.empty()) line.file = operands[0];
  if (operands.size() > 1) line.out = operands[1];
}

std::string NamedTwice(const std::string& first, const std::string& second, const std::string& device) {
  if (first == second) return "--port " + second + " is given twice";
  std::string text = "--port " + first;
  text += " and --port " + second;
  text += " name the same device, " + device;
  return text;
}

// Two names of one device would have two units' commands fight over it.
void TakePorts(Parser& parser) {
  StationOptions& options = parser.line.options;
  if (parser.ports.empty()) parser.ports.push_back(options.port);
  for (const std::string& port : parser.ports) {
    const std::string device = DeviceFor(port, parser.comDevices);
    for (size_t i = 0; i < options.devices.size(); ++i) {
      if (options.devices[i] == device) parser.Fail(NamedTwice(options.ports[i], port, device));
    }
    options.ports.push_back(port);
    options.devices.push_back(device);
  }
  options.port = options.ports.front();
  options.device = options.devices.front();
}

}  // namespace

int ComPortNumber(const std::string& port) {
  const std::string upper = UpperCase(port);
  if (upper.size() != 4 || upper.compare(0, 3, "COM") != 0 || upper[3] < '1' || upper[3] > '4') return 0;
  return upper[3] - '0';
}

StationCommand StationCommandOf(const char* word) {
  const Word* found = word ? WordOf(word) : nullptr;
  return found ? found->command : StationCommand::None;
}

StationCommandLine ParseStationCommandLine(int argc, const char* const* argv) {
  StationCommandLine line;
  const Word* word = argc > 1 ? WordOf(argv[1]) : nullptr;
  if (!word) {
    line.error = "not a command word";
    return line;
  }
  line.command = word->command;
  Parser parser{line, {}, {}};
  std::vector<std::string> operands;
  for (int i = 2; i < argc && line.error.empty(); ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.showHelp = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      if (arg == "--" && i + 1 < argc) arg = argv[++i];
      operands.push_back(arg);
      continue;
    }
    std::string value;
    const size_t equals = arg.find('=');
    const bool inlineValue = equals != std::string::npos;
    const std::string option = inlineValue ? arg.substr(0, equals) : arg;
    if (!Allowed(line.command, option)) {
      parser.Fail(std::string(word->word) + " does not take " + option);
      break;
    }
    if (TakesValue(option)) {
      if (inlineValue) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        parser.Fail(option + " wants a value");
        break;
      }
    } else if (inlineValue) {
      parser.Fail(option + " takes no value");
      break;
    }
    parser.Option(option, value);
  }
  if (line.error.empty() && !line.showHelp && static_cast<int>(operands.size()) != word->operands) {
    parser.Fail(std::string(word->word) + " wants " + std::to_string(word->operands) + " operand" +
                (word->operands == 1 ? "" : "s") + ", not " + std::to_string(operands.size()));
  }
  if (line.error.empty() && !line.showHelp) TakeOperands(parser, operands);
  TakePorts(parser);
  return line;
}

const char* StationUsageText() {
  return "usage: qbxflash write FILE [options] [--retries N] [--skip-same]\n"
         "                      [--wait-unit SECONDS] [--max-size SIZE]\n"
         "       qbxflash verify FILE [options] [--max-size SIZE]\n"
         "       qbxflash write|verify FILE --port P1 --port P2 ... [options]\n"
         "       qbxflash read ADDRESS LENGTH OUT [options]\n"
         "       qbxflash terminal [--port P] [--baud R] [--com N=DEVICE] [--log FILE]\n"
         "       qbxflash check FILE | ports\n"
         "       qbxflash prepare IN OUT [--allow-overlap] [--max-size SIZE]\n"
         "\n"
         "  write      reset the unit, put it into program mode, then program and\n"
         "             verify every block of FILE\n"
         "  verify     compare the unit's blocks with FILE's, programming nothing;\n"
         "             the blocks that differ are listed\n"
         "  read       read LENGTH bytes from ADDRESS into OUT as S-records, as\n"
         "             --prepare writes them (0x for hex, both multiples of 256);\n"
         "             a read that does not finish leaves no OUT\n"
         "  terminal   the hex terminal on its own; F10 or Ctrl-] leaves it\n"
         "  check, prepare, ports\n"
         "             the same as --check FILE, --prepare IN OUT, --list-ports;\n"
         "             check also says what write sends of FILE\n"
         "FILE is an S-record or an Intel HEX file (':' as its first character),\n"
         "sent as whole 256-byte blocks in ascending order, 0xFF where no record\n"
         "has data; any name, no prepare step.\n"
         "\n"
         "options of write, verify and read ([options]; terminal takes --port,\n"
         "--com, --baud and --log):\n"
         "  --port P            COM1 to COM4 or a device path (default COM2);\n"
         "                      write and verify: repeat it for several units at\n"
         "                      once, each on its own port\n"
         "  --com N=DEVICE      COM N is DEVICE (default /dev/ttyS(N-1)); repeatable\n"
         "  --baud R            9600, 19200, 38400, 57600 or 115200 (default 19200)\n"
         "  --timeout SECONDS   how long a reply may take to begin and the line may\n"
         "                      pause inside one (default 2)\n"
         "  --json              one JSON object a line on standard output for each\n"
         "                      event: start, unit, block, result\n"
         "  --report FILE       one JSON object in FILE however the command ends,\n"
         "                      written whole or not at all\n"
         "  --quiet             no progress line on standard error\n"
         "  --retries N         write: send a block whose reply or read-back is\n"
         "                      wrong up to N times more (0 to 100, default 2)\n"
         "  --skip-same         write: read each block first, program only those\n"
         "                      that differ\n"
         "  --wait-unit SECONDS write: repeat the reset about every half second\n"
         "                      until the unit answers, for up to SECONDS\n"
         "  --max-size SIZE     write, verify: refuse a FILE whose blocks take more\n"
         "                      than SIZE bytes (K, M, G; default 64M)\n"
         "  --log FILE          terminal: log every byte both ways, time-stamped\n"
         "  --help              show this text and exit\n"
         "\n"
         "exit status: 0 done (verify: the unit holds FILE's data); 1 a block\n"
         "failed after its retries, a wrong handshake answer, or verify found\n"
         "differences; 2 a usage error, or a file that cannot be read or is not\n"
         "sound; 3 the port could not be opened or failed; 4 the unit did not\n"
         "answer in time; 130 Ctrl-C or F1; 143 SIGTERM. Several units: 0 when\n"
         "every unit is done, otherwise 1, each unit's own status in --json and\n"
         "--report.\n";
}

}  // namespace qbxflash
