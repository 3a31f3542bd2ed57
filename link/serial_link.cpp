#include "link/serial_link.h"

#include <string>

#include "base/diagnostics.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "link/port_tables.h"
#include "platform/serial_port.h"

namespace {

int openPortChoice = 0;  // the PortTable row of the open port, 0 before it opened

}  // namespace

uint16_t OpenPort(int portChoice, int baudChoice) {
  SerialConfig config = SerialDefaults();
  config.devicePath = ComDevicePath(portChoice);
  config.bitRate = BaudTableEntry(baudChoice).bitRate;
  config.receiveBufferSize = kSerialBufferSize;
  config.transmitBufferSize = kSerialBufferSize;

  const uint16_t status = SerialOpen(config);
  if (status == kStatusOk) {
    openPortChoice = portChoice;
    return status;
  }
  ClearScreen();
  PrintLine(KitErrorText(status, " opening serial port."));
  FlushConsoleOutput();  // the cleared screen and its line come before the diagnostic
  Diagnose(std::string(PortTableEntry(portChoice).portName) + " (" + config.devicePath +
           "): " + SerialLastError());
  return status;
}

uint16_t FlushPort() {
  const uint16_t status = SerialFlush(kFlushBoth);
  if (status == kStatusOk) return status;
  ClearScreen();
  PrintLine(KitErrorText(status, " flushing the buffers."));
  return status;
}

uint16_t ClosePort() {
  FlushConsoleOutput();  // the close may wait a while for queued bytes to leave
  const uint16_t status = SerialClose();
  if (status != kStatusOk) {
    Diagnose("closing " + PortDescription() + ": " + SerialLastError());
  }
  return status;
}

std::string PortDescription() {
  if (openPortChoice == 0) return "no port";
  return std::string(PortTableEntry(openPortChoice).portName) + " (" + ComDevicePath(openPortChoice) + ")";
}
