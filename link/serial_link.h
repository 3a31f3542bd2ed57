#pragma once
// The serial link to the QBX-305: the COM port's lifetime, single bytes
// through it, and the tick delay.
#include <cstdint>
#include <string>

void OpenPort(int portChoice, int baudChoice);  // returns only when open
void FlushPort();                               // returns only on success
uint16_t ClosePort();

uint16_t SendByte(int value);

struct PolledByte {
  uint16_t status;  // 0: value holds the byte
  int value;
};
PolledByte PollByte();
int ReceiveByte();  // waits without a time limit; F1 is the way out

int TickTarget(int start, int ticks);  // the low byte at which a wait of ticks ends
void TickDelay(int ticks);
