#include "console/console_output.h"
#include "console/event_wait.h"
#include "console/key_traps.h"
#include "console/number_format.h"
#include "link/serial_link.h"
#include "platform/serial_port.h"

uint16_t SendByte(int value) {
  ServiceTraps();
  const uint16_t status = SerialPutChar(static_cast<uint8_t>(value));
  if (status != kStatusOk) PrintLine(KitErrorText(status, " writing to serial port."));
  return status;
}

PolledByte PollByte() {
  uint8_t transfer = ' ';
  const uint16_t status = SerialGetChar(&transfer);
  if (status != kStatusOk) return PolledByte{status, 0};
  return PolledByte{status, transfer};
}

int ReceiveByte() {
  for (;;) {
    const PolledByte received = PollByte();
    if (received.status == kStatusOk) return received.value;
    ServiceTraps();
    WaitForActivity(-1);
  }
}
