#pragma once
// The serial link to the QBX-305: the COM port's lifetime, single bytes
// through it, and the tick delay. SendByte, ReceiveByte and TickDelay are
// step boundaries: a pending F1 may end the run there (RunAbandoned).
#include <cstdint>
#include <string>

#include "link/unit_link.h"

// Opens the port of PortTable row portChoice at BaudTable row baudChoice.
// A failure is reported (screen cleared, the error line, the system's reason
// on standard error) and its status returned; ending the program is the
// caller's part.
uint16_t OpenPort(int portChoice, int baudChoice);
// Empties both buffers; a failure is reported and its status returned.
uint16_t FlushPort();
uint16_t ClosePort();
// The open port as diagnostics name it: "COM2: (/dev/ttyUSB0)".
std::string PortDescription();

// A refused byte is reported on the console; the status says so as well.
uint16_t SendByte(uint8_t value);
// SendByte for the unit's handshakes and block commands: a port that has
// failed (status 24) ends the run with the aborted ending after the write
// error line, the way F1 does, instead of sending on into it.
uint16_t SendUnitByte(uint8_t value);

PolledByte PollByte();
// Waits without a time limit for a unit that is silent; F1 is the way out.
// A port that has failed ends the run with the aborted ending after the read
// error line, the way F1 does.
uint8_t ReceiveByte();

// count bytes, each as SendUnitByte and ReceiveByte take one.
void SendUnitBytes(const uint8_t* values, int count);
void ReceiveBytes(uint8_t* out, int count);

int TickTarget(int start, int ticks);  // the low byte at which a wait of ticks ends
void TickDelay(int ticks);
