#include "app/station_command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "app/command_line.h"
#include "app/station_command_words.h"
#include "app/station_option_table.h"
#include "base/characters.h"
#include "platform/same_file.h"
#include "station/station_profile.h"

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
  // 0 means not a COM name: "COM5" is handed on as a path of that spelling.
  if (number == 0) return port;
  const auto mapped = comDevices.find(number);
  if (mapped != comDevices.end()) return mapped->second;
  // COM names count from 1 and the system's from 0, so COM2 is /dev/ttyS1.
  return "/dev/ttyS" + std::to_string(number - 1);
}

// Tells a repeated name from an alias: COM1 with /dev/ttyS0, unmapped, gets the second text, and
// so does COM1 with com1.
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
  parser.state.slotNames.resize(parser.state.ports.size());
  for (size_t i = 0; i < parser.state.ports.size(); ++i) {
    const std::string& given = parser.state.ports[i];
    const std::string device = DeviceFor(given, parser.state.comDevices);
    const std::string name = parser.state.slotNames[i].empty() ? given : parser.state.slotNames[i];
    for (const UnitPort& earlier : ports) {
      if (NameOneFile(earlier.device, device)) parser.Fail(NamedTwice(earlier.name, name, earlier.device));
      if (earlier.name == name) parser.Fail("two slots are named " + name);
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

// --base places a raw binary: it goes with --format bin or none, and bin
// wants it.
void CheckFormatOptions(Parser& parser) {
  const FormatRequest& format = parser.state.line.options.format;
  if (parser.state.line.command == StationCommand::Read || format.forced == nullptr) return;
  if (format.forced->wantsBase && !format.options.baseGiven) {
    parser.Fail(std::string("--format ") + format.forced->word +
                " wants --base ADDRESS: where the file's first byte goes");
  } else if (!format.forced->wantsBase && format.options.baseGiven) {
    parser.Fail(std::string("--base places a raw binary; it does not go with --format ") +
                format.forced->word);
  }
}

// One of the profile's options, taken as the command line takes it.
void TakeProfileOption(Parser& parser, const std::string& path, const ProfileOption& given) {
  const std::string where = path + ":" + std::to_string(given.line) + ": " + given.name + ": ";
  const StationOption* option = FindStationOption(StationCommand::Station, "--" + given.name);
  if (option == nullptr || given.name == "profile" || given.name == "help") {
    return parser.Fail(where + "not a key of a station's profile");
  }
  const bool isSwitch = option->value == nullptr;
  if (isSwitch != (given.kind != ProfileValue::Text)) {
    return parser.Fail(where + (isSwitch ? "wants true or false" : "wants a value, not true or false"));
  }
  if (given.kind == ProfileValue::SwitchOff) return;
  const std::string complaint = option->take(parser.state, given.value);
  if (!complaint.empty()) parser.Fail(where + complaint);
}

bool NamesPort(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-p" || arg.rfind("--port", 0) == 0 || (arg.rfind("-p", 0) == 0 && arg.size() > 2))
      return true;
  }
  return false;
}

// The path of --profile on the command line, "" for none.
std::string ProfilePath(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--profile" && i + 1 < argc) return argv[i + 1];
    if (arg.rfind("--profile=", 0) == 0) return arg.substr(10);
  }
  return {};
}

// A station's profile, taken before the command line's options so that
// those override it; its firmware file when the command line names none.
void TakeProfile(Parser& parser, int argc, const char* const* argv, std::vector<std::string>* operands) {
  const std::string path = ProfilePath(argc, argv);
  if (path.empty()) return;
  StationProfile profile;
  std::string why;
  if (!ReadStationProfile(path, &profile, &why)) return parser.Fail(why);
  const bool portsGiven = NamesPort(argc, argv);
  for (const ProfileOption& option : profile.options) {
    if (portsGiven && option.name == "port") continue;
    TakeProfileOption(parser, path, option);
  }
  if (!portsGiven) {
    for (const ProfileSlot& slot : profile.slots) {
      parser.state.ports.push_back(slot.port);
      parser.state.slotNames.push_back(slot.name);
    }
  }
  if (!profile.file.empty()) operands->push_back(profile.file);
}

// The value of an environment variable that gives a default; empty, as
// when unset: "NAME= qbxflash ..." is how a shell turns one off.
std::string DefaultFrom(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Blank-separated, as a rack's device names never hold blanks.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream blanks(text);
  std::vector<std::string> words;
  for (std::string word; blanks >> word;) words.push_back(word);
  return words;
}

void TakeDefaultPorts(Parser& parser, const CommandWord& word, const StationOption& option) {
  const std::vector<std::string> ports = Words(DefaultFrom("QBXFLASH_PORT"));
  if (ports.empty()) return;
  if (ports.size() > 1 && !TakesSeveralPorts(word.command)) {
    return parser.Fail("QBXFLASH_PORT: " + std::string(word.word) + " takes one port, not " +
                       std::to_string(ports.size()));
  }
  for (const std::string& port : ports) {
    const std::string complaint = option.take(parser.state, port);
    if (!complaint.empty()) return parser.Fail("QBXFLASH_PORT: " + complaint);
  }
  parser.state.line.options.portFromEnvironment = true;
}

// QBXFLASH_PORT and QBXFLASH_BAUD stand for a --port and a --baud that
// neither the command line nor a station's profile gives.
void TakeDefaults(Parser& parser, const CommandWord& word) {
  const StationCommand command = word.command;
  if (!parser.state.line.error.empty() || parser.state.line.showHelp) return;
  const StationOption* port = FindStationOption(command, "--port");
  if (port != nullptr && parser.state.ports.empty()) TakeDefaultPorts(parser, word, *port);
  const StationOption* baud = FindStationOption(command, "--baud");
  const std::string rate = DefaultFrom("QBXFLASH_BAUD");
  if (baud == nullptr || parser.state.baudGiven || rate.empty()) return;
  const std::string complaint = baud->take(parser.state, rate);
  if (!complaint.empty()) parser.Fail("QBXFLASH_BAUD: " + complaint);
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
  Parser parser{{line, {}, {}, {}}};
  std::vector<std::string> profileOperands;
  if (word->command == StationCommand::Station) TakeProfile(parser, argc, argv, &profileOperands);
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
  if (operands.empty()) operands = profileOperands;
  const size_t wanted = word->operands.size();
  if (line.error.empty() && !line.showHelp && operands.size() != wanted) {
    parser.Fail(std::string(word->word) + " wants " + std::to_string(wanted) + " operand" +
                (wanted == 1 ? "" : "s") + ", not " + std::to_string(operands.size()));
  }
  if (line.error.empty() && !line.showHelp) TakeOperands(parser, *word, operands);
  TakeDefaults(parser, *word);
  TakePorts(parser);
  CheckBrokerOptions(parser);
  CheckFormatOptions(parser);
  return line;
}

}  // namespace qbxflash
