// How the simulated unit starts: with a FLASH loaded from a file, and
// switched on only some time after qbxsim begins to serve.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "formats/block_layout.h"
#include "formats/char_source.h"

namespace {

using testing::HasSubstr;

testing::AssertionResult TraceShows(const e2e::Sim& sim, const std::string& text) {
  for (int i = 0; i < e2e::kHangGuardMs / 20; ++i) {
    if (sim.Trace().find(text) != std::string::npos) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::AssertionFailure() << "the trace never showed \"" << text << "\":\n" << sim.Trace();
}

// ---- --flash-in

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 256-byte blocks the text's data fills, 0xFF elsewhere: read by
// qbxflash's own layout of a file, not by qbxsim's loader.
std::map<std::uint32_t, std::vector<std::uint8_t>> Blocks(const std::string& text) {
  qbxflash::TextSource source{text};
  const qbxflash::BlockLayout layout = qbxflash::LayOutBlocks(qbxflash::SourceOf(source), {});
  std::map<std::uint32_t, std::vector<std::uint8_t>> blocks;
  for (const auto& block : layout.blocks)
    blocks[block.startAddress].assign(block.bytes.begin(), block.bytes.end());
  return blocks;
}

// A real firmware file (LF line ends, an S0 header, S1 data) goes into the
// FLASH as it stands and comes out of --flash-out with the same data.
TEST(SimStartTest, TheFlashStartsOutHoldingTheFileGiven) {
  const std::string firmware = QBX_SOURCE_DIR "/../shared/realfiles/04-ammmir_hc11-firmware.s19";
  // The real files sit beside the project, not in it: a checkout elsewhere has none.
  if (access(firmware.c_str(), F_OK) != 0) {
    GTEST_SKIP() << "the real firmware files are expected in ../shared/realfiles beside the checkout, "
                    "and "
                 << firmware << " is not there";
  }
  const std::string text = FileText(firmware);
  ASSERT_FALSE(text.empty()) << firmware;
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--flash-in", firmware, "--flash-out", dir.File("flash.s3")}, false));
  EXPECT_EQ(0, sim.Stop());
  const auto want = Blocks(text);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(Blocks(dir.Read("flash.s3")), want);
}

struct BadFlashCase {
  const char* name;
  const char* content;  // nullptr: no such file
  const char* complaint;
};

void PrintTo(const BadFlashCase& c, std::ostream* os) { *os << c.name; }

class BadFlashFile : public testing::TestWithParam<BadFlashCase> {};

TEST_P(BadFlashFile, EndsQbxsimWithStatus2BeforeItMakesItsDevice) {
  e2e::TempDir dir;
  if (GetParam().content) dir.Write("in.s19", GetParam().content);
  e2e::Sim sim;
  EXPECT_FALSE(sim.Start(dir, {"--flash-in", dir.File("in.s19"), "--link", dir.File("port")}));
  EXPECT_EQ(2, sim.process.status);
  EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: --flash-in: "));
  EXPECT_THAT(sim.Trace(), HasSubstr(dir.File("in.s19") + GetParam().complaint));
  struct stat info {};
  EXPECT_NE(0, lstat(dir.File("port").c_str(), &info)) << "a device was linked";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFlashFile,
    testing::Values(BadFlashCase{"missing", nullptr, ": No such file or directory"},
                    BadFlashCase{"bad_checksum", "S1050100AABB00\r\n",
                                 " is not a sound S-record file: line 1: checksum mismatch"}),
    [](const auto& test) { return std::string(test.param.name); });

// Known when qbxsim starts, before any unit is served, not when it stops.
TEST(SimStartTest, AFlashOutThatCannotBeWrittenEndsQbxsimBeforeItMakesItsDevice) {
  const struct {
    const char* out;
    const char* complaint;
  } cases[] = {{"no/such/dir/flash.s19", ": No such file or directory"}, {".", ": Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    e2e::TempDir dir;
    e2e::Sim sim;
    EXPECT_FALSE(sim.Start(dir, {"--flash-out", dir.File(c.out), "--link", dir.File("port")}));
    EXPECT_EQ(2, sim.process.status);
    EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: --flash-out: cannot write " + dir.File(c.out) + c.complaint));
    struct stat info {};
    EXPECT_NE(0, lstat(dir.File("port").c_str(), &info)) << "a device was linked";
  }
}

// ---- --power-on-after

struct Client {
  int fd = -1;
  explicit Client(const std::string& device) : fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
};

// Sends the reset again and again, as a host does that waits for the unit
// to be switched on, until an answer of answerSize bytes is in; what came.
e2e::Bytes ResetUntilAnswered(const Client& client, std::size_t answerSize) {
  e2e::Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(e2e::kHangGuardMs);
  while (got.size() < answerSize && std::chrono::steady_clock::now() < deadline) {
    if (write(client.fd, "\xF1\xA5", 2) != 2) break;
    pollfd ready{client.fd, POLLIN, 0};
    while (got.size() < answerSize && poll(&ready, 1, 100) > 0) {
      std::uint8_t chunk[64];
      const ssize_t n = read(client.fd, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
  }
  return got;
}

// Until the unit is on, resets go unheard and triggers send nothing; the
// first reset it hears is answered as ever.
TEST(SimStartTest, AUnitSwitchedOnLateAnswersOnlyTheResetsAfterThat) {
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--power-on-after", "0.3", "--unsolicited", "80"}));
  Client client(sim.device);
  ASSERT_GE(client.fd, 0);
  sim.Trigger();
  ASSERT_TRUE(TraceShows(sim, "qbxsim: the unit is off; the trigger sends nothing\n"));
  EXPECT_EQ("91 12 92 04 00", e2e::Hex(ResetUntilAnswered(client, 5)));
  close(client.fd);
  client.fd = -1;
  EXPECT_EQ(0, sim.WaitExit());

  const e2e::Wire wire = sim.ReadWire();
  EXPECT_EQ("91 12 92 04 00", e2e::Hex(wire.toHost)) << sim.Trace();
  const auto& messages = wire.messages;
  std::size_t unheard = 0;
  while (unheard < messages.size() && messages[unheard].note == "unit off, dropped") {
    EXPECT_TRUE(messages[unheard].toUnit);
    EXPECT_EQ("F1 A5", e2e::Hex(messages[unheard].bytes));
    ++unheard;
  }
  EXPECT_GE(unheard, 1u) << sim.Trace();
  ASSERT_GE(messages.size(), unheard + 3) << sim.Trace();
  EXPECT_TRUE(messages[unheard].toUnit);
  EXPECT_EQ("F1 A5", e2e::Hex(messages[unheard].bytes));
  EXPECT_EQ("reset", messages[unheard].note);
  EXPECT_FALSE(messages[unheard + 1].toUnit || messages[unheard + 2].toUnit) << sim.Trace();
  for (std::size_t i = unheard; i < messages.size(); ++i)
    EXPECT_NE("unit off, dropped", messages[i].note) << "the unit went off again:\n" << sim.Trace();
}

}  // namespace
