// The hex terminal as a whole: keys typed (a script's input), a download
// file, and whatever the unit sends, in any mix. Nothing of a file may reach
// the console raw: every byte the console is given is printable ASCII, a
// line end or the Backspace of an edited line.
//
// The input: two bytes each for the length of the keys and of the file
// (each cut to what is left), then the keys, the file's content (the file
// "d" in a folder of the target's own) and the unit's bytes. The keys are
// ASCII (the high bit dropped), so a byte over 0x7E on the console can only
// come from the file; F5 is "\x1b[15~", F10 "\x1b[21~". When the keys run
// out the console's input has ended, which abandons the run as F1 does.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "link/unit_link.h"
#include "platform/serial_port.h"
#include "terminal/hex_terminal.h"

namespace qbxflash {

namespace {

constexpr int kMaxVisits = 8;

struct Stream {
  const uint8_t* next = nullptr;
  size_t left = 0;
};

Stream unitBytes;

uint16_t Accept(void* /*context*/, uint8_t /*value*/) { return kStatusOk; }
uint16_t AcceptAll(void* /*context*/, const uint8_t* /*values*/, int /*count*/) { return kStatusOk; }
uint16_t ReceiveNothing(void* /*context*/, uint8_t* /*out*/, int /*count*/) { return kStatusNothingReceived; }
uint16_t FlushNothing(void* /*context*/) { return kStatusOk; }
void NoPause(void* /*context*/, int /*ticks*/) {}

PolledByte PollUnit(void* context) {
  Stream& from = *static_cast<Stream*>(context);
  if (from.left == 0) return {kStatusNothingReceived, 0};
  --from.left;
  return {kStatusOk, *from.next++};
}

UnitLink UnitBytesLink() {
  UnitLink link;
  link.context = &unitBytes;
  link.sendBytes = AcceptAll;
  link.receiveBytes = ReceiveNothing;
  link.sendByte = Accept;
  link.pollByte = PollUnit;
  link.flush = FlushNothing;
  link.tickDelay = NoPause;
  return link;
}

bool Allowed(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\b'; }

void CheckShown(std::string_view text) {
  for (const char c : text) {
    if (!Allowed(static_cast<unsigned char>(c))) __builtin_trap();
  }
}

// Every descriptor is ready or at its end whenever the terminal waits (the
// keys' pipe is closed, the unit is no descriptor): nothing is worth
// sleeping for, so no wait sleeps.
int PollWithoutSleeping(DescriptorWait&, pollfd* fds, nfds_t count, int /*timeoutMs*/) {
  return poll(fds, count, 0);
}

size_t TakeLength(const uint8_t*& data, size_t& size) {
  if (size < 2) return 0;
  const size_t wanted = static_cast<size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  return wanted;
}

int TypedKeys(const uint8_t* keys, size_t count) {
  std::string typed(reinterpret_cast<const char*>(keys), count);
  for (char& c : typed) c = static_cast<char>(c & 0x7F);
  int ends[2];
  if (pipe(ends) != 0) __builtin_trap();
  // More than the pipe takes at once is cut: the target's own bound.
  if (typed.size() > 60000) typed.resize(60000);
  if (write(ends[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) __builtin_trap();
  close(ends[1]);
  return ends[0];
}

void WriteDownloadFile(const uint8_t* content, size_t count) {
  std::ofstream file("d", std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(content), static_cast<std::streamsize>(count));
}

// The download file's folder is the working directory only while an input
// runs: libFuzzer reads its corpus by the paths it was given.
struct Folders {
  int own = -1;
  int previous = -1;
};

const Folders& TargetFolders() {
  static const Folders folders = [] {
    char folder[] = "/tmp/fuzz_hex_terminal.XXXXXX";
    Folders made;
    made.previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mkdtemp(folder) != nullptr) made.own = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return made;
  }();
  if (folders.own < 0 || folders.previous < 0) __builtin_trap();
  return folders;
}

void Visit(const UnitLink& link) {
  HexTerminal terminal;
  terminal.portName = "COM2:";
  terminal.baudText = "19200";
  BindTrap(ConsoleKeyTraps(), TrapKey::F10, StopTerminal, &terminal);
  EnableTrap(ConsoleKeyTraps(), TrapKey::F10, true);
  try {
    for (int visit = 0; visit < kMaxVisits; ++visit) {
      if (RunHexTerminal(terminal, link) != TerminalOutcome::Left) break;
    }
  } catch (const RunAbandoned&) {
  }
  CloseDownloadFile(terminal.downloads);  // an abandon in a download leaves it open
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const UnitLink kLink = UnitBytesLink();
  if (fchdir(TargetFolders().own) != 0) __builtin_trap();
  const size_t keyCount = std::min(TakeLength(data, size), size);
  const uint8_t* keys = data;
  data += keyCount;
  size -= keyCount;
  const size_t fileCount = std::min(TakeLength(data, size), size);
  WriteDownloadFile(data, fileCount);
  unitBytes = Stream{data + fileCount, size - fileCount};

  UseConsoleWriter(CheckShown);
  UsePollFunction(PollWithoutSleeping);
  KeyTraps traps;
  UseKeyTraps(&traps);
  EnableTrap(traps, TrapKey::F1, true);
  const int keyFd = TypedKeys(keys, keyCount);
  StartConsoleInput(keyFd);
  Visit(kLink);
  StartConsoleInput(-1);
  UseKeyTraps(nullptr);
  UsePollFunction(nullptr);
  close(keyFd);
  if (fchdir(TargetFolders().previous) != 0) __builtin_trap();
  return 0;
}

}  // namespace qbxflash
