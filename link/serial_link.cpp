#include "link/serial_link.h"

#include <string>

#include "base/diagnostics.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "link/serial_wait_source.h"

namespace qbxflash {

uint16_t OpenPort(SerialLink& link, const ComPortMap& devices, int portChoice, int baudChoice) {
  SerialConfig config = SerialDefaults();
  config.devicePath = ComDevicePath(devices, portChoice);
  config.bitRate = BaudTableEntry(baudChoice).bitRate;
  config.receiveBufferSize = kSerialBufferSize;
  config.transmitBufferSize = kSerialBufferSize;

  const std::string description = std::string(PortTableEntry(portChoice).portName) + " (" +
                                  config.devicePath + ")";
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
