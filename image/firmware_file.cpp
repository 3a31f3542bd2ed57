#include "image/firmware_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/regular_file.h"

namespace {

// The file is read through a buffer of our own, so a firmware image of any
// size costs the same small memory and one read() per buffer load.
constexpr size_t kReadBufferSize = 64 * 1024;

struct FirmwareFile {
  int fd = -1;
  std::vector<char> buffer;
  size_t position = 0;  // next character of buffer
  size_t filled = 0;    // characters valid in buffer
  bool atEnd = false;   // read() reported the end (or failed)
};

FirmwareFile firmware;

// Loads the next stretch of the file once the buffer is used up; false at
// the end. A read error counts as the end: the reader reports running out.
bool Refill() {
  if (firmware.position < firmware.filled) return true;
  if (firmware.fd < 0 || firmware.atEnd) return false;
  for (;;) {
    ssize_t got = read(firmware.fd, firmware.buffer.data(), firmware.buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      firmware.atEnd = true;
      return false;
    }
    firmware.position = 0;
    firmware.filled = static_cast<size_t>(got);
    return true;
  }
}

}  // namespace

bool OpenFirmwareFile(const std::string& name, std::string* reason) {
  CloseFirmwareFile();
  const OpenedFile file = OpenRegularFile(name);
  if (file.fd < 0) {
    // A FIFO, a directory or a device is no firmware file: as good as not
    // there for the operator, and standard error says what it is.
    if (file.notRegular) std::fprintf(stderr, "qbxflash: %s: %s\n", name.c_str(), file.why.c_str());
    if (reason) *reason = file.missing || file.notRegular ? "File not found" : file.why;
    return false;
  }
  firmware.fd = file.fd;
  firmware.buffer.resize(kReadBufferSize);
  firmware.position = 0;
  firmware.filled = 0;
  firmware.atEnd = false;
  return true;
}

void CloseFirmwareFile() {
  if (firmware.fd < 0) return;
  close(firmware.fd);
  firmware.fd = -1;
  firmware.position = 0;
  firmware.filled = 0;
  firmware.atEnd = false;
  std::vector<char>().swap(firmware.buffer);
}

int ReadFirmwareChars(char* out, int count) {
  int taken = 0;
  while (taken < count && Refill()) {
    size_t chunk = std::min(static_cast<size_t>(count - taken), firmware.filled - firmware.position);
    std::memcpy(out + taken, firmware.buffer.data() + firmware.position, chunk);
    firmware.position += chunk;
    taken += static_cast<int>(chunk);
  }
  return taken;
}

int PeekFirmwareChar() {
  if (!Refill()) return -1;
  return static_cast<unsigned char>(firmware.buffer[firmware.position]);
}

int FirmwareFileDescriptor() { return firmware.fd; }
