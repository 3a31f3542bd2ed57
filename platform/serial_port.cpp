// The serial communications kit on termios: each port one device, opened
// exclusively, raw 8N1 with RTS/CTS, and the kit's own receive and transmit
// rings in user space. Nothing here blocks except the bounded drain in
// SerialClose.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/own_terminal.h"
#include "platform/serial_low_latency.h"
#include "platform/signal_safe_state.h"

namespace qbxflash {

namespace {

bool IsOpen(const SerialPort& port) { return port.fd >= 0; }

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void MarkFailed(SerialPort& port, const char* reason) {
  if (port.failed) return;
  port.failed = true;
  port.transmit.Reset(port.transmit.capacity);  // nothing more can leave
  port.kernelQueued = 0;
  port.lastError = reason;
}

int KernelOutputQueue(const SerialPort& port) {
  int queued = 0;
  if (ioctl(port.fd, TIOCOUTQ, &queued) < 0 || queued < 0) return 0;
  return queued;
}

// Hands as much of the transmit ring to the device as it takes now.
void WriteOut(SerialPort& port) {
  if (port.failed || port.transmit.count == 0) return;
  iovec part[2];
  int parts = port.transmit.FilledPart(part);
  ssize_t n = writev(port.fd, part, parts);
  if (n > 0) {
    port.transmit.Consumed(static_cast<int>(n));
    port.kernelQueued += static_cast<int>(n);
  } else if (n < 0 && !Transient(errno)) {
    MarkFailed(port, strerror(errno));
  }
}

// Takes in what the device has, up to the receive ring's free space.
int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void ReadIn(SerialPort& port) {
  if (port.failed || port.receive.Full()) return;
  iovec part[2];
  int parts = port.receive.FreePart(part);
  const size_t room = part[0].iov_len + (parts == 2 ? part[1].iov_len : 0);
  ssize_t n = readv(port.fd, part, parts);
  port.deviceMayHoldInput = n > 0 && static_cast<size_t>(n) == room;
  if (n > 0) {
    port.receive.Filled(static_cast<int>(n));
    port.lastInputNs = MonotonicNs();
  } else if (n == 0) {
    MarkFailed(port, "the device hung up");  // VMIN=1 and O_NONBLOCK: 0 means hangup
  } else if (!Transient(errno)) {
    MarkFailed(port, strerror(errno));
  }
}

speed_t SpeedFor(long bitRate) {
  switch (bitRate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

// Ends a failed open: releases what was taken and keeps the reason.
uint16_t RefuseOpen(SerialPort& port, int fd, uint16_t status, const std::string& reason) {
  // Also drops the flock, if it was taken; the open has failed already, so
  // a failure of the close adds nothing to report.
  if (fd >= 0) (void)close(fd);
  port.lastError = reason;
  return status;
}

// Opens the device and makes it this port's alone: locked, a UART behind
// it, exclusive. Its descriptor and its settings as found come back in
// fdOut and savedOut.
uint16_t TakeDevice(SerialPort& port, const std::string& path, int* fdOut, termios* savedOut) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: another program set TIOCEXCL. Everything else (missing path,
    // EIO/ENXIO/ENODEV of a port without a UART, no access) means no UART.
    return RefuseOpen(port, -1, errno == EBUSY ? kStatusPortInUse : kStatusNoUart, strerror(errno));
  }
  if (IsOwnTerminal(fd))
    return RefuseOpen(port, fd, kStatusNoUart, "the terminal this program runs on, not a unit's serial port");
  termios saved{};
  if (tcgetattr(fd, &saved) < 0) return RefuseOpen(port, fd, kStatusNoUart, NotATerminalReason(errno));
  // The lock comes before TIOCEXCL, so a refused open never touches the
  // holder's exclusive flag.
  if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    bool held = errno == EWOULDBLOCK;
    return RefuseOpen(port, fd, held ? kStatusPortInUse : kStatusNoUart,
                      held ? "in use by another program" : strerror(errno));
  }
  // Modem lines: a real port without a UART fails here; a pseudo-terminal
  // has none (ENOTTY/EINVAL) and is accepted.
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) < 0 && errno != ENOTTY && errno != EINVAL)
    return RefuseOpen(port, fd, kStatusNoUart, strerror(errno));
  if (ioctl(fd, TIOCEXCL) < 0) return RefuseOpen(port, fd, kStatusNoUart, strerror(errno));
  *fdOut = fd;
  *savedOut = saved;
  return kStatusOk;
}

