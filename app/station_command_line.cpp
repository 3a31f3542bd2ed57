#include "app/station_command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "app/command_line.h"
#include "app/station_command_words.h"
#include "app/station_option_table.h"
#include "base/characters.h"
#include "platform/same_file.h"

namespace qbxflash {

namespace {

// A number as C writes it (0x for hex, a leading 0 for octal), or with K,
// M or G (KiB, MiB, GiB) after it as --max-size takes them.
bool ParseSizedNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str()) return false;
  int shift = 0;
  if (!SizeShift(end, &shift) || parsed > (UINT64_MAX >> shift)) return false;
  *value = uint64_t{parsed} << shift;
  return true;
}

struct Parser {
  OptionState state;

  void Fail(const std::string& text) {
    if (state.line.error.empty()) state.line.error = text;
  }
};

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

void TakeRange(Parser& parser, const std::string& addressText, const std::string& lengthText) {
  uint64_t address = 0;
  uint64_t length = 0;
  if (!ParseSizedNumber(addressText, &address) || address >= kAddressSpace) {
    return parser.Fail("ADDRESS wants a number below 2^32 (0x for hex, K or M after it), not: " +
                       addressText);
  }
  if (!ParseSizedNumber(lengthText, &length) || length == 0 || length > kAddressSpace - address) {
    return parser.Fail("LENGTH wants a number above 0 that ends within 2^32, not: " + lengthText);
  }
  StationCommandLine& line = parser.state.line;
  line.address = static_cast<uint32_t>(address);
  line.length = length;
}

void TakeOperands(Parser& parser, const CommandWord& word, const std::vector<std::string>& operands) {
  StationCommandLine& line = parser.state.line;
  for (size_t i = 0; i < operands.size(); ++i) {
    const std::string name = word.operands[i];
    if (operands[i].empty() && name != "ADDRESS" && name != "LENGTH") {
      return parser.Fail(name + " wants a file name, not an empty one");
    }
  }
  if (line.command == StationCommand::Read) {
    TakeRange(parser, operands[0], operands[1]);
    line.out = operands[2];
    return;
  }
  if (!operands.empty()) line.file = operands[0];
  if (operands.size() > 1) line.out = operands[1];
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

std::string NamedTwice(const std::string& first, const std::string& second, const std::string& device) {
  if (first == second) return "--port " + second + " is given twice";
  std::string text = "--port " + first;
  text += " and --port " + second;
  text += " name the same device, " + device;
  return text;
}

// Two names of one device would have two units' commands fight over it.
void TakePorts(Parser& parser) {
  std::vector<UnitPort>& ports = parser.state.line.options.ports;
  parser.state.line.options.portGiven = !parser.state.ports.empty();
  if (parser.state.ports.empty()) parser.state.ports.push_back(ports.front().name);
  ports.clear();
  for (const std::string& name : parser.state.ports) {
    const std::string device = DeviceFor(name, parser.state.comDevices);
    for (const UnitPort& earlier : ports) {
      if (NameOneFile(earlier.device, device)) parser.Fail(NamedTwice(earlier.name, name, earlier.device));
    }
    ports.push_back({name, device});
  }
  if (ports.size() > 1 && !parser.state.line.options.unitId.empty()) {
    parser.Fail("--unit-id names one unit: it cannot be given with several --port");
  }
}

// The broker's options go with --mqtt, and a client certificate with its
// key.
void CheckBrokerOptions(Parser& parser) {
  const StationOptions& options = parser.state.line.options;
  const bool publish = parser.state.line.command == StationCommand::Publish;
  // publish without --mqtt sends each command's events with the TLS files
  // that command named; the password and the spool may still be given.
  if (options.mqtt.empty()) {
    for (const auto& [given, name] :
         {std::pair{!options.mqttCa.empty(), "--mqtt-ca"},
          std::pair{!options.mqttCert.empty(), "--mqtt-cert"},
          std::pair{!options.mqttKey.empty(), "--mqtt-key"},
          std::pair{!publish && !options.mqttPasswordFile.empty(), "--mqtt-password-file"},
          std::pair{!publish && !options.spool.empty(), "--spool"}}) {
      if (given) parser.Fail(std::string(name) + " is for --mqtt, which is not given");
    }
  }
  if (options.mqttCert.empty() != options.mqttKey.empty()) {
    parser.Fail("--mqtt-cert and --mqtt-key go together: the certificate and its key");
  }
}

// "--name", "--name=value", "-x", "-xvalue": the option and its value, taken
// from the next argument when it wants one; the index of the last argument
// taken.
int TakeOption(Parser& parser, const CommandWord& word, int argc, const char* const* argv, int i) {
  const std::string arg = argv[i];
  const bool letter = arg[1] != '-';
  const size_t split = letter ? 2 : arg.find('=');
  const bool inlineValue = split < arg.size();
  const std::string name = arg.substr(0, split);
  const StationOption* option = FindStationOption(word.command, name);
  if (!option) {
    parser.Fail(std::string(word.word) + " does not take " + name);
    return i;
  }
  std::string value;
  if (!option->value) {
    if (inlineValue) parser.Fail(name + " takes no value");
  } else if (inlineValue) {
    value = arg.substr(letter ? split : split + 1);
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    parser.Fail(name + " wants a value");
  }
  if (parser.state.line.error.empty()) parser.Fail(option->take(parser.state, value));
  return i;
}

}  // namespace

int ComPortNumber(const std::string& port) {
  const std::string upper = UpperCase(port);
  if (upper.size() != 4 || upper.compare(0, 3, "COM") != 0 || upper[3] < '1' || upper[3] > '4') return 0;
  return upper[3] - '0';
}

StationCommand StationCommandOf(const char* word) {
  const CommandWord* found = word ? FindCommandWord(word) : nullptr;
  return found ? found->command : StationCommand::None;
}

StationCommandLine ParseStationCommandLine(int argc, const char* const* argv) {
  StationCommandLine line;
  const CommandWord* word = argc > 1 ? FindCommandWord(argv[1]) : nullptr;
  if (!word) {
    line.error = "not a command word";
    return line;
  }
  line.command = word->command;
  Parser parser{{line, {}, {}}};
  std::vector<std::string> operands;
  for (int i = 2; i < argc && line.error.empty(); ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) operands.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      i = TakeOption(parser, *word, argc, argv, i);
    } else {
      operands.push_back(arg);
    }
  }
  const size_t wanted = word->operands.size();
  if (line.error.empty() && !line.showHelp && operands.size() != wanted) {
    parser.Fail(std::string(word->word) + " wants " + std::to_string(wanted) + " operand" +
                (wanted == 1 ? "" : "s") + ", not " + std::to_string(operands.size()));
  }
  if (line.error.empty() && !line.showHelp) TakeOperands(parser, *word, operands);
  TakePorts(parser);
  CheckBrokerOptions(parser);
  return line;
}

}  // namespace qbxflash
