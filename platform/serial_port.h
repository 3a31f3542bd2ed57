#pragma once
// The serial communications kit: one open serial device at a time, driven
// through termios, with the kit's own transmit and receive buffers and its
// 16-bit statuses.
#include <cstdint>
#include <string>

constexpr uint16_t kStatusOk = 0;
constexpr uint16_t kStatusTransmitFull = 3;  // byte not queued: 512 bytes wait to go out
constexpr uint16_t kStatusNothingReceived = 4;
constexpr uint16_t kStatusNoUart = 22;        // no such device, not a serial device, no UART
constexpr uint16_t kStatusPortInUse = 23;     // another program holds the device
constexpr uint16_t kStatusDeviceFailed = 24;  // the device failed while open (unplugged, hung up)
constexpr uint16_t kStatusNotOpen = 25;       // an operation on a port that is not open

constexpr int kSerialBufferSize = 512;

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

// The kit's defaults for a port (the get-parameters operation).
SerialConfig SerialDefaults();
// Opens the device exclusively, raw 8N1, RTS/CTS, DTR and RTS raised.
uint16_t SerialOpen(const SerialConfig& config);
uint16_t SerialFlush(int which);
// Queues one byte; never waits. The transmit ring goes to the device in
// one write when it is full or SerialSendQueued is called (before every
// wait), not byte by byte.
uint16_t SerialPutChar(uint8_t value);
// Takes the oldest received byte; never waits. An empty ring is refilled
// with everything the device holds in one read, unless the last read found
// the device empty: then what arrives since is taken in by a wait, whose
// poll sees it.
uint16_t SerialGetChar(uint8_t* value);
// Up to count bytes, each taken as SerialGetChar takes one, without a call
// per byte; returns how many. Fewer only when a get would have found
// nothing: status then says what that get would have said.
int SerialGetChars(uint8_t* out, int count, uint16_t* status);
// Restores the device's settings, clears its exclusive flag, releases the
// lock and closes it, each step tried. 0 for a port never opened; a step
// that failed gives kStatusDeviceFailed (the reason in SerialLastError),
// unless the device had failed already and a caller was told so: then
// nothing of it is left to put back, and the close itself succeeds.
uint16_t SerialClose();
// From a fatal signal's handler, only async-signal-safe calls: the
// device's settings back and its exclusive flag cleared.
void SerialReleaseAtFatalSignal();

// The system's reason for the last failed open, device failure or failed
// close, for a diagnostic line.
std::string SerialLastError();

// For the program's waits: the descriptor to poll (-1 when none, also once
// the device has failed, so a dead device never turns a wait into a spin),
// the events worth waiting for, a call that hands the transmit ring to the
// device before the poll, and one that moves queued output to the device
// and takes in what arrived after the poll says so.
int SerialPollFd();
short SerialPollEvents();
void SerialSendQueued();
void SerialService(short revents);
