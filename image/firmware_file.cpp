#include "image/firmware_file.h"

#include <unistd.h>

#include "base/diagnostics.h"
#include "platform/regular_file.h"

namespace qbxflash {

bool OpenFirmwareFile(FileSource& firmware, const std::string& name, std::string* reason) {
  CloseFirmwareFile(firmware);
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

void CloseFirmwareFile(FileSource& firmware) {
  if (firmware.fd < 0) return;
  close(firmware.fd);
  firmware = FileSource{};
}

}  // namespace qbxflash
