#include "link/serial_unit_link.h"

#include "link/serial_link.h"

namespace {

uint16_t SendCommandBytes(void*, const uint8_t* values, int count) {
  uint16_t first = 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t status = SendUnitByte(values[i]);
    if (first == 0) first = status;
  }
  return first;
}

// Waits for as long as the unit takes; the way out is F1.
uint16_t ReceiveReplyBytes(void*, uint8_t* out, int count) {
  ReceiveBytes(out, count);
  return 0;
}

uint16_t SendTerminalByte(void*, uint8_t value) { return SendByte(value); }
PolledByte PollPortByte(void*) { return PollByte(); }
uint16_t FlushBuffers(void*) { return FlushPort(); }
void DelayTicks(void*, int ticks) { TickDelay(ticks); }

}  // namespace

UnitLink SerialUnitLink() {
  UnitLink link;
  link.sendBytes = SendCommandBytes;
  link.receiveBytes = ReceiveReplyBytes;
  link.sendByte = SendTerminalByte;
  link.pollByte = PollPortByte;
  link.flush = FlushBuffers;
  link.tickDelay = DelayTicks;
  return link;
}
