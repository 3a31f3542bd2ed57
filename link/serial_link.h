#pragma once
// The serial link to the QBX-305 as the operator's dialogue drives it: the
// COM port's lifetime, bytes through it, and the tick delay. Sending,
// receiving and TickDelay are step boundaries: a pending F1 may end the run
// there (RunAbandoned). Failures are reported on the console, the system's
// reason on standard error.
#include <array>
#include <cstdint>
#include <string>

#include "link/port_tables.h"
#include "link/unit_link.h"
#include "platform/serial_port.h"

namespace qbxflash {

// The unit's port and how diagnostics name it. It stays where it is while
// open: the program's waits watch the port by its address.
struct SerialLink {
  SerialLink() = default;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  SerialPort port;
  std::string description = "no port";  // "COM2: (/dev/ttyUSB0)" once opened
  // What went to the unit since it last sent a byte, for the note on a
  // silent unit: how many bytes, and the first of them.
  std::array<uint8_t, 4> sentHead{};
  int sentSinceReply = 0;
};

// Opens the port of PortTable row portChoice (its device from the map) at
// BaudTable row baudChoice. A failure is reported (screen cleared, the error
// line, the system's reason on standard error) and its status returned;
// ending the program is the caller's part.
uint16_t OpenPort(SerialLink& link, const ComPortMap& devices, int portChoice, int baudChoice);
// OpenPort for a port named on the command line: devicePath at bitRate,
// which the caller has checked. Diagnostics call it name, followed by
// devicePath in parentheses when they differ ("COM2: (/dev/ttyS1)").
uint16_t OpenPortDevice(SerialLink& link, const std::string& name, const std::string& devicePath,
                        long bitRate);
// Empties both buffers; a failure is reported and its status returned.
uint16_t FlushPort(SerialLink& link);
uint16_t ClosePort(SerialLink& link);

// A refused byte is reported on the console; the status says so as well.
uint16_t SendByte(SerialLink& link, uint8_t value);
// SendByte for the unit's handshakes and block commands: a port that has
// failed (status 24) ends the run with the aborted ending after the write
// error line, the way F1 does, instead of sending on into it.
uint16_t SendUnitByte(SerialLink& link, uint8_t value);

PolledByte PollByte(SerialLink& link);
// Waits without a time limit for a unit that is silent; F1 is the way out.
// After 5 s without a byte one line on standard error says what is awaited
// and what keeps a unit silent; the console shows nothing of it.
// A port that has failed ends the run with the aborted ending after the read
// error line, the way F1 does. Whatever the port holds is taken at once.
void ReceiveBytes(SerialLink& link, uint8_t* out, int count);

int TickTarget(int start, int ticks);  // the low byte at which a wait of ticks ends
void TickDelay(int ticks);
// The same delay, waiting through wait (a step boundary, then a wait of at
// most timeoutMs), for a link that does not use the program's waits.
void TickDelayWith(int ticks, void (*wait)(void* context, int timeoutMs), void* context);

}  // namespace qbxflash
