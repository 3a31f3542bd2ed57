// The serial communications kit against real pseudo-terminals: the slave is
// the "device", the master plays the unit.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/descriptor_limit.h"
#include "platform/signal_safe_state.h"

namespace qbxflash {

namespace {

using Bytes = std::vector<uint8_t>;

// One round of the program's wait: poll the port's descriptor, service it.
void PumpPort(SerialPort& port, int timeoutMs = 20) {
  pollfd entry{SerialPollFd(port), SerialPollEvents(port), 0};
  if (entry.fd < 0) return;
  if (poll(&entry, 1, timeoutMs) > 0) SerialService(port, entry.revents);
}

// Receives n bytes through the port, waiting at most 2 s.
Bytes ReceiveOn(SerialPort& port, size_t n) {
  Bytes got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    uint8_t value = 0;
    uint16_t status = SerialGetChar(port, &value);
    if (status == kStatusOk) {
      got.push_back(value);
    } else {
      EXPECT_EQ(status, kStatusNothingReceived);
      PumpPort(port);
    }
  }
  return got;
}

// Reads n bytes on the master while the port is serviced, at most 2 s.
Bytes ReadMasterOf(SerialPort& port, int master, size_t n) {
  Bytes got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    SerialService(port, POLLOUT);
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    uint8_t chunk[1024];
    ssize_t r = read(master, chunk, sizeof chunk);
    if (r > 0) got.insert(got.end(), chunk, chunk + r);
  }
  return got;
}

void WriteTo(int master, const Bytes& bytes) {
  ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    config_ = SerialDefaults();
    config_.devicePath = ptsname(master_);
    // The test's own hold on the slave, opened before the kit's TIOCEXCL:
    // for tcgetattr and tcflow on the device.
    slave_ = open(config_.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(SerialClose(port_), kStatusOk);
    if (slave_ >= 0) close(slave_);
    CloseMaster();
  }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // One round of the program's wait: poll the kit's descriptor, service it.
  void Pump(int timeoutMs = 20) { PumpPort(port_, timeoutMs); }

  // Services the kit once input waits for it, so what the master wrote is in
  // the kit's ring; false when nothing came within 2 s.
  bool TakeInArrivals() {
    for (int i = 0; i < 100; ++i) {
      pollfd entry{SerialPollFd(port_), POLLIN, 0};
      if (entry.fd < 0) return false;
      if (poll(&entry, 1, 20) > 0) {
        SerialService(port_, entry.revents);
        return true;
      }
    }
    return false;
  }

  // Receives n bytes through the kit, waiting at most 2 s.
  Bytes Receive(size_t n) { return ReceiveOn(port_, n); }
  Bytes ReadMaster(size_t n) { return ReadMasterOf(port_, master_, n); }
  void WriteMaster(const Bytes& bytes) { WriteTo(master_, bytes); }

  int master_ = -1;
  int slave_ = -1;
  SerialConfig config_;
  SerialPort port_;
};

const Bytes kSpecialBytes = {0x00, 0x03, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, 0xFF};

Bytes AllByteValues() {
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v));
  return all;
}

TEST(SerialDefaultsTest, GivesTheKitsDefaults) {
  SerialConfig defaults = SerialDefaults();
  EXPECT_EQ(defaults.bitRate, 19200);
  EXPECT_EQ(defaults.receiveBufferSize, 512);
  EXPECT_EQ(defaults.transmitBufferSize, 512);
}

TEST(SerialClosedTest, OperationsOnAPortNeverOpened) {
  SerialPort port;
  uint8_t value = 0;
  EXPECT_EQ(SerialClose(port), kStatusOk);
  EXPECT_EQ(SerialClose(port), kStatusOk);
  EXPECT_EQ(SerialPutChar(port, 1), kStatusNotOpen);
  EXPECT_EQ(SerialGetChar(port, &value), kStatusNotOpen);
  EXPECT_EQ(SerialFlush(port, kFlushBoth), kStatusNotOpen);
  EXPECT_EQ(SerialPollFd(port), -1);
}

