#pragma once
// The serial link of the scripted station commands: the unit's port, bytes
// through it with bounded waits, and the drain before a retry. Unlike the
// dialogue's link it writes nothing on the console and never waits without
// a limit: every failure and every silence comes back as a status for the
// command to report. Sending and every wait are step boundaries all the
// same, so Ctrl-C, SIGTERM and F1 (or the rack's stop, on a unit's own
// thread) end the command there (RunAbandoned). A reply that has begun is
// waited for as a whole, for as long as its rest takes on the line.
#include <cstdint>
#include <string>

#include "link/unit_link.h"
#include "platform/serial_port.h"
#include "wait/wait_stop.h"
#include "wait/waits.h"

namespace qbxflash {

// The unit's port, its name for the command's messages and how long the
// link waits for the unit. It stays where it is while open: its waits
// watch the port by its address.
struct StationLink {
  StationLink() = default;
  StationLink(const StationLink&) = delete;
  StationLink& operator=(const StationLink&) = delete;

  SerialPort port;
  // As the user gave it ("/dev/ttyUSB0", "COM2"); set by the caller before
  // the open, or the device's path when left empty.
  std::string name;
  // The longest the unit may keep the link waiting: for the first byte of a
  // reply, between two bytes of one, and for room to queue a byte.
  int timeoutMs = 2000;
  // Where the link waits, set before the open: the waits of the thread
  // that drives it, which watch the port from the open to the close. Their
  // step boundary is the link's (the key traps on the main thread, a stop
  // on a unit's own thread: see WaitOnOwnThread).
  Waits* waits = nullptr;
};

// Opens devicePath at bitRate as link's port and has link.waits watch it.
// On a failure the kit's status comes back and *reason (when given) says
// why, in the system's words.
uint16_t OpenStationPort(StationLink& link, const std::string& devicePath, long bitRate, std::string* reason);
// Stops watching the port and closes it (queued bytes get their bounded
// chance to leave); on a failure *reason says why.
uint16_t CloseStationPort(StationLink& link, std::string* reason);

// The device protocol's link over link, which must outlive it. A send that
// finds no room for timeoutMs, and a receive whose next byte does not come
// within timeoutMs, give kLinkTimedOut; a failed device gives
// kStatusDeviceFailed at once.
UnitLink StationUnitLink(StationLink& link);

// Before a retry: takes in and drops whatever the unit sends until it has
// been silent for quietMs (true), or gives up after limitMs of chatter
// (false), then empties both buffers. A device that has failed gives false
// at once; the next send or receive says why.
bool DrainUntilQuiet(StationLink& link, int quietMs, int limitMs);

// The exit status of a command that a signal or F1 ended: 128 and the
// ending signal's number (130 for SIGINT, 143 for SIGTERM), 130 for F1,
// which the operator strikes in place of Ctrl-C.
int AbandonedExitStatus();

// Makes waits those of a unit on a thread of its own: they watch stop, and
// their step boundary ends the command (RunAbandoned) once it is requested.
// A wait that can no longer wait requests it.
void WaitOnOwnThread(Waits& waits, WaitStop& stop);

}  // namespace qbxflash
