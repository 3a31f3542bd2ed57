// The guest's look at a serial port from beside qbxflash: what a run
// leaves on the device before, while and after it holds it, and a holder
// of a port for the tests of a port in use. Root in the guest opens a
// port that TIOCEXCL closes to others, so the look never disturbs a run.
//
//   port_probe watch DEVICE [--clear-low-latency]
//     one line "before: ...", "held: ..." once a program holds the device
//     exclusively, "after: ..." once it has let it go; at most 120 s.
//   port_probe hold DEVICE
//     holds DEVICE exclusively and locked until killed.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

long RateOf(speed_t speed) {
  switch (speed) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return -static_cast<long>(speed);
  }
}

int Bit(unsigned long flags, unsigned long mask) { return (flags & mask) != 0 ? 1 : 0; }

int CharacterSize(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

// "field=value" of the line's settings in the termios words.
std::string DescribeMode(const termios& mode) {
  char text[256];
  std::snprintf(
      text, sizeof text,
      "iflag=%o oflag=%o cflag=%o lflag=%o rate=%ld csize=%d parenb=%d cstopb=%d crtscts=%d clocal=%d "
      "cread=%d",
      mode.c_iflag, mode.c_oflag, mode.c_cflag, mode.c_lflag, RateOf(cfgetospeed(&mode)),
      CharacterSize(mode.c_cflag), Bit(mode.c_cflag, PARENB), Bit(mode.c_cflag, CSTOPB),
      Bit(mode.c_cflag, CRTSCTS), Bit(mode.c_cflag, CLOCAL), Bit(mode.c_cflag, CREAD));
  return text;
}

// The modem lines, the driver's low-latency flag and the exclusive flag;
// -1 where the device does not say.
std::string DescribeFlags(int fd) {
  int lines = 0;
  const bool linesKnown = ioctl(fd, TIOCMGET, &lines) == 0;
  serial_struct serial{};
  const bool serialKnown = ioctl(fd, TIOCGSERIAL, &serial) == 0;
  int exclusive = 0;
  const bool exclusiveKnown = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  char text[128];
  std::snprintf(text, sizeof text, "dtr=%d rts=%d low_latency=%d excl=%d",
                linesKnown ? Bit(lines, TIOCM_DTR) : -1, linesKnown ? Bit(lines, TIOCM_RTS) : -1,
                serialKnown ? Bit(static_cast<unsigned>(serial.flags), ASYNC_LOW_LATENCY) : -1,
                exclusiveKnown ? exclusive : -1);
  return text;
}

// One line of everything a run may change on the device.
std::string Describe(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return std::string("tcgetattr failed: ") + std::strerror(errno);
  return DescribeMode(mode) + " " + DescribeFlags(fd);
}

bool Exclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

void ClearLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
  (void)ioctl(fd, TIOCSSERIAL, &serial);
}

// Polls until the exclusive flag is as wanted; false at the deadline.
bool AwaitExclusive(int fd, bool wanted, Clock::time_point deadline) {
  while (Exclusive(fd) != wanted) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int Watch(const char* device, bool clearLowLatency) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::printf("open failed: %s\n", std::strerror(errno));
    return 1;
  }
  if (clearLowLatency) ClearLowLatency(fd);
  std::printf("before: %s\n", Describe(fd).c_str());
  std::fflush(stdout);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  if (!AwaitExclusive(fd, true, deadline)) return 1;
  // The exclusive flag comes first; the settings follow in the same open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("held: %s\n", Describe(fd).c_str());
  std::fflush(stdout);
  if (!AwaitExclusive(fd, false, deadline)) return 1;
  // The flag is cleared last but for the lock and the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("after: %s\n", Describe(fd).c_str());
  return 0;
}

int Hold(const char* device) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    std::printf("hold failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("holding %s\n", device);
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

}  // namespace qbxflash

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  const bool clearLowLatency = argc > 3 && std::string(argv[3]) == "--clear-low-latency";
  if (mode == "watch") return qbxflash::Watch(argv[2], clearLowLatency);
  if (mode == "hold") return qbxflash::Hold(argv[2]);
  std::fputs("usage: port_probe watch DEVICE [--clear-low-latency] | hold DEVICE\n", stderr);
  return 2;
}