TEST(SerialOpenFailureTest, NoSerialDeviceGivesNoUart) {
  char regular[] = "/tmp/serial_port_test_XXXXXX";
  int temp = mkstemp(regular);
  ASSERT_GE(temp, 0);
  close(temp);
  struct Case {
    std::string path;
    long bitRate;
  };
  const Case cases[] = {
      {"/nonexistent/ttyQBX0", 19200},  // no such device
      {"/dev/null", 19200},             // not a terminal
      {regular, 19200},                 // a plain file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SerialConfig config = SerialDefaults();
    config.devicePath = c.path;
    config.bitRate = c.bitRate;
    SerialPort port;
    EXPECT_EQ(SerialOpen(port, config), kStatusNoUart);
    EXPECT_FALSE(SerialLastError(port).empty());
    EXPECT_EQ(SerialPollFd(port), -1);
  }
  unlink(regular);
}

// An empty UART slot opens and then fails with EIO: its reason says that
// no UART answers there, where any other failed terminal call says that
// the device is no serial device.
TEST(SerialOpenFailureTest, ReasonOfADeviceThatOpenedButIsNoTerminal) {
  struct Case {
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {EIO, "no UART answers at this port (input/output error)"},
      {ENOTTY, "not a serial device"},
      {EINVAL, "not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(NotATerminalReason(c.error), c.reason);
  }
  SerialPort port;
  EXPECT_EQ(SerialOpen(port, UnitPortConfig("/dev/null", 19200)), kStatusNoUart);
  EXPECT_EQ(SerialLastError(port), "not a serial device");
}

// A station of hundreds of slots: more ports than the old fixed table of
// 64 held open at once, every one of them given back at a fatal signal,
// and a closed one's slot free for the next open.
TEST(SerialPortTableTest, EveryPortTheProcessCanOpenIsGivenBackAtAFatalSignal) {
  constexpr int kPorts = 300;
  if (RaiseDescriptorLimit() < 3 * kPorts) GTEST_SKIP() << "the descriptor limit cannot be raised here";
  std::vector<int> masters(kPorts);
  std::vector<SerialPort> ports(kPorts);
  for (int i = 0; i < kPorts; ++i) {
    masters[i] = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(masters[i], 0);
    ASSERT_EQ(grantpt(masters[i]), 0);
    ASSERT_EQ(unlockpt(masters[i]), 0);
    ASSERT_EQ(SerialOpen(ports[i], UnitPortConfig(ptsname(masters[i]), 19200)), kStatusOk) << i;
  }
  EXPECT_EQ(SerialClose(ports[0]), kStatusOk);
  ASSERT_EQ(SerialOpen(ports[0], UnitPortConfig(ptsname(masters[0]), 19200)), kStatusOk);
  SerialReleaseAtFatalSignal();
  for (int i = 0; i < kPorts; ++i) {
    termios now{};
    ASSERT_EQ(tcgetattr(masters[i], &now), 0);
    EXPECT_NE(now.c_lflag & ECHO, 0u) << "port " << i << " was left raw";
  }
  for (int i = 0; i < kPorts; ++i) {
    EXPECT_EQ(SerialClose(ports[i]), kStatusOk);
    close(masters[i]);
  }
}

TEST_F(SerialPortTest, OpensAtEachRateRawAndWithHandshake) {
  const std::pair<long, speed_t> rates[] = {
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const auto& [bitRate, speed] : rates) {
    SCOPED_TRACE(bitRate);
    config_.bitRate = bitRate;
    ASSERT_EQ(SerialOpen(port_, config_), kStatusOk) << SerialLastError(port_);
    EXPECT_GE(SerialPollFd(port_), 0);
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), speed);
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | CRTSCTS | CLOCAL | CREAD));
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(SerialClose(port_), kStatusOk);
  }
  config_.bitRate = 4800;
  EXPECT_EQ(SerialOpen(port_, config_), kStatusNoUart);
}

