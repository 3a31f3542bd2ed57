// The serial communications kit on termios: one device, opened exclusively,
// raw 8N1 with RTS/CTS, and the kit's own receive and transmit rings in user
// space. Nothing here blocks except the bounded drain in SerialClose.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/descriptor_wait.h"
#include "platform/serial_low_latency.h"

namespace {

// A ring of at most kSerialBufferSize bytes that hands its filled and its
// free part to readv/writev as up to two segments.
struct Ring {
  uint8_t data[kSerialBufferSize];
  int capacity = kSerialBufferSize;
  int head = 0;  // the oldest byte
  int count = 0;

  void Reset(int size) {
    capacity = size;
    head = 0;
    count = 0;
  }
  bool Full() const { return count >= capacity; }
  // Every byte sent or received passes here: an index past the end wraps
  // by a subtraction, not a division (both stay below twice the capacity).
  int Wrapped(int index) const { return index >= capacity ? index - capacity : index; }
  void Push(uint8_t value) {
    data[Wrapped(head + count)] = value;
    ++count;
  }
  // Up to n of the oldest bytes into out, in at most two copies; how many.
  int Take(uint8_t* out, int n) {
    const int taken = std::min(n, count);
    const int first = std::min(taken, capacity - head);
    std::memcpy(out, data + head, static_cast<size_t>(first));
    std::memcpy(out + first, data, static_cast<size_t>(taken - first));
    Consumed(taken);
    return taken;
  }
  void Consumed(int n) {
    head = Wrapped(head + n);
    count -= n;
  }
  void Filled(int n) { count += n; }
  int FilledPart(iovec part[2]) {
    int first = std::min(count, capacity - head);
    part[0] = {data + head, static_cast<size_t>(first)};
    part[1] = {data, static_cast<size_t>(count - first)};
    return part[1].iov_len ? 2 : 1;
  }
  int FreePart(iovec part[2]) {
    int tail = (head + count) % capacity;
    int room = capacity - count;
    int first = std::min(room, capacity - tail);
    part[0] = {data + tail, static_cast<size_t>(first)};
    part[1] = {data, static_cast<size_t>(room - first)};
    return part[1].iov_len ? 2 : 1;
  }
};

struct Port {
  int fd = -1;
  bool failed = false;           // hung up or gone: no more I/O, not polled
  bool failureReported = false;  // a caller has had kStatusDeviceFailed for it
  long bitRate = 0;
  termios saved{};
  Ring receive;
  Ring transmit;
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
};

Port port;
std::string lastError;

bool IsOpen() { return port.fd >= 0; }

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void MarkFailed(const char* reason) {
  if (port.failed) return;
  port.failed = true;
  port.transmit.Reset(port.transmit.capacity);  // nothing more can leave
  port.kernelQueued = 0;
  lastError = reason;
}

int KernelOutputQueue() {
  int queued = 0;
  if (ioctl(port.fd, TIOCOUTQ, &queued) < 0 || queued < 0) return 0;
  return queued;
}

// Hands as much of the transmit ring to the device as it takes now.
void WriteOut() {
  if (port.failed || port.transmit.count == 0) return;
  iovec part[2];
  int parts = port.transmit.FilledPart(part);
  ssize_t n = writev(port.fd, part, parts);
  if (n > 0) {
    port.transmit.Consumed(static_cast<int>(n));
    port.kernelQueued += static_cast<int>(n);
  } else if (n < 0 && !Transient(errno)) {
    MarkFailed(strerror(errno));
  }
}

// Takes in what the device has, up to the receive ring's free space.
void ReadIn() {
  if (port.failed || port.receive.Full()) return;
  iovec part[2];
  int parts = port.receive.FreePart(part);
  const size_t room = part[0].iov_len + (parts == 2 ? part[1].iov_len : 0);
  ssize_t n = readv(port.fd, part, parts);
  port.deviceMayHoldInput = n > 0 && static_cast<size_t>(n) == room;
  if (n > 0) {
    port.receive.Filled(static_cast<int>(n));
  } else if (n == 0) {
    MarkFailed("the device hung up");  // VMIN=1 and O_NONBLOCK: 0 means hangup
  } else if (!Transient(errno)) {
    MarkFailed(strerror(errno));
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
uint16_t RefuseOpen(int fd, uint16_t status, const std::string& reason) {
  // Also drops the flock, if it was taken; the open has failed already, so
  // a failure of the close adds nothing to report.
  if (fd >= 0) (void)close(fd);
  lastError = reason;
  return status;
}

// A bounded chance for queued output to leave: the time its bytes need at
// the bit rate (10 bits each) plus a margin, never more than 2 s, so a unit
// that holds CTS off cannot hang the program's ending.
void DrainBeforeClose() {
  using Clock = std::chrono::steady_clock;
  long pending = port.transmit.count + KernelOutputQueue();
  long needMs = pending * 10 * 1000 / port.bitRate + 200;
  auto deadline = Clock::now() + std::chrono::milliseconds(std::min(needMs, 2000L));
  for (;;) {
    WriteOut();
    if (port.failed || (port.transmit.count == 0 && KernelOutputQueue() == 0)) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    // POLLOUT wakes the ring's drain; the kernel's own queue has no event
    // for "empty", so it is looked at every 10 ms. EINTR only shortens one
    // look; an error of poll itself ends the drain, as the deadline would.
    pollfd entry{port.fd, static_cast<short>(port.transmit.count ? POLLOUT : 0), 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min(left, 10L)));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      MarkFailed("the device hung up or failed");
      return;
    }
  }
}

// The status that tells a caller the device has failed; from now on the
// failure counts as reported.
uint16_t DeviceFailed() {
  port.failureReported = true;
  return kStatusDeviceFailed;
}

// A close step that failed: a failure the callers already know of (the
// device is gone, so nothing of it can be put back) is not a new one.
void NoteCloseFailure(const char* step, uint16_t* status) {
  if (port.failed && port.failureReported) return;
  // A hangup found by the close itself keeps the reason it was found with.
  if (*status == kStatusOk && !port.failed) lastError = std::string(step) + ": " + strerror(errno);
  *status = kStatusDeviceFailed;
}

}  // namespace

