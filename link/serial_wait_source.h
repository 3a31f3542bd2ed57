#pragma once
// A serial port as a thread's waits watch it.
#include "platform/serial_port.h"
#include "wait/waits.h"

namespace qbxflash {

// The port's source for Watch; its context is &port, so the port
// must stay where it is while it is watched.
WaitSource SerialWaitSource(SerialPort& port);

// The rest of a reply that has begun is slept through until all but its
// last byte are through on the line, rather than woken for byte by byte;
// what is still missing then (the last byte, bytes later than their time)
// is waited for as it comes, so the reply is taken when it is there. After
// a look that took got bytes and left missing still to come: how long to
// pause before the next look (microseconds), 0 for a plain wait. paused
// carries from one look to the next whether the last one paused.
long RestOfReplyPauseUs(const SerialPort& port, int got, int missing, bool& paused);

}  // namespace qbxflash
