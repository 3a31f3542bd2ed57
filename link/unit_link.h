#pragma once
// The unit's end of the serial link as a small struct of operations: the
// device protocol and the hex terminal speak to the unit only through it, so
// they run against a simulated unit in-process as well as on the port.
#include <cstdint>

#include "link/serial_link.h"

struct UnitLink {
  uint16_t (*sendByte)(uint8_t value);  // status; a refused byte is reported
  // The same for the handshakes and block commands; a port that has failed
  // also ends the run there, the way F1 does.
  uint16_t (*sendUnitByte)(uint8_t value);
  uint8_t (*receiveByte)();  // waits without a time limit
  PolledByte (*pollByte)();  // never waits
  uint16_t (*flush)();       // both buffers; a failure is reported
  void (*tickDelay)(int ticks);
  // A block command's bytes at once, each sent as sendUnitByte and received
  // as receiveByte would, without a call through the link per byte. A link
  // without them (a test's) is used byte by byte.
  void (*sendUnitBytes)(const uint8_t* values, int count) = nullptr;
  void (*receiveBytes)(uint8_t* out, int count) = nullptr;
  const char* portName;  // "COM2:" and "19200", for the hex terminal's header
  const char* baudText;
};

// The open serial port, named as the operator chose it; the names must
// outlive the link.
UnitLink SerialUnitLink(const char* portName, const char* baudText);