SerialConfig SerialDefaults() { return SerialConfig{}; }

uint16_t SerialOpen(const SerialConfig& config) {
  if (IsOpen()) return RefuseOpen(-1, kStatusPortInUse, "the kit already has a port open");
  speed_t speed = SpeedFor(config.bitRate);
  if (speed == B0)
    return RefuseOpen(-1, kStatusNoUart, "unsupported bit rate " + std::to_string(config.bitRate));
  auto sizeOk = [](int size) { return size > 0 && size <= kSerialBufferSize; };
  if (!sizeOk(config.receiveBufferSize) || !sizeOk(config.transmitBufferSize))
    return RefuseOpen(-1, kStatusNoUart, "unsupported buffer size");

  int fd = open(config.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: another program set TIOCEXCL. Everything else (missing path,
    // EIO/ENXIO/ENODEV of a port without a UART, no access) means no UART.
    return RefuseOpen(-1, errno == EBUSY ? kStatusPortInUse : kStatusNoUart, strerror(errno));
  }
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) < 0) return RefuseOpen(fd, kStatusNoUart, "not a serial device");
  // The lock comes before TIOCEXCL, so a refused open never touches the
  // holder's exclusive flag.
  if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    bool held = errno == EWOULDBLOCK;
    return RefuseOpen(fd, held ? kStatusPortInUse : kStatusNoUart,
                      held ? "in use by another program" : strerror(errno));
  }
  // Modem lines: a real port without a UART fails here; a pseudo-terminal
  // has none (ENOTTY/EINVAL) and is accepted.
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) < 0 && errno != ENOTTY && errno != EINVAL)
    return RefuseOpen(fd, kStatusNoUart, strerror(errno));
  if (ioctl(fd, TIOCEXCL) < 0) return RefuseOpen(fd, kStatusNoUart, strerror(errno));

  // Raw 8N1, RTS/CTS, no software flow control, no translation either way.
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
    int error = errno;
    // The device is refused anyway; the flag goes with its last close.
    (void)ioctl(fd, TIOCNXCL);
    return RefuseOpen(fd, kStatusNoUart, strerror(error));
  }

  port.fd = fd;
  port.failed = false;
  port.failureReported = false;
  port.bitRate = config.bitRate;
  port.saved = saved;
  port.receive.Reset(config.receiveBufferSize);
  port.transmit.Reset(config.transmitBufferSize);
  port.kernelQueued = 0;
  port.deviceMayHoldInput = true;
  port.lowLatencyAsked = AskLowLatency(fd);
  lastError.clear();
  return kStatusOk;
}