TEST_F(SerialPortTest, SecondOpenIsRefusedUntilClose) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  EXPECT_EQ(SerialOpen(port_, config_), kStatusPortInUse);
  SerialPort another;  // nor does another port of the program get the device
  EXPECT_EQ(SerialOpen(another, config_), kStatusPortInUse);
  // TIOCEXCL refuses another open unless the opener is root; the flock
  // refuses root as well.
  int other = open(config_.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other < 0)
    EXPECT_EQ(errno, EBUSY);
  else
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(SerialClose(port_), kStatusOk);
  if (other < 0) other = open(config_.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// Each port is its own device with its own rings: what one is sent never
// reaches the other, and closing one leaves the other working.
TEST_F(SerialPortTest, TwoPortsOpenAtOnceMoveBytesIndependently) {
  const int otherMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(otherMaster, 0);
  ASSERT_EQ(grantpt(otherMaster), 0);
  ASSERT_EQ(unlockpt(otherMaster), 0);
  SerialConfig otherConfig = config_;
  otherConfig.devicePath = ptsname(otherMaster);
  SerialPort other;
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk) << SerialLastError(port_);
  ASSERT_EQ(SerialOpen(other, otherConfig), kStatusOk) << SerialLastError(other);

  WriteMaster({1, 2, 3});
  WriteTo(otherMaster, {7, 8});
  EXPECT_EQ(ReceiveOn(other, 2), (Bytes{7, 8}));
  EXPECT_EQ(Receive(3), (Bytes{1, 2, 3}));
  for (uint8_t value : Bytes{0x11, 0x12}) ASSERT_EQ(SerialPutChar(port_, value), kStatusOk);
  ASSERT_EQ(SerialPutChar(other, 0x21), kStatusOk);
  EXPECT_EQ(ReadMaster(2), (Bytes{0x11, 0x12}));
  EXPECT_EQ(ReadMasterOf(other, otherMaster, 1), (Bytes{0x21}));

  EXPECT_EQ(SerialClose(port_), kStatusOk);
  WriteTo(otherMaster, {9});
  EXPECT_EQ(ReceiveOn(other, 1), (Bytes{9}));
  ASSERT_EQ(SerialPutChar(other, 0x22), kStatusOk);
  EXPECT_EQ(ReadMasterOf(other, otherMaster, 1), (Bytes{0x22}));
  EXPECT_EQ(SerialClose(other), kStatusOk);
  close(otherMaster);
}

TEST_F(SerialPortTest, DeviceLockedByAnotherProgramGivesPortInUse) {
  int other = open(config_.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(SerialOpen(port_, config_), kStatusPortInUse);
  EXPECT_FALSE(SerialLastError(port_).empty());
  close(other);
  EXPECT_EQ(SerialOpen(port_, config_), kStatusOk) << SerialLastError(port_);
}

TEST_F(SerialPortTest, NothingWaitingGivesNothingReceived) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  uint8_t value = 0;
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusNothingReceived);
}

TEST_F(SerialPortTest, BytesPassUnchangedBothWays) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  for (const Bytes& bytes : {kSpecialBytes, AllByteValues()}) {
    SCOPED_TRACE(bytes.size());
    WriteMaster(bytes);
    EXPECT_EQ(Receive(bytes.size()), bytes);
    for (uint8_t value : bytes) ASSERT_EQ(SerialPutChar(port_, value), kStatusOk);
    EXPECT_EQ(ReadMaster(bytes.size()), bytes);
  }
  uint8_t value = 0;
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusNothingReceived);  // nothing extra, no echo
}

