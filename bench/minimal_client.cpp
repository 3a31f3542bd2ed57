#include "bench/minimal_client.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace bench {

namespace {

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool ReadExactly(int fd, uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool Exchange(int fd, const uint8_t* out, size_t outSize, uint8_t* in, size_t inSize) {
  return WriteAll(fd, out, outSize) && ReadExactly(fd, in, inSize);
}

}  // namespace

int RunMinimalClient(const std::string& device, const Bytes& image, int goFd, int readyFd) {
  char go = 0;
  if (read(goFd, &go, 1) != 1) return 2;
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CRTSCTS;
  cfsetspeed(&raw, B115200);
  tcsetattr(fd, TCSANOW, &raw);

  uint8_t reply[2 + 256];
  const uint8_t reset[] = {0xF1, 0xA5}, mode[] = {0xE1, 0x96};
  if (!Exchange(fd, reset, 2, reply, 5) || !Exchange(fd, mode, 2, reply, 5)) return 1;
  if (write(readyFd, "r", 1) != 1) return 2;

  int failures = 0;
  for (size_t at = 0; at < image.size(); at += 256) {
    const uint32_t address = kImageBase + static_cast<uint32_t>(at);
    uint8_t command[8 + 256] = {0x57,
                                0x3A,
                                static_cast<uint8_t>(address >> 24),
                                static_cast<uint8_t>(address >> 16),
                                static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address),
                                0x01,
                                0x00};
    std::memcpy(command + 8, image.data() + at, 256);
    if (!Exchange(fd, command, sizeof command, reply, 2)) return 1;
    if (reply[0] != 0x61 || reply[1] != 0x3A) ++failures;
    command[1] = 0x37;
    if (!Exchange(fd, command, 8, reply, sizeof reply)) return 1;
    if (reply[0] != 0x61 || reply[1] != 0x37 || std::memcmp(reply + 2, image.data() + at, 256) != 0)
      ++failures;
  }
  close(fd);
  return failures == 0 ? 0 : 1;
}

}  // namespace bench
