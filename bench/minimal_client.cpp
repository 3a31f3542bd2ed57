#include "bench/minimal_client.h"

#include <fcntl.h>
#include <poll.h>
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

// Waits as qbxflash's tick pause does: a timed sleep to each next tick
// until the count has moved on by ticks.
void TickPause(int ticks) {
  const uint64_t start = TickNow();
  while (TickNow() - start < static_cast<uint64_t>(ticks)) poll(nullptr, 0, MillisecondsToNextTick());
}

// Each reply in full: the reset's and the program mode's two bytes and
// their closing message of three.
bool Handshake(int fd, bool tickPauses) {
  uint8_t reply[5];
  const uint8_t reset[] = {0xF1, 0xA5}, mode[] = {0xE1, 0x96};
  if (tickPauses) {
    TickPause(20);
    tcflush(fd, TCIOFLUSH);
  }
  if (!WriteAll(fd, reset, 2)) return false;
  if (tickPauses) TickPause(8);
  if (!ReadExactly(fd, reply, 5) || !WriteAll(fd, mode, 2)) return false;
  if (tickPauses) TickPause(2);
  return ReadExactly(fd, reply, 5);
}

// A block command's first eight bytes: the command, the address and 01 00.
void CommandHead(uint8_t* command, uint8_t code, uint32_t address) {
  const uint8_t head[] = {0x57,
                          code,
                          static_cast<uint8_t>(address >> 24),
                          static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address),
                          0x01,
                          0x00};
  std::memcpy(command, head, sizeof head);
}

// Verify Block at address: false when the line failed; *same when the
// reply and the read-back were as expected.
bool ReadBack(int fd, uint32_t address, const uint8_t* expected, bool* same) {
  uint8_t command[8], reply[2 + 256];
  CommandHead(command, 0x37, address);
  if (!Exchange(fd, command, sizeof command, reply, sizeof reply)) return false;
  *same = reply[0] == 0x61 && reply[1] == 0x37 && std::memcmp(reply + 2, expected, 256) == 0;
  return true;
}

// Program Block with its data, then the read-back.
bool ProgramAndVerify(int fd, uint32_t address, const uint8_t* data, bool* same) {
  uint8_t command[8 + 256], reply[2];
  CommandHead(command, 0x3A, address);
  std::memcpy(command + 8, data, 256);
  if (!Exchange(fd, command, sizeof command, reply, sizeof reply)) return false;
  bool verified = false;
  if (!ReadBack(fd, address, data, &verified)) return false;
  *same = verified && reply[0] == 0x61 && reply[1] == 0x3A;
  return true;
}

}  // namespace

int RunMinimalClient(const std::string& device, const Bytes& image, int goFd, int readyFd,
                     const ClientPlan& plan) {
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

  if (!Handshake(fd, plan.tickPauses)) return 1;
  if (write(readyFd, "r", 1) != 1) return 2;

  int failures = 0;
  for (size_t at = 0; at < image.size(); at += 256) {
    const uint32_t address = kImageBase + static_cast<uint32_t>(at);
    bool same = false;
    const bool answered = plan.work == ClientWork::ReadBack
                              ? ReadBack(fd, address, image.data() + at, &same)
                              : ProgramAndVerify(fd, address, image.data() + at, &same);
    if (!answered) return 1;
    if (!same) ++failures;
  }
  close(fd);
  return failures == 0 ? 0 : 1;
}

}  // namespace bench