// Refuses a device that TakeDevice took: out of the fatal signal's table
// (slot, when it has one) and its exclusive flag cleared.
uint16_t RefuseTakenDevice(SerialPort& port, int fd, int slot, const std::string& reason) {
  UnregisterReleasedPort(slot);
  // The device is refused anyway; the flag goes with its last close.
  (void)ioctl(fd, TIOCNXCL);
  return RefuseOpen(port, fd, kStatusNoUart, reason);
}

// Raw 8N1, RTS/CTS, no software flow control, no translation either way.
uint16_t MakeRaw(SerialPort& port, int fd, int slot, const termios& saved, speed_t speed) {
  termios raw = saved;
  raw.c_iflag = 0;
  raw.c_oflag = 0;
  raw.c_lflag = 0;
  raw.c_cflag = (saved.c_cflag & HUPCL) | CS8 | CREAD | CLOCAL | CRTSCTS;
  // VMIN=1 makes a non-blocking read give EAGAIN when nothing waits, so that
  // a read of 0 means a hangup (with VMIN=0 it would mean both).
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int raise = TIOCM_DTR | TIOCM_RTS;
  // Raising the lines fails on a pseudo-terminal, which has none.
  if (cfsetispeed(&raw, speed) < 0 || cfsetospeed(&raw, speed) < 0 || tcsetattr(fd, TCSANOW, &raw) < 0 ||
      (ioctl(fd, TIOCMBIS, &raise) < 0 && errno != ENOTTY && errno != EINVAL)) {
    const int error = errno;
    return RefuseTakenDevice(port, fd, slot, strerror(error));
  }
  return kStatusOk;
}

// A bounded chance for queued output to leave: the time its bytes need at
// the bit rate (10 bits each) plus a margin, never more than 2 s, so a unit
// that holds CTS off cannot hang the program's ending.
void DrainBeforeClose(SerialPort& port) {
  using Clock = std::chrono::steady_clock;
  long pending = port.transmit.count + KernelOutputQueue(port);
  long needMs = pending * 10 * 1000 / port.bitRate + 200;
  auto deadline = Clock::now() + std::chrono::milliseconds(std::min(needMs, 2000L));
  for (;;) {
    WriteOut(port);
    if (port.failed || (port.transmit.count == 0 && KernelOutputQueue(port) == 0)) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    // POLLOUT wakes the ring's drain; the kernel's own queue has no event
    // for "empty", so it is looked at every 10 ms. EINTR only shortens one
    // look; an error of poll itself ends the drain, as the deadline would.
    pollfd entry{port.fd, static_cast<short>(port.transmit.count ? POLLOUT : 0), 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min(left, 10L)));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      MarkFailed(port, "the device hung up or failed");
      return;
    }
  }
}

// The status that tells a caller the device has failed; from now on the
// failure counts as reported.
uint16_t DeviceFailed(SerialPort& port) {
  port.failureReported = true;
  return kStatusDeviceFailed;
}

// A close step that failed: a failure the callers already know of (the
// device is gone, so nothing of it can be put back) is not a new one.
void NoteCloseFailure(SerialPort& port, const char* step, uint16_t* status) {
  if (port.failed && port.failureReported) return;
  // A hangup found by the close itself keeps the reason it was found with.
  if (*status == kStatusOk && !port.failed) port.lastError = std::string(step) + ": " + strerror(errno);
  *status = kStatusDeviceFailed;
}

}  // namespace

std::string NotATerminalReason(int error) {
  // The serial core marks a slot whose UART type is unknown as failed at
  // its open: the open succeeds, every later call gives EIO.
  if (error == EIO) return "no UART answers at this port (input/output error)";
  return "not a serial device";
}

