#pragma once
// The serial communications kit: serial devices driven through termios, each
// open one a SerialPort object of the caller's with the kit's own transmit
// and receive buffers, and the kit's 16-bit statuses.
#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/serial_ring.h"

namespace qbxflash {

constexpr uint16_t kStatusOk = 0;
constexpr uint16_t kStatusTransmitFull = 3;  // byte not queued: 512 bytes wait to go out
constexpr uint16_t kStatusNothingReceived = 4;
constexpr uint16_t kStatusNoUart = 22;        // no such device, not a serial device, no UART
constexpr uint16_t kStatusPortInUse = 23;     // another program holds the device
constexpr uint16_t kStatusDeviceFailed = 24;  // the device failed while open (unplugged, hung up)
constexpr uint16_t kStatusNotOpen = 25;       // an operation on a port that is not open

// What the kit needs to open a port: the device behind the COM port, the
// line rate and the buffer sizes. The line is always 8N1 with RTS/CTS
// handshake and no software flow control; holding the unit off is the
// kernel's part of that handshake.
struct SerialConfig {
  std::string devicePath;
  long bitRate = 19200;
  int receiveBufferSize = kSerialBufferSize;
  int transmitBufferSize = kSerialBufferSize;
};

// Which buffers SerialFlush empties.
constexpr int kFlushReceive = 0;
constexpr int kFlushTransmit = 1;
constexpr int kFlushBoth = 2;

// Everything one port needs, open or not; a port starts closed. The waits
// and the release at a fatal signal know an open port by this object and
// its descriptor, so it is never copied.
struct SerialPort {
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  int fd = -1;
  bool failed = false;           // hung up or gone: no more I/O, not polled
  bool failureReported = false;  // a caller has had kStatusDeviceFailed for it
  long bitRate = 0;
  int64_t lastInputNs = 0;  // CLOCK_MONOTONIC of the last read that took bytes in
  termios saved{};
  SerialRing receive;
  SerialRing transmit;
  // Upper bound of the kernel's output queue: its last reading plus what was
  // written since. It only shrinks on its own, so a put that fits under it
  // needs no ioctl; one that does not re-reads it first.
  int kernelQueued = 0;
  // False once a read found the device empty (it gave less than there was
  // room for): a get on an empty ring then answers "nothing received"
  // without a read that would fail anyway. The program's wait polls the
  // device and reads what arrives, which sets it again.
  bool deviceMayHoldInput = true;
  bool lowLatencyAsked = false;  // to be given back at close
  int releaseSlot = -1;          // its entry in the fatal signal's table
  std::string lastError;
};

// The kit's defaults for a port (the get-parameters operation).
SerialConfig SerialDefaults();
// The defaults with the unit's device and rate, and both buffers of
// kSerialBufferSize: what every open of a unit's port asks for.
SerialConfig UnitPortConfig(const std::string& devicePath, long bitRate);
// Opens the device exclusively, raw 8N1, RTS/CTS, DTR and RTS raised, as
// port; a port that is open already is refused. Any number of ports may be
// open at once, each on its own device, up to the fatal signal's table
// (kMaxReleasedPorts).
uint16_t SerialOpen(SerialPort& port, const SerialConfig& config);
uint16_t SerialFlush(SerialPort& port, int which);
// Queues one byte; never waits. The transmit ring goes to the device in
// one write when it is full or SerialSendQueued is called (before every
// wait), not byte by byte.
uint16_t SerialPutChar(SerialPort& port, uint8_t value);
// Takes the oldest received byte; never waits. An empty ring is refilled
// with everything the device holds in one read, unless the last read found
// the device empty: then what arrives since is taken in by a wait, whose
// poll sees it.
uint16_t SerialGetChar(SerialPort& port, uint8_t* value);
// Up to count bytes, each taken as SerialGetChar takes one, without a call
// per byte; returns how many. Fewer only when a get would have found
// nothing: status then says what that get would have said.
int SerialGetChars(SerialPort& port, uint8_t* out, int count, uint16_t* status);
// How long from now until count more bytes, following on the line the last
// that came in, are through: 10 bits each (8N1) at the port's rate counted
// from when that last read took bytes in, in microseconds rounded down; 0
// once that is past, or for a port that has taken nothing in.
long SerialFollowingInputMicroseconds(const SerialPort& port, int count);
// Restores the device's settings, clears its exclusive flag, releases the
// lock and closes it, each step tried. 0 for a port never opened; a step
// that failed gives kStatusDeviceFailed (the reason in SerialLastError),
// unless the device had failed already and a caller was told so: then
// nothing of it is left to put back, and the close itself succeeds.
uint16_t SerialClose(SerialPort& port);
// From a fatal signal's handler, only async-signal-safe calls: every open
// device's settings back, its exclusive flag cleared and the low latency
// asked of its driver given back.
void SerialReleaseAtFatalSignal();

// Why a device that opened cannot be used as a serial port, from the errno
// of its first terminal call: an empty UART slot (COM3 and COM4 on most
// PCs) opens and then fails every call with EIO; anything else is no
// terminal at all.
std::string NotATerminalReason(int error);

// The system's reason for the port's last failed open, device failure or
// failed close, for a diagnostic line.
std::string SerialLastError(const SerialPort& port);

// For the program's waits: the descriptor to poll (-1 when none, also once
// the device has failed, so a dead device never turns a wait into a spin),
// the events worth waiting for, a call that hands the transmit ring to the
// device before the poll, and one that moves queued output to the device
// and takes in what arrived after the poll says so.
int SerialPollFd(const SerialPort& port);
short SerialPollEvents(const SerialPort& port);
void SerialSendQueued(SerialPort& port);
void SerialService(SerialPort& port, short revents);

}  // namespace qbxflash