// Queued bytes stay in the ring until the program waits (or the ring is
// full), then leave together: never a write per byte.
TEST_F(SerialPortTest, QueuedBytesLeaveAtTheWaitOrWhenTheRingIsFull) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  Bytes command = AllByteValues();
  command.resize(264);
  for (uint8_t value : command) ASSERT_EQ(SerialPutChar(port_, value), kStatusOk);
  pollfd entry{master_, POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 20), 0) << "bytes left before the wait";
  SerialSendQueued(port_);
  EXPECT_EQ(ReadMaster(command.size()), command);

  Bytes full;
  for (int i = 0; i < kSerialBufferSize; ++i) full.push_back(static_cast<uint8_t>(i * 3));
  for (uint8_t value : full) ASSERT_EQ(SerialPutChar(port_, value), kStatusOk);
  Bytes got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < full.size() && std::chrono::steady_clock::now() < deadline) {
    if (poll(&entry, 1, 20) <= 0) continue;
    uint8_t chunk[1024];
    ssize_t r = read(master_, chunk, sizeof chunk);
    if (r > 0) got.insert(got.end(), chunk, chunk + r);
  }
  EXPECT_EQ(got, full) << "a full ring waits for nobody";
}

// One look at the device takes in all it holds: what had arrived before
// the device went away is delivered in full.
TEST_F(SerialPortTest, OneGetTakesInEverythingTheDeviceHolds) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  Bytes sent;
  for (int i = 0; i < 300; ++i) sent.push_back(static_cast<uint8_t>(i * 11));
  WriteMaster(sent);
  int waiting = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    ASSERT_EQ(ioctl(slave_, FIONREAD, &waiting), 0);
    if (waiting >= 300 || std::chrono::steady_clock::now() > deadline) break;
    usleep(1000);
  }
  ASSERT_EQ(waiting, 300);
  Bytes got(1);
  ASSERT_EQ(SerialGetChar(port_, &got[0]), kStatusOk);
  CloseMaster();
  uint8_t value = 0;
  while (SerialGetChar(port_, &value) == kStatusOk) got.push_back(value);
  EXPECT_EQ(got, sent);
  Pump();  // the program's next wait finds the device gone
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusDeviceFailed);
}

// Many bytes in one call come out as single gets would give them, also
// where they wrap round the end of the receive ring; fewer only once the
// ring and the device are empty, with the status a get would have had.
TEST_F(SerialPortTest, ManyBytesAtOnceAsSingleGetsGiveThem) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  Bytes first(300, 0x5A);
  WriteMaster(first);
  EXPECT_EQ(Receive(first.size()), first);  // the ring's oldest byte now stands at 300
  Bytes second;
  for (int i = 0; i < 400; ++i) second.push_back(static_cast<uint8_t>(i * 13));
  WriteMaster(second);
  ASSERT_TRUE(TakeInArrivals());
  Bytes got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < second.size() && std::chrono::steady_clock::now() < deadline) {
    uint8_t chunk[500];
    uint16_t status = kStatusOk;
    const int taken = SerialGetChars(port_, chunk, static_cast<int>(sizeof chunk), &status);
    got.insert(got.end(), chunk, chunk + taken);
    EXPECT_EQ(status, kStatusNothingReceived);
    Pump();
  }
  EXPECT_EQ(got, second);
  CloseMaster();
  Pump();
  uint8_t value = 0;
  uint16_t status = kStatusOk;
  EXPECT_EQ(SerialGetChars(port_, &value, 1, &status), 0);
  EXPECT_EQ(status, kStatusDeviceFailed);
}

TEST_F(SerialPortTest, HeldOffOutputQueuesExactly512ThenRefuses) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  ASSERT_EQ(tcflow(slave_, TCOOFF), 0);  // the unit holds CTS off
  Bytes sent;
  for (int i = 0; i < kSerialBufferSize; ++i) {
    sent.push_back(static_cast<uint8_t>(i * 7));
    ASSERT_EQ(SerialPutChar(port_, sent.back()), kStatusOk) << i;
  }
  EXPECT_EQ(SerialPutChar(port_, 0x55), kStatusTransmitFull);
  EXPECT_EQ(SerialPutChar(port_, 0x55), kStatusTransmitFull);
  // Waiting for output that cannot leave blocks; it does not spin.
  pollfd entry{SerialPollFd(port_), SerialPollEvents(port_), 0};
  EXPECT_TRUE(entry.events & POLLOUT);
  EXPECT_EQ(poll(&entry, 1, 50), 0);

  ASSERT_EQ(tcflow(slave_, TCOON), 0);
  EXPECT_EQ(ReadMaster(sent.size()), sent);
  EXPECT_EQ(SerialPutChar(port_, 0x55), kStatusOk);
}