SerialConfig SerialDefaults() { return SerialConfig{}; }

SerialConfig UnitPortConfig(const std::string& devicePath, long bitRate) {
  SerialConfig config = SerialDefaults();
  config.devicePath = devicePath;
  config.bitRate = bitRate;
  config.receiveBufferSize = kSerialBufferSize;
  config.transmitBufferSize = kSerialBufferSize;
  return config;
}

uint16_t SerialOpen(SerialPort& port, const SerialConfig& config) {
  if (IsOpen(port)) return RefuseOpen(port, -1, kStatusPortInUse, "this port is open already");
  speed_t speed = SpeedFor(config.bitRate);
  if (speed == B0)
    return RefuseOpen(port, -1, kStatusNoUart, "unsupported bit rate " + std::to_string(config.bitRate));
  auto sizeOk = [](int size) { return size > 0 && size <= kSerialBufferSize; };
  if (!sizeOk(config.receiveBufferSize) || !sizeOk(config.transmitBufferSize))
    return RefuseOpen(port, -1, kStatusNoUart, "unsupported buffer size");

  int fd = -1;
  termios saved{};
  uint16_t status = TakeDevice(port, config.devicePath, &fd, &saved);
  if (status != kStatusOk) return status;
  // Given back at a fatal signal from before its settings change.
  const int slot = RegisterReleasedPort(fd, saved);
  status = slot < 0 ? RefuseTakenDevice(port, fd, slot, "more ports open than can be given back at a signal")
                    : MakeRaw(port, fd, slot, saved, speed);
  if (status != kStatusOk) return status;

  port.fd = fd;
  port.failed = false;
  port.failureReported = false;
  port.bitRate = config.bitRate;
  port.saved = saved;
  port.receive.Reset(config.receiveBufferSize);
  port.transmit.Reset(config.transmitBufferSize);
  port.kernelQueued = 0;
  port.deviceMayHoldInput = true;
  port.lastInputNs = 0;
  port.lowLatencyAsked = AskLowLatency(fd);
  ReleasedPortSlots()[slot].lowLatencyAsked = port.lowLatencyAsked ? 1 : 0;
  port.releaseSlot = slot;
  port.lastError.clear();
  return kStatusOk;
}

uint16_t SerialFlush(SerialPort& port, int which) {
  if (!IsOpen(port)) return kStatusNotOpen;
  bool receive = which != kFlushTransmit;  // 0, 2 (and anything else)
  bool transmit = which != kFlushReceive;  // 1, 2 (and anything else)
  if (receive) port.receive.Reset(port.receive.capacity);
  if (transmit) {
    port.transmit.Reset(port.transmit.capacity);
    port.kernelQueued = 0;
  }
  if (port.failed) return DeviceFailed(port);
  if (tcflush(port.fd, receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH) != 0) {
    MarkFailed(port, strerror(errno));
    return DeviceFailed(port);
  }
  return kStatusOk;
}

uint16_t SerialPutChar(SerialPort& port, uint8_t value) {
  if (!IsOpen(port)) return kStatusNotOpen;
  if (port.failed) return DeviceFailed(port);
  if (port.transmit.count + port.kernelQueued >= port.transmit.capacity) {
    // The bound says full: the kernel's queue may have drained since it
    // was read. What the ring holds stays there until a wait or a full ring.
    port.kernelQueued = KernelOutputQueue(port);
    if (port.transmit.count + port.kernelQueued >= port.transmit.capacity) {
      WriteOut(port);
      if (port.failed) return DeviceFailed(port);
      return kStatusTransmitFull;
    }
  }
  port.transmit.Push(value);
  if (port.transmit.Full()) WriteOut(port);
  return kStatusOk;
}

uint16_t SerialGetChar(SerialPort& port, uint8_t* value) {
  uint16_t status = kStatusOk;
  SerialGetChars(port, value, 1, &status);
  return status;
}

