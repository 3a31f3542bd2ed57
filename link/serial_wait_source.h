#pragma once
// A serial port as a thread's waits watch it.
#include "platform/serial_port.h"
#include "wait/waits.h"

namespace qbxflash {

// The port's source for Watch; its context is &port, so the port
// must stay where it is while it is watched.
WaitSource SerialWaitSource(SerialPort& port);

}  // namespace qbxflash
