#include "link/serial_link.h"

#include <cstdio>

#include "console/console_output.h"
#include "console/number_format.h"
#include "link/port_tables.h"
#include "link/unit_link.h"
#include "platform/serial_port.h"

uint16_t OpenPort(int portChoice, int baudChoice) {
  SerialConfig config = SerialDefaults();
  config.devicePath = ComDevicePath(portChoice);
  config.bitRate = BaudTableEntry(baudChoice).bitRate;
  config.receiveBufferSize = kSerialBufferSize;
  config.transmitBufferSize = kSerialBufferSize;

  const uint16_t status = SerialOpen(config);
  if (status == kStatusOk) return status;
  ClearScreen();
  PrintLine(KitErrorText(status, " opening serial port."));
  std::fprintf(stderr, "qbxflash: %s (%s): %s\n", PortTableEntry(portChoice).portName,
               config.devicePath.c_str(), SerialLastError().c_str());
  return status;
}

uint16_t FlushPort() {
  const uint16_t status = SerialFlush(kFlushBoth);
  if (status == kStatusOk) return status;
  ClearScreen();
  PrintLine(KitErrorText(status, " flushing the buffers."));
  return status;
}

uint16_t ClosePort() { return SerialClose(); }

UnitLink SerialUnitLink(int portChoice, int baudChoice) {
  return UnitLink{SendByte,  ReceiveByte, PollByte,
                  FlushPort, TickDelay,   PortTableEntry(portChoice).portName,
                  BaudTableEntry(baudChoice).baudText};
}
