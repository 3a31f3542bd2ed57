#include "console/console_output.h"
#include "console/event_wait.h"
#include "console/key_traps.h"
#include "console/number_format.h"
#include "link/serial_link.h"
#include "platform/serial_port.h"

uint16_t SendByte(uint8_t value) {
  ServiceTraps();
  const uint16_t status = SerialPutChar(value);
  if (status != kStatusOk) PrintLine(KitErrorText(status, " writing to serial port."));
  return status;
}

PolledByte PollByte() {
  uint8_t transfer = ' ';
  const uint16_t status = SerialGetChar(&transfer);
  if (status != kStatusOk) return PolledByte{status, 0};
  return PolledByte{status, transfer};
}

uint8_t ReceiveByte() {
  for (;;) {
    const PolledByte received = PollByte();
    if (received.status == kStatusOk) return received.value;
    ServiceTraps();
    WaitForActivity(-1);
  }
}
