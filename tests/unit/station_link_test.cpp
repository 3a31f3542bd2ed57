// The station commands' link on a pseudo-terminal whose master plays the
// unit: bytes both ways, bounded waits that end in kLinkTimedOut, a unit that
// hangs up or holds the line off, the drain before a retry, and an ending
// signal in the middle of a reply. The link says nothing on the console.
#include "link/station_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "platform/descriptor_wait.h"
#include "platform/serial_port.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

using Bytes = std::vector<uint8_t>;

// What the unit does while the link waits: run before each of the link's
// polls, so a reply can come "later" without a thread or a sleep.
std::function<void()> atWait;
int UnitActsAtWait(DescriptorWait& descriptors, pollfd* fds, nfds_t count, int timeoutMs) {
  if (atWait) atWait();
  return WaitOnDescriptors(descriptors, fds, count, timeoutMs < 0 ? -1 : timeoutMs * 1000L);
}

std::string consoleText;
void CaptureConsole(std::string_view text) { consoleText += text; }

void WriteTo(int fd, const Bytes& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes Pattern(int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
  return bytes;
}

class StationLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    device_ = ptsname(master_);
    // The test's own hold on the device, taken before the link's exclusive
    // open: tcflow plays the unit holding CTS off.
    slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave_, 0);
    consoleText.clear();
    UseConsoleWriter(CaptureConsole);
    UsePollFunction(UnitActsAtWait);
    std::string reason;
    link_.waits = &ProgramWaits();
    ASSERT_EQ(OpenStationPort(link_, device_, 19200, &reason), kStatusOk) << reason;
    unit_ = StationUnitLink(link_);
  }
  void TearDown() override {
    atWait = nullptr;
    tcflow(slave_, TCOON);
    std::string reason;
    EXPECT_EQ(CloseStationPort(link_, &reason), kStatusOk) << reason;
    close(slave_);
    HangUp();
    UsePollFunction(nullptr);
    UseConsoleWriter(nullptr);
    EXPECT_EQ(consoleText, "");
  }
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // The unit's writes at the first n waits of the link, one burst each.
  void UnitSendsAtWaits(int n, const Bytes& burst) {
    atWait = [this, n, burst, done = 0]() mutable {
      if (done++ < n) WriteTo(master_, burst);
    };
  }
  // What reached the unit, n bytes at most, while the port's queued bytes
  // are handed over; at most 2 s.
  Bytes ReadMaster(size_t n) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      SerialSendQueued(link_.port);
      pollfd entry{master_, POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0) continue;
      uint8_t chunk[1024];
      const ssize_t r = read(master_, chunk, sizeof chunk);
      if (r > 0) got.insert(got.end(), chunk, chunk + r);
    }
    return got;
  }
  uint16_t Send(const Bytes& bytes) {
    return unit_.sendBytes(unit_.context, bytes.data(), static_cast<int>(bytes.size()));
  }
  uint16_t Receive(Bytes& out) {
    return unit_.receiveBytes(unit_.context, out.data(), static_cast<int>(out.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  StationLink link_;
  UnitLink unit_;
};

TEST_F(StationLinkTest, BytesPassBothWays) {
  EXPECT_EQ(link_.name, device_);
  const Bytes command = {0x55, 0xAA, 0x00, 0xFF};
  EXPECT_EQ(Send(command), kStatusOk);
  EXPECT_EQ(unit_.sendByte(unit_.context, 0x41), kStatusOk);
  EXPECT_EQ(ReadMaster(5), (Bytes{0x55, 0xAA, 0x00, 0xFF, 0x41}));

  const Bytes reply = Pattern(300);
  WriteTo(master_, reply);
  Bytes got(reply.size());
  EXPECT_EQ(Receive(got), kStatusOk);
  EXPECT_EQ(got, reply);
  EXPECT_EQ(unit_.pollByte(unit_.context).status, kStatusNothingReceived);
  EXPECT_EQ(unit_.flush(unit_.context), kStatusOk);
}

// The limit is on each silence: a reply whose rest comes at the link's
// wait is whole, one that stops short or never starts is not.
TEST_F(StationLinkTest, AReceiveEndsWhenTheUnitFallsSilent) {
  struct Case {
    const char* what;
    Bytes atOnce;
    Bytes atFirstWait;
    int count;
    int timeoutMs;
    uint16_t status;
  };
  const Case cases[] = {
      {"no first byte", {}, {}, 3, 30, kLinkTimedOut},
      {"a pause inside the read-back", {1, 2}, {}, 4, 30, kLinkTimedOut},
      {"the rest in time", {1, 2}, {3, 4}, 4, 2000, kStatusOk},
      {"a burst in time after silence", {}, {5, 6, 7}, 3, 2000, kStatusOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(unit_.flush(unit_.context), kStatusOk);
    link_.timeoutMs = c.timeoutMs;
    if (!c.atOnce.empty()) WriteTo(master_, c.atOnce);
    UnitSendsAtWaits(c.atFirstWait.empty() ? 0 : 1, c.atFirstWait);
    Bytes got(static_cast<size_t>(c.count), 0xEE);
    EXPECT_EQ(Receive(got), c.status);
    Bytes sent = c.atOnce;
    sent.insert(sent.end(), c.atFirstWait.begin(), c.atFirstWait.end());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(sent.size())), sent);
  }
}

// A read-back that keeps coming, a byte at each wait a few milliseconds
// apart, takes far longer than the limit as a whole and is still whole.
TEST_F(StationLinkTest, AReadBackThatKeepsComingIsNeverCutShort) {
  link_.timeoutMs = 50;
  const Bytes reply = Pattern(40);
  atWait = [this, &reply, next = size_t{0}]() mutable {
    if (next == reply.size()) return;
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
    WriteTo(master_, {reply[next++]});
  };
  Bytes got(reply.size());
  EXPECT_EQ(Receive(got), kStatusOk);
  EXPECT_EQ(got, reply);
}

// A unit whose bytes come one at a time at 19200 bit/s, played without a
// clock: a wait that a byte of the port would end brings one byte, a wait
// that lets them gather brings what the line carries in its time.
struct SingleByteLine {
  int master = -1;
  int portFd = -1;
  Bytes reply;
  size_t sent = 0;
  int waits = 0;
  int endedByAByte = 0;
};
SingleByteLine* singleByteLine = nullptr;

int SingleByteWait(DescriptorWait&, pollfd* fds, nfds_t count, int timeoutMs) {
  SingleByteLine& line = *singleByteLine;
  ++line.waits;
  bool portWatched = false;
  for (nfds_t i = 0; i < count; ++i) portWatched |= fds[i].fd == line.portFd && (fds[i].events & POLLIN);
  line.endedByAByte += portWatched;
  const size_t carried = portWatched ? 1
                                     : std::max<size_t>(1, static_cast<size_t>(timeoutMs) * 19200 / 10000);
  const size_t n = std::min(carried, line.reply.size() - line.sent);
  const auto from = line.reply.begin() + static_cast<long>(line.sent);
  WriteTo(line.master, Bytes(from, from + static_cast<long>(n)));
  line.sent += n;
  return poll(fds, count, 0);
}

// Once a reply has begun its length says how long the rest takes on the
// line: the link sleeps that long instead of waking for every byte.
TEST_F(StationLinkTest, AReplyThatArrivesByteByByteIsWaitedForAsAWhole) {
  SingleByteLine line;
  line.master = master_;
  line.portFd = link_.port.fd;
  line.reply = Pattern(258);
  singleByteLine = &line;
  UsePollFunction(SingleByteWait);
  Bytes got(line.reply.size());
  EXPECT_EQ(Receive(got), kStatusOk);
  EXPECT_EQ(got, line.reply);
  EXPECT_LE(line.endedByAByte, 2);
  EXPECT_LE(line.waits, 8);
  UsePollFunction(UnitActsAtWait);
  singleByteLine = nullptr;
}

TEST_F(StationLinkTest, AUnitThatHungUpFailsSendAndReceiveAtOnce) {
  link_.timeoutMs = 30;  // a wait for it would give kLinkTimedOut instead
  HangUp();
  EXPECT_EQ(Send(Pattern(2 * kSerialBufferSize)), kStatusDeviceFailed);
  Bytes got(1);
  EXPECT_EQ(Receive(got), kStatusDeviceFailed);
}

// A unit holding CTS off: the bytes wait for room rather than being
// dropped, and the send gives up only when none comes.
TEST_F(StationLinkTest, HeldOffBytesWaitForRoomUntilTheLimit) {
  struct Case {
    const char* what;
    bool releasedAtFirstWait;
    int timeoutMs;
    uint16_t status;
  };
  const Case cases[] = {
      {"released", true, 2000, kStatusOk},
      {"held off for good", false, 30, kLinkTimedOut},
  };
  const Bytes block = Pattern(kSerialBufferSize + 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(unit_.flush(unit_.context), kStatusOk);
    ASSERT_EQ(tcflow(slave_, TCOOFF), 0);
    link_.timeoutMs = c.timeoutMs;
    atWait = nullptr;
    if (c.releasedAtFirstWait) atWait = [this] { tcflow(slave_, TCOON); };
    EXPECT_EQ(Send(block), c.status);
    if (c.status == kStatusOk) {
      EXPECT_EQ(ReadMaster(block.size()), block);
    }
  }
}

TEST_F(StationLinkTest, DrainDropsChatterAndAnswersOnceTheLineIsQuiet) {
  WriteTo(master_, {0x11, 0x12});
  UnitSendsAtWaits(3, {0x13, 0x14, 0x15});
  EXPECT_TRUE(DrainUntilQuiet(link_, 50, 5000));
  atWait = nullptr;
  WriteTo(master_, {0x5A});
  Bytes got(1);
  EXPECT_EQ(Receive(got), kStatusOk);
  EXPECT_EQ(got[0], 0x5A);
}

TEST_F(StationLinkTest, DrainGivesUpOnAUnitThatNeverFallsSilent) {
  atWait = [this] { WriteTo(master_, {0x13}); };
  EXPECT_FALSE(DrainUntilQuiet(link_, 100, 200));
}

TEST_F(StationLinkTest, AFailedOpenSaysWhy) {
  struct Case {
    const char* what;
    std::string device;
    uint16_t status;
  };
  const Case cases[] = {
      {"no such device", "/nonexistent/ttyQBX", kStatusNoUart},
      {"the device open already", device_, kStatusPortInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationLink other;
    other.waits = &ProgramWaits();
    std::string reason;
    EXPECT_EQ(OpenStationPort(other, c.device, 19200, &reason), c.status);
    EXPECT_FALSE(reason.empty());
  }
}

int TerminateAtWait(DescriptorWait& descriptors, pollfd* fds, nfds_t count, int timeoutMs) {
  raise(SIGTERM);
  return WaitOnDescriptors(descriptors, fds, count, timeoutMs < 0 ? -1 : timeoutMs * 1000L);
}

// SIGTERM during a reply ends the command by RunAbandoned, as F1 would, and
// the command's exit status names the signal.
void ReceiveThroughSigterm() {
  if (!InstallSignalHandlers().empty()) std::_Exit(3);
  static KeyTraps traps;
  UseKeyTraps(&traps);
  EnableTrap(traps, TrapKey::F1, true);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::_Exit(3);
  static StationLink link;
  link.timeoutMs = 2000;
  link.waits = &ProgramWaits();
  if (OpenStationPort(link, ptsname(master), 19200, nullptr) != kStatusOk) std::_Exit(3);
  UsePollFunction(TerminateAtWait);
  const UnitLink unit = StationUnitLink(link);
  uint8_t reply[2];
  try {
    unit.receiveBytes(unit.context, reply, 2);
  } catch (const RunAbandoned&) {
    std::_Exit(AbandonedExitStatus());
  }
  std::_Exit(3);
}

TEST(StationLinkDeathTest, AnEndingSignalDuringAReceiveAbandonsTheCommand) {
  EXPECT_EXIT(ReceiveThroughSigterm(), testing::ExitedWithCode(128 + SIGTERM), "");
}

// A link with a stop of its own never enters the program's waits: they
// belong to the main thread.
int ProgramWaitEntered(DescriptorWait&, pollfd*, nfds_t, int) {
  ADD_FAILURE() << "a link of its own entered the program's waits";
  return -1;
}

struct OwnPty {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  OwnPty() {
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
  }
  ~OwnPty() { close(master); }
};

// Two units, each driven on a thread of its own through its own link:
// replies pass on each link's own wait, the reset's pause too, and one stop
// ends both in the middle of a wait that would otherwise last 20 s.
TEST(StationLinkOnItsOwnThread, WaitsOnItsOwnPortAndEndsAtTheStop) {
  WaitStop stop;
  ASSERT_TRUE(OpenWaitStop(stop));
  UsePollFunction(ProgramWaitEntered);
  OwnPty ptys[2];
  StationLink links[2];
  Waits waits[2];
  bool abandoned[2] = {false, false};
  bool repliedFirst[2] = {false, false};
  std::atomic<int> onSecond{0};
  for (int i = 0; i < 2; ++i) {
    WaitOnOwnThread(waits[i], stop);
    links[i].waits = &waits[i];
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OpenStationPort(links[i], ptsname(ptys[i].master), 19200, nullptr), kStatusOk);
  }
  std::thread units[2];
  for (int i = 0; i < 2; ++i) {
    units[i] = std::thread([&, i] {
      const UnitLink unit = StationUnitLink(links[i]);
      links[i].timeoutMs = 20000;
      uint8_t reply[2];
      try {
        unit.tickDelay(unit.context, 2);
        repliedFirst[i] = unit.receiveBytes(unit.context, reply, 2) == kStatusOk;
        ++onSecond;
        unit.receiveBytes(unit.context, reply, 2);
      } catch (const RunAbandoned&) {
        abandoned[i] = true;
      }
    });
  }
  for (const OwnPty& pty : ptys) WriteTo(pty.master, {0x61, 0x3A});
  while (onSecond.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RequestWaitStop(stop);
  for (std::thread& unit : units) unit.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(repliedFirst[i]) << i;
    EXPECT_TRUE(abandoned[i]) << i;
    EXPECT_EQ(CloseStationPort(links[i], nullptr), kStatusOk);
  }
  UsePollFunction(nullptr);
  CloseWaitStop(stop);
}

}  // namespace

}  // namespace qbxflash