TEST_F(SerialPortTest, CloseDoesNotHangOnHeldOffOutput) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  ASSERT_EQ(tcflow(slave_, TCOOFF), 0);
  for (int i = 0; i < kSerialBufferSize; ++i) SerialPutChar(port_, 0x41);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SerialClose(port_), kStatusOk);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  tcflow(slave_, TCOON);
}

TEST_F(SerialPortTest, DeviceFailureDeliversWhatArrivedThenFails) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  WriteMaster({0x20, 0x00});
  ASSERT_TRUE(TakeInArrivals());
  CloseMaster();
  Pump();  // poll reports the hangup
  EXPECT_EQ(SerialPollFd(port_), -1);
  EXPECT_EQ(SerialPollEvents(port_), 0);
  uint8_t value = 0xAA;
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusOk);
  EXPECT_EQ(value, 0x20);
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusOk);
  EXPECT_EQ(value, 0x00);
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusDeviceFailed);
  EXPECT_EQ(SerialPutChar(port_, 1), kStatusDeviceFailed);
}

TEST_F(SerialPortTest, ClosedMasterFailsTheNextGetChar) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  CloseMaster();
  uint8_t value = 0;
  EXPECT_EQ(SerialGetChar(port_, &value), kStatusDeviceFailed);
  EXPECT_EQ(SerialPollFd(port_), -1);
}

TEST_F(SerialPortTest, FlushEmptiesTheChosenBuffers) {
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  uint8_t value = 0;
  for (int which : {kFlushReceive, kFlushBoth}) {
    SCOPED_TRACE(which);
    WriteMaster({1, 2, 3});
    ASSERT_TRUE(TakeInArrivals());
    EXPECT_EQ(SerialFlush(port_, which), kStatusOk);
    EXPECT_EQ(SerialGetChar(port_, &value), kStatusNothingReceived);
  }
  ASSERT_EQ(tcflow(slave_, TCOOFF), 0);
  for (int which : {kFlushTransmit, kFlushBoth}) {
    SCOPED_TRACE(which);
    SerialPutChar(port_, 9);
    EXPECT_EQ(SerialPollEvents(port_) & POLLOUT, POLLOUT);
    EXPECT_EQ(SerialFlush(port_, which), kStatusOk);
    EXPECT_EQ(SerialPollEvents(port_) & POLLOUT, 0);
  }
  ASSERT_EQ(tcflow(slave_, TCOON), 0);
}

TEST_F(SerialPortTest, CloseRestoresTheDeviceAndReleasesIt) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
  EXPECT_EQ(SerialClose(port_), kStatusOk);
  EXPECT_EQ(SerialClose(port_), kStatusOk);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(SerialOpen(port_, config_), kStatusOk) << SerialLastError(port_);
}

}  // namespace

// A device that failed is reported once: by the call that found it out, or
// else by the close.
TEST_F(SerialPortTest, CloseReportsAHangupOnlyWhenNoCallerWasToldOfIt) {
  struct Case {
    const char* name;
    bool readFirst;
    uint16_t closeStatus;
  } cases[] = {
      {"found by the close", false, kStatusDeviceFailed},
      {"already reported", true, kStatusOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) SetUp();  // a new pseudo-terminal for each case
    ASSERT_EQ(SerialOpen(port_, config_), kStatusOk);
    CloseMaster();
    uint8_t value = 0;
    if (c.readFirst) {
      EXPECT_EQ(SerialGetChar(port_, &value), kStatusDeviceFailed);
    }
    EXPECT_EQ(SerialClose(port_), c.closeStatus);
    if (c.closeStatus != kStatusOk) {
      EXPECT_NE(SerialLastError(port_), "");
    }
    close(slave_);
    slave_ = -1;
  }
}

}  // namespace qbxflash
