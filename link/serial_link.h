#pragma once
// The serial link to the QBX-305: the COM port's lifetime, single bytes
// through it, and the tick delay. SendByte, ReceiveByte and TickDelay are
// step boundaries: a pending F1 may end the run there (RunAbandoned).
#include <cstdint>

// Opens the port of PortTable row portChoice at BaudTable row baudChoice.
// A failure is reported (screen cleared, the error line, the system's reason
// on standard error) and its status returned; ending the program is the
// caller's part.
uint16_t OpenPort(int portChoice, int baudChoice);
// Empties both buffers; a failure is reported and its status returned.
uint16_t FlushPort();
uint16_t ClosePort();

// A refused byte is reported on the console; the status says so as well.
uint16_t SendByte(uint8_t value);

struct PolledByte {
  uint16_t status;  // 0: value holds the byte
  uint8_t value;
};
PolledByte PollByte();
uint8_t ReceiveByte();  // waits without a time limit; F1 is the way out

int TickTarget(int start, int ticks);  // the low byte at which a wait of ticks ends
void TickDelay(int ticks);
