#include "app/station_command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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
  return false;
}

bool TakesValue(const std::string& option) {
  return option != "--json" && option != "--quiet" && option != "--skip-same";
}

struct Parser {
  StationCommandLine& line;
  std::map<int, std::string> comDevices;
  bool portGiven = false;

  void Fail(const std::string& text) {
    if (line.error.empty()) line.error = text;
  }
  void Option(const std::string& option, const std::string& value);
};

void Parser::Option(const std::string& option, const std::string& value) {
  StationOptions& options = line.options;
  uint64_t number = 0;
  if (option == "--port") {
    if (portGiven) return Fail("--port is given twice");
    portGiven = true;
    options.port = value;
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
    if (value.size() < 3 || value[1] != '=' || value[0] < '1' || value[0] > '4') {
      return Fail("--com wants N=DEVICE with N from 1 to 4, not: " + value);
    }
    comDevices[value[0] - '0'] = value.substr(2);
  } else if (option == "--json") {
    options.json = true;
  } else if (option == "--quiet") {
    options.quiet = true;
  } else if (option == "--skip-same") {
    options.skipSame = true;
  }
}

// COM1 to COM4 (either case) through the --com map or /dev/ttyS0 to
// /dev/ttyS3; anything else is taken as a device path.
std::string DeviceFor(const std::string& port, const std::map<int, std::string>& comDevices) {
  const std::string upper = UpperCase(port);
  if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '4') {
    const int number = upper[3] - '0';
    const auto mapped = comDevices.find(number);
    if (mapped != comDevices.end()) return mapped->second;
    return "/dev/ttyS" + std::to_string(number - 1);
  }
  return port;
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

}  // namespace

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
  Parser parser{line, {}, false};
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
  line.options.device = DeviceFor(line.options.port, parser.comDevices);
  return line;
}

const char* StationUsageText() {
  return "usage: qbxflash write FILE            [options] [--retries N] [--skip-same] [--wait-unit SECONDS]\n"
         "       qbxflash verify FILE           [options]\n"
         "       qbxflash read ADDRESS LENGTH OUT [options]\n"
         "       qbxflash terminal              [--port P] [--baud R] [--log FILE]\n"
         "       qbxflash check FILE | prepare IN OUT | ports\n"
         "options: --port P  --baud R  --timeout SECONDS  --json  --report FILE  --quiet  --com N=DEVICE\n";
}

}  // namespace qbxflash
