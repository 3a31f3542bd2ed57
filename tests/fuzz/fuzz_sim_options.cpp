// qbxsim's option parser on any command line: the input is split into
// arguments at NUL bytes. A parse either fails with a complaint or gives a
// configuration within the options' limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/options.h"

namespace qbxflash {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  const qbxsim::ParsedCommand parsed = qbxsim::ParseCommandLine(args);
  if (parsed.action == qbxsim::CommandAction::BadUsage) {
    if (parsed.error.empty()) __builtin_trap();
    return 0;
  }
  if (parsed.config.baud < 0 || parsed.config.baud > 10'000'000) __builtin_trap();
  if (parsed.config.unsolicitedEveryMs < 0) __builtin_trap();
  return 0;
}

}  // namespace qbxflash
