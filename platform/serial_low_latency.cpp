#include "platform/serial_low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace qbxflash {

namespace {

// The kernel's flag is unsigned; the field it lives in is an int.
constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

}  // namespace

bool AskLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  if (serial.flags & kLowLatency) return false;  // already so: nothing to give back
  serial.flags |= kLowLatency;
  return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void GiveBackLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags &= ~kLowLatency;
  ioctl(fd, TIOCSSERIAL, &serial);
}

}  // namespace qbxflash
