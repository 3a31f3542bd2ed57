#include "link/serial_link.h"

#include <string>

#include "base/diagnostics.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "link/port_tables.h"
#include "link/serial_wait_source.h"
#include "link/unit_port.h"
#include "platform/serial_port.h"

namespace {

int openPortChoice = 0;  // the PortTable row of the open port, 0 before it opened
SerialPort unitPort;

}  // namespace

SerialPort& TheUnitPort() { return unitPort; }

uint16_t OpenPort(int portChoice, int baudChoice) {
  SerialConfig config = SerialDefaults();
  config.devicePath = ComDevicePath(portChoice);
  config.bitRate = BaudTableEntry(baudChoice).bitRate;
  config.receiveBufferSize = kSerialBufferSize;
  config.transmitBufferSize = kSerialBufferSize;

  const uint16_t status = SerialOpen(unitPort, config);
  if (status == kStatusOk) {
    openPortChoice = portChoice;
    WatchInWaits(SerialWaitSource(unitPort));
    return status;
  }
  ClearScreen();
  PrintLine(KitErrorText(status, " opening serial port."));
  FlushConsoleOutput();  // the cleared screen and its line come before the diagnostic
  Diagnose(std::string(PortTableEntry(portChoice).portName) + " (" + config.devicePath +
           "): " + SerialLastError(unitPort));
  return status;
}

uint16_t FlushPort() {
  const uint16_t status = SerialFlush(unitPort, kFlushBoth);
  if (status == kStatusOk) return status;
  ClearScreen();
  PrintLine(KitErrorText(status, " flushing the buffers."));
  return status;
}

uint16_t ClosePort() {
  FlushConsoleOutput();  // the close may wait a while for queued bytes to leave
  StopWatchingInWaits(&unitPort);
  const uint16_t status = SerialClose(unitPort);
  if (status != kStatusOk) {
    Diagnose("closing " + PortDescription() + ": " + SerialLastError(unitPort));
  }
  return status;
}

std::string PortDescription() {
  if (openPortChoice == 0) return "no port";
  return std::string(PortTableEntry(openPortChoice).portName) + " (" + ComDevicePath(openPortChoice) + ")";
}
