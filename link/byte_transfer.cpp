#include "base/diagnostics.h"
#include "console/console_output.h"
#include "console/event_wait.h"
#include "console/key_traps.h"
#include "console/number_format.h"
#include "link/serial_link.h"
#include "link/unit_port.h"
#include "platform/serial_port.h"

namespace {

// The unit's port has failed (unplugged, hung up): nothing sent can arrive
// and nothing more will come. The kit's line for the failed operation has
// been printed; standard error says why, and the aborted ending is taken
// the way F1 takes it. Should the ending not come at once, the waits go on
// without the port, so the failure is never reported twice nor spun on.
void AbandonDeadPort() {
  FlushConsoleOutput();  // the kit's line first, then why
  Diagnose(PortDescription() + ": " + SerialLastError(TheUnitPort()));
  RequestAbort();
  ServiceTraps();
}

}  // namespace

uint16_t SendByte(uint8_t value) {
  ServiceTraps();
  const uint16_t status = SerialPutChar(TheUnitPort(), value);
  if (status != kStatusOk) PrintLine(KitErrorText(status, " writing to serial port."));
  return status;
}

uint16_t SendUnitByte(uint8_t value) {
  const uint16_t status = SendByte(value);
  if (status == kStatusDeviceFailed) AbandonDeadPort();
  return status;
}

PolledByte PollByte() {
  uint8_t transfer = ' ';
  const uint16_t status = SerialGetChar(TheUnitPort(), &transfer);
  if (status != kStatusOk) return PolledByte{status, 0};
  return PolledByte{status, transfer};
}

uint8_t ReceiveByte() {
  uint8_t value = 0;
  ReceiveBytes(&value, 1);
  return value;
}

void SendUnitBytes(const uint8_t* values, int count) {
  for (int i = 0; i < count; ++i) SendUnitByte(values[i]);
}

// Whatever the receive ring holds is taken at once; where it runs dry the
// wait is the one a single byte waits in.
void ReceiveBytes(uint8_t* out, int count) {
  bool reported = false;
  int received = 0;
  for (;;) {
    uint16_t status = kStatusOk;
    received += SerialGetChars(TheUnitPort(), out + received, count - received, &status);
    if (received == count) return;
    if (status == kStatusDeviceFailed && !reported) {
      reported = true;
      PrintLine(KitErrorText(status, " reading from serial port."));
      AbandonDeadPort();
    }
    ServiceTraps();
    WaitForActivity(-1);
  }
}
