// The firmware file's S-record reader with block assembly, on any file
// content: every block handed on starts on a 256-byte boundary and holds
// byte values only, and the reader never runs past what the file holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "image/block_assembly.h"
#include "image/firmware_file.h"

namespace {

// The fatal-error ending asks for a key and exits; its second line is where
// the run of one input stops instead.
struct FatalEnding {};

void Console(std::string_view text) {
  if (text == "Hit any key to return to system") throw FatalEnding{};
}

void CheckBlock(const BlockBuffer& block) {
  if ((block.startAddress & 0xFFu) != 0) __builtin_trap();
  for (int16_t value : block.bytes) {
    if (value < 0 || value > 255) __builtin_trap();
  }
}

// One file in memory, rewritten for every input and opened by its /proc name
// as the program opens a firmware file.
const std::string& FirmwarePath() {
  static const std::string path = [] {
    const int fd = memfd_create("MAIN305.S19", 0);
    if (fd < 0) __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

int FirmwareFd() { return std::stoi(FirmwarePath().substr(14)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = FirmwareFd();
  if (ftruncate(fd, 0) != 0) __builtin_trap();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  UseConsoleWriter(Console);
  std::string reason;
  if (!OpenFirmwareFile(FirmwarePath(), &reason)) __builtin_trap();
  const BlockOperations check{CheckBlock, CheckBlock};
  try {
    AssembleBlocks(check);
  } catch (const FatalEnding&) {
  }
  CloseFirmwareFile();
  return 0;
}
