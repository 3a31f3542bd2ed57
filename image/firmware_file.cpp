#include "image/firmware_file.h"

#include <unistd.h>

#include "base/diagnostics.h"
#include "platform/regular_file.h"

namespace {

// Read through a buffer of its own, so a firmware image of any size costs
// the same small memory and one system call per buffer load; fd is -1 while
// no file is open.
FileSource firmware;

}  // namespace

bool OpenFirmwareFile(const std::string& name, std::string* reason) {
  CloseFirmwareFile();
  const OpenedFile file = OpenRegularFile(name);
  if (file.fd < 0) {
    // A FIFO, a directory or a device is no firmware file: as good as not
    // there for the operator, and standard error says what it is.
    if (file.notRegular) Diagnose(name + ": " + file.why);
    if (reason) *reason = file.missing || file.notRegular ? "File not found" : file.why;
    return false;
  }
  firmware = MakeFileSource(file.fd);
  return true;
}

void CloseFirmwareFile() {
  if (firmware.fd < 0) return;
  close(firmware.fd);
  firmware = FileSource{};
}

FileSource& FirmwareSource() { return firmware; }

int FirmwareFileDescriptor() { return firmware.fd; }