int SerialGetChars(SerialPort& port, uint8_t* out, int count, uint16_t* status) {
  *status = kStatusOk;
  if (!IsOpen(port)) {
    *status = kStatusNotOpen;
    return 0;
  }
  int taken = 0;
  while (taken < count) {
    if (port.receive.count == 0 && port.deviceMayHoldInput) {
      WriteOut(port);  // a reply may depend on what is queued
      ReadIn(port);
    }
    if (port.receive.count == 0) {
      *status = port.failed ? DeviceFailed(port) : kStatusNothingReceived;
      break;
    }
    taken += port.receive.Take(out + taken, count - taken);
  }
  return taken;
}

uint16_t SerialClose(SerialPort& port) {
  if (!IsOpen(port)) return kStatusOk;
  if (!port.failed) DrainBeforeClose(port);
  // Every step is tried even after one failed, so the device is released
  // as far as it can be; the first failure is the one reported.
  uint16_t status = kStatusOk;
  if (tcflush(port.fd, TCIOFLUSH) != 0) NoteCloseFailure(port, "tcflush", &status);
  if (port.lowLatencyAsked) GiveBackLowLatency(port.fd);  // best effort, as it was asked
  port.lowLatencyAsked = false;
  if (tcsetattr(port.fd, TCSANOW, &port.saved) != 0) NoteCloseFailure(port, "tcsetattr", &status);
  if (ioctl(port.fd, TIOCNXCL) != 0) NoteCloseFailure(port, "TIOCNXCL", &status);
  if (flock(port.fd, LOCK_UN) != 0) NoteCloseFailure(port, "flock", &status);
  // Out of the fatal signal's table before the number can be reused.
  UnregisterReleasedPort(port.releaseSlot);
  port.releaseSlot = -1;
  // The descriptor is gone after close() whatever it returns; EINTR too.
  if (close(port.fd) != 0 && errno != EINTR) NoteCloseFailure(port, "close", &status);
  port.fd = -1;
  port.failed = false;
  port.failureReported = false;
  port.receive.Reset(port.receive.capacity);
  port.transmit.Reset(port.transmit.capacity);
  port.kernelQueued = 0;
  return status;
}

void SerialReleaseAtFatalSignal() {
  ReleasedPortSlot* slots = ReleasedPortSlots();
  const int inUse = ReleasedPortsInUse();
  for (int i = 0; i < inUse; ++i) {
    const int fd = slots[i].fd;
    if (fd < 0) continue;
    std::atomic_signal_fence(std::memory_order_acquire);  // saved was in place before fd
    // Nobody is left to tell of a failure: the process ends right after.
    (void)ioctl(fd, TIOCNXCL);
    (void)tcsetattr(fd, TCSANOW, &slots[i].saved);
    if (slots[i].lowLatencyAsked) GiveBackLowLatency(fd);
  }
}

std::string SerialLastError(const SerialPort& port) { return port.lastError; }

long SerialFollowingInputMicroseconds(const SerialPort& port, int count) {
  constexpr int64_t kBitsPerByte = 10;
  if (port.bitRate <= 0 || port.lastInputNs == 0) return 0;
  const int64_t through = port.lastInputNs + count * kBitsPerByte * 1'000'000'000 / port.bitRate;
  return static_cast<long>(std::max<int64_t>(0, (through - MonotonicNs()) / 1000));
}

int SerialPollFd(const SerialPort& port) { return IsOpen(port) && !port.failed ? port.fd : -1; }

short SerialPollEvents(const SerialPort& port) {
  if (SerialPollFd(port) < 0) return 0;
  short events = 0;
  if (!port.receive.Full()) events |= POLLIN;
  if (port.transmit.count > 0) events |= POLLOUT;
  return events;
}

void SerialSendQueued(SerialPort& port) { WriteOut(port); }

void SerialService(SerialPort& port, short revents) {
  if (SerialPollFd(port) < 0) return;
  WriteOut(port);
  // On a hangup, first take in what still waits in the kernel.
  if (revents & (POLLIN | POLLHUP)) ReadIn(port);
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) MarkFailed(port, "the device hung up or failed");
}

}  // namespace qbxflash
