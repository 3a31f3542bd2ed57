#pragma once
// The serial link to the QBX-305: the COM port's lifetime, single bytes
// through it, and the tick delay.
#include <cstdint>
#include <string>

void OpenPort(int portChoice, int baudChoice);  // returns only when open
void FlushPort();                               // returns only on success
uint16_t ClosePort();

uint16_t SendByte(int value);
// SendByte for the unit's handshakes and block commands: a port that has
// failed (status 24) ends the program with the aborted ending after the
// write error line, instead of sending on into it.
uint16_t SendUnitByte(int value);

struct PolledByte {
  uint16_t status;  // 0: value holds the byte
  int value;
};
PolledByte PollByte();
// Waits without a time limit for a unit that is silent; F1 is the way out.
// A port that has failed ends the program with the aborted ending after the
// read error line.
int ReceiveByte();

int TickTarget(int start, int ticks);  // the low byte at which a wait of ticks ends
void TickDelay(int ticks);