uint16_t SerialFlush(int which) {
  if (!IsOpen()) return kStatusNotOpen;
  bool receive = which != kFlushTransmit;  // 0, 2 (and anything else)
  bool transmit = which != kFlushReceive;  // 1, 2 (and anything else)
  if (receive) port.receive.Reset(port.receive.capacity);
  if (transmit) {
    port.transmit.Reset(port.transmit.capacity);
    port.kernelQueued = 0;
  }
  if (port.failed) return DeviceFailed();
  if (tcflush(port.fd, receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH) != 0) {
    MarkFailed(strerror(errno));
    return DeviceFailed();
  }
  return kStatusOk;
}

uint16_t SerialPutChar(uint8_t value) {
  if (!IsOpen()) return kStatusNotOpen;
  if (port.failed) return DeviceFailed();
  if (port.transmit.count + port.kernelQueued >= port.transmit.capacity) {
    // The bound says full: the kernel's queue may have drained since it
    // was read. What the ring holds stays there until a wait or a full ring.
    port.kernelQueued = KernelOutputQueue();
    if (port.transmit.count + port.kernelQueued >= port.transmit.capacity) {
      WriteOut();
      if (port.failed) return DeviceFailed();
      return kStatusTransmitFull;
    }
  }
  port.transmit.Push(value);
  if (port.transmit.Full()) WriteOut();
  return kStatusOk;
}

uint16_t SerialGetChar(uint8_t* value) {
  uint16_t status = kStatusOk;
  SerialGetChars(value, 1, &status);
  return status;
}

int SerialGetChars(uint8_t* out, int count, uint16_t* status) {
  *status = kStatusOk;
  if (!IsOpen()) {
    *status = kStatusNotOpen;
    return 0;
  }
  int taken = 0;
  while (taken < count) {
    if (port.receive.count == 0 && port.deviceMayHoldInput) {
      WriteOut();  // a reply may depend on what is queued
      ReadIn();
    }
    if (port.receive.count == 0) {
      *status = port.failed ? DeviceFailed() : kStatusNothingReceived;
      break;
    }
    taken += port.receive.Take(out + taken, count - taken);
  }
  return taken;
}

uint16_t SerialClose() {
  if (!IsOpen()) return kStatusOk;
  if (!port.failed) DrainBeforeClose();
  // Every step is tried even after one failed, so the device is released
  // as far as it can be; the first failure is the one reported.
  uint16_t status = kStatusOk;
  if (tcflush(port.fd, TCIOFLUSH) != 0) NoteCloseFailure("tcflush", &status);
  if (port.lowLatencyAsked) GiveBackLowLatency(port.fd);  // best effort, as it was asked
  port.lowLatencyAsked = false;
  if (tcsetattr(port.fd, TCSANOW, &port.saved) != 0) NoteCloseFailure("tcsetattr", &status);
  if (ioctl(port.fd, TIOCNXCL) != 0) NoteCloseFailure("TIOCNXCL", &status);
  if (flock(port.fd, LOCK_UN) != 0) NoteCloseFailure("flock", &status);
  ForgetWaitedDescriptor(port.fd);
  // The descriptor is gone after close() whatever it returns; EINTR too.
  if (close(port.fd) != 0 && errno != EINTR) NoteCloseFailure("close", &status);
  port.fd = -1;
  port.failed = false;
  port.failureReported = false;
  port.receive.Reset(port.receive.capacity);
  port.transmit.Reset(port.transmit.capacity);
  port.kernelQueued = 0;
  return status;
}

void SerialReleaseAtFatalSignal() {
  const int fd = port.fd;
  if (fd < 0) return;
  // Nobody is left to tell of a failure: the process ends right after.
  (void)ioctl(fd, TIOCNXCL);
  (void)tcsetattr(fd, TCSANOW, &port.saved);
}

std::string SerialLastError() { return lastError; }

int SerialPollFd() { return IsOpen() && !port.failed ? port.fd : -1; }

short SerialPollEvents() {
  if (SerialPollFd() < 0) return 0;
  short events = 0;
  if (!port.receive.Full()) events |= POLLIN;
  if (port.transmit.count > 0) events |= POLLOUT;
  return events;
}

void SerialSendQueued() { WriteOut(); }

void SerialService(short revents) {
  if (SerialPollFd() < 0) return;
  WriteOut();
  // On a hangup, first take in what still waits in the kernel.
  if (revents & (POLLIN | POLLHUP)) ReadIn();
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) MarkFailed("the device hung up or failed");
}
