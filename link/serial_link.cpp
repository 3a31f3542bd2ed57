#include "link/serial_link.h"

#include <cstdio>
#include <cstdlib>

#include "app/run_control.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "link/port_tables.h"
#include "platform/serial_port.h"

void OpenPort(int portChoice, int baudChoice) {
  const PortEntry& port = PortTableEntry(portChoice);
  const BaudEntry& baud = BaudTableEntry(baudChoice);
  operatorSettings.portName = port.portName;
  operatorSettings.baudText = baud.baudText;

  SerialConfig config = SerialDefaults();
  config.devicePath = ComDevicePath(portChoice);
  config.bitRate = baud.bitRate;
  config.lowWater = 128;
  config.highWater = 256;
  config.receiveBufferSize = kSerialBufferSize;
  config.transmitBufferSize = kSerialBufferSize;

  const uint16_t status = SerialOpen(config);
  if (status == kStatusOk) return;
  ClearScreen();
  PrintLine(KitErrorText(status, " opening serial port."));
  FlushConsoleOutput();  // the cleared screen and its line come before the diagnostic
  std::fprintf(stderr, "qbxflash: %s (%s): %s\n", port.portName, config.devicePath.c_str(),
               SerialLastError().c_str());
  std::exit(0);
}

void FlushPort() {
  const uint16_t status = SerialFlush(kFlushBoth);
  if (status == kStatusOk) return;
  ClearScreen();
  PrintLine(KitErrorText(status, " flushing the buffers."));
  AbortProgram();
}

uint16_t ClosePort() {
  FlushConsoleOutput();  // the close may wait a while for queued bytes to leave
  const uint16_t status = SerialClose();
  if (status != kStatusOk) {
    std::fprintf(stderr, "qbxflash: closing %s (%s): %s\n", operatorSettings.portName.c_str(),
                 ComDevicePath(operatorSettings.portChoice).c_str(), SerialLastError().c_str());
  }
  return status;
}
