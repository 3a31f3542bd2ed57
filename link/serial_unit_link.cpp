/*
 * Builds a UnitLink whose functions cast the untyped context back to the SerialLink and forward to
 * its port calls; the tick delay ignores it and runs in the program's waits.
 */
#include "link/serial_unit_link.h"

namespace qbxflash {

namespace {

SerialLink& Of(void* context) { return *static_cast<SerialLink*>(context); }

uint16_t SendCommandBytes(void* context, const uint8_t* values, int count) {
  uint16_t first = 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t status = SendUnitByte(Of(context), values[i]);
    // A nonzero status does not stop the loop: later bytes are still tried and the first such
    // status is kept, so 0, 5, 7 returns 5.
    if (first == 0) first = status;
  }
  return first;
}

// Waits for as long as the unit takes; the way out is F1.
uint16_t ReceiveReplyBytes(void* context, uint8_t* out, int count) {
  ReceiveBytes(Of(context), out, count);
  // With no time limit there is no kLinkTimedOut to give.
  return 0;
}

uint16_t SendTerminalByte(void* context, uint8_t value) { return SendByte(Of(context), value); }
PolledByte PollPortByte(void* context) { return PollByte(Of(context)); }
uint16_t FlushBuffers(void* context) { return FlushPort(Of(context)); }
void DelayTicks(void*, int ticks) { TickDelay(ticks); }

}  // namespace

UnitLink SerialUnitLink(SerialLink& serial) {
  UnitLink link;
  link.context = &serial;
  link.sendBytes = SendCommandBytes;
  link.receiveBytes = ReceiveReplyBytes;
  link.sendByte = SendTerminalByte;
  link.pollByte = PollPortByte;
  link.flush = FlushBuffers;
  link.tickDelay = DelayTicks;
  return link;
}

}  // namespace qbxflash
