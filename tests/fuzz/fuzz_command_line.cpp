// qbxflash's two command lines on any arguments, the input split into them
// at NUL bytes: the dialogue's options, and the command words' (the input
// after a command word chosen by its first byte). A parse either fails with
// a complaint or gives settings within the options' limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/station_command_line.h"

namespace qbxflash {

namespace {

// Runs each input through both parsers and traps when an accepted parse breaks one of the rules
// checked here. The arguments are split once: the dialogue's parser gets them all, the command
// words' parser all but the first, behind a word from this table. Both checks put the program's
// name in front, as main would receive it.
const char* const kWords[] = {"write", "verify", "read", "terminal", "check", "prepare", "ports"};

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size) {
  // Starting with one empty argument means the result is never empty, which the entry point needs
  // to skip the first. The bytes "a", 0, 0, "b" give "a", "" and "b".
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  return args;
}

// The pointers borrow the strings' own storage, so args must outlive the result and stay
// unchanged. The closing null is not counted in the argc that callers pass.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return argv;
}

void CheckDialogueLine(const std::vector<std::string>& args) {
  std::vector<std::string> line{"qbxflash"};
  line.insert(line.end(), args.begin(), args.end());
  const std::vector<const char*> argv = Argv(line);
  const CommandLine parsed = ParseCommandLine(static_cast<int>(line.size()), argv.data());
  if (!parsed.error.empty()) return;
  for (const auto& [port, device] : parsed.comMappings) {
    if (port < 1 || port > 4 || device.empty()) __builtin_trap();
  }
  const bool check = !parsed.checkFile.empty();
  const bool prepare = !parsed.prepareIn.empty();
  // True when just one of the two prepare names is set: they come together or not at all.
  if (prepare == parsed.prepareOut.empty()) __builtin_trap();
  if (static_cast<int>(check) + static_cast<int>(prepare) + static_cast<int>(parsed.listPorts) > 1)
    __builtin_trap();
}

bool IsRate(long baud) {
  return baud == 9600 || baud == 19200 || baud == 38400 || baud == 57600 || baud == 115200;
}

void CheckStationLine(const char* word, const std::vector<std::string>& args) {
  std::vector<std::string> line{"qbxflash", word};
  line.insert(line.end(), args.begin(), args.end());
  const std::vector<const char*> argv = Argv(line);
  const StationCommandLine parsed = ParseStationCommandLine(static_cast<int>(line.size()), argv.data());
  if (!parsed.error.empty() || parsed.showHelp) return;
  if (parsed.command != StationCommandOf(word)) __builtin_trap();
  const StationOptions& options = parsed.options;
  if (!IsRate(options.baud) || !(options.timeoutSeconds > 0 && options.timeoutSeconds <= 86400))
    __builtin_trap();
  if (options.retries < 0 || options.retries > 100 || options.waitUnitSeconds < 0) __builtin_trap();
  // The end may be exactly 2^32, so the last byte can be read: address 0xFFFFFFFF with length 1
  // passes.
  if (parsed.command == StationCommand::Read &&
      (parsed.length == 0 || parsed.address + parsed.length > (uint64_t{1} << 32))) {
    __builtin_trap();
  }
  if (options.ports.empty()) __builtin_trap();
  for (size_t i = 0; i < options.ports.size(); ++i) {
    if (options.ports[i].name.empty() || options.ports[i].device.empty()) __builtin_trap();
    for (size_t k = 0; k < i; ++k) {
      if (options.ports[k].device == options.ports[i].device) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = SplitAtNul(data, size);
  CheckDialogueLine(args);
  // The size is tested first because an empty input has no data[0]. A first byte of 'a' (97) gives
  // 97 % 7 = 6, "ports".
  const char* word = kWords[size == 0 ? 0 : data[0] % (sizeof kWords / sizeof kWords[0])];
  CheckStationLine(word, std::vector<std::string>(args.begin() + 1, args.end()));
  return 0;
}

}  // namespace qbxflash
