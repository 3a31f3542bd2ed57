#include "link/serial_link.h"

#include <string>

#include "base/diagnostics.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/number_format.h"
#include "link/serial_wait_source.h"

namespace qbxflash {

namespace {

// The one open of the unit's port, whichever way it was named.
uint16_t OpenAt(SerialLink& link, const std::string& description, const std::string& devicePath,
                long bitRate) {
  const SerialConfig config = UnitPortConfig(devicePath, bitRate);
  const uint16_t status = SerialOpen(link.port, config);
  if (status == kStatusOk) {
    link.description = description;
    // One port among at most a rack of them: the waits have room for it.
    WatchInWaits(SerialWaitSource(link.port));
    return status;
  }
  ClearScreen();
  PrintLine(KitErrorText(status, " opening serial port."));
  FlushConsoleOutput();  // the cleared screen and its line come before the diagnostic
  Diagnose(description + ": " + SerialLastError(link.port));
  return status;
}

}  // namespace

uint16_t OpenPort(SerialLink& link, const ComPortMap& devices, int portChoice, int baudChoice) {
  const std::string devicePath = ComDevicePath(devices, portChoice);
  const std::string description = std::string(PortTableEntry(portChoice).portName) + " (" + devicePath + ")";
  return OpenAt(link, description, devicePath, BaudTableEntry(baudChoice).bitRate);
}

uint16_t OpenPortDevice(SerialLink& link, const std::string& name, const std::string& devicePath,
                        long bitRate) {
  return OpenAt(link, name == devicePath ? devicePath : name + " (" + devicePath + ")", devicePath, bitRate);
}

uint16_t FlushPort(SerialLink& link) {
  const uint16_t status = SerialFlush(link.port, kFlushBoth);
  if (status == kStatusOk) return status;
  ClearScreen();
  PrintLine(KitErrorText(status, " flushing the buffers."));
  return status;
}

uint16_t ClosePort(SerialLink& link) {
  FlushConsoleOutput();  // the close may wait a while for queued bytes to leave
  StopWatchingInWaits(&link.port);
  const uint16_t status = SerialClose(link.port);
  if (status != kStatusOk) Diagnose("closing " + link.description + ": " + SerialLastError(link.port));
  return status;
}

}  // namespace qbxflash
