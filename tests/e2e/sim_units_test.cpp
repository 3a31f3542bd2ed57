// qbxsim's slot end to end: a unit taken away hears nothing and says
// nothing while the device stays, a new one put in starts afresh, and each
// unit leaves its own FLASH file; a write against a unit pulled half-way
// fails as against a silent one, and the next unit is programmed whole.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::BlockMap;
using e2e::Bytes;
using e2e::Hex;
using testing::HasSubstr;

// Polls the trace until wanted(trace) holds; the trace file is the only
// sign of what qbxsim has done with bytes that came over the line.
template <typename Condition>
testing::AssertionResult TraceUntil(const e2e::Sim& sim, Condition wanted) {
  for (int waited = 0; waited < e2e::kHangGuardMs; waited += 10) {
    if (wanted(sim.Trace())) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::AssertionFailure() << "the trace never got there:\n" << sim.Trace();
}

testing::AssertionResult TraceShows(const e2e::Sim& sim, const std::string& text) {
  return TraceUntil(sim, [&text](const std::string& trace) { return trace.find(text) != std::string::npos; });
}

struct Client {
  int fd = -1;
  explicit Client(const std::string& device) : fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Bytes Read(std::size_t size) const {
    Bytes got;
    pollfd ready{fd, POLLIN, 0};
    while (got.size() < size && poll(&ready, 1, e2e::kHangGuardMs) > 0) {
      std::uint8_t chunk[64];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }
};

BlockMap FirstBlocks(const BlockMap& blocks, std::size_t count) {
  BlockMap first;
  for (const auto& block : blocks)
    if (first.size() < count) first.insert(block);
  return first;
}

// Every line is answered once done, and one that cannot be done says why
// and changes nothing; the trace marks where each unit was in the slot.
TEST(SimUnitsTest, TheSlotAnswersEachLineAndTheTraceMarksTheUnits) {
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--empty", "--flash-out-each", "unit%n.s37", "--unsolicited", "80"}, false));
  testing::AssertionResult removed = sim.RemoveUnit();
  EXPECT_FALSE(removed);
  EXPECT_THAT(removed.message(), HasSubstr("qbxsim answered \"not done: no unit in the slot\""));
  sim.Trigger();
  ASSERT_TRUE(TraceShows(sim, "qbxsim: no unit in the slot; the trigger sends nothing\n"));
  testing::AssertionResult refused = sim.InsertUnit({"--baud=9600"});
  EXPECT_THAT(refused.message(), HasSubstr("\"not done: --baud is not a fault option\""));
  ASSERT_TRUE(sim.InsertUnit());
  testing::AssertionResult twice = sim.InsertUnit();
  EXPECT_THAT(twice.message(), HasSubstr("\"not done: unit 1 is in the slot\""));
  ASSERT_TRUE(sim.RemoveUnit());
  EXPECT_EQ("S70500000000FA\r\n", sim.UnitFlash(1));  // written before the answer
  ASSERT_TRUE(sim.InsertUnit());
  EXPECT_EQ(0, sim.Stop());
  EXPECT_EQ(sim.Trace(),
            "  ; no unit in the slot\nqbxsim: no unit in the slot; the trigger sends nothing\n"
            "  ; unit 1 inserted\n  ; unit 1 removed\n  ; unit 2 inserted\n");
  EXPECT_EQ("S70500000000FA\r\n", sim.UnitFlash(2));
  EXPECT_FALSE(std::filesystem::exists(dir.File("unit3.s37")));
}

// While the slot is empty the host's bytes are lost and nothing answers;
// the unit put in then answers the next reset, as one just switched on.
TEST(SimUnitsTest, AnEmptySlotHearsNothingAndTheUnitPutInAnswers) {
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {}));  // --once: the client's close ends it
  Client client(sim.device);
  ASSERT_GE(client.fd, 0);
  ASSERT_TRUE(sim.RemoveUnit());
  ASSERT_EQ(2, write(client.fd, "\xF1\xA5", 2));
  ASSERT_TRUE(TraceShows(sim, "> F1 A5  ; no unit, dropped\n"));
  ASSERT_TRUE(sim.InsertUnit({"--reset-reply=91,2E,92,04,7F"}));
  ASSERT_EQ(2, write(client.fd, "\xF1\xA5", 2));
  EXPECT_EQ("91 2E 92 04 7F", Hex(client.Read(5)));
  close(client.fd);
  client.fd = -1;
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_TRUE(sim.ReadUnitWire(1).messages.empty()) << sim.Trace();
  const e2e::Wire nobody = sim.ReadUnitWire(0);
  ASSERT_EQ(1u, nobody.messages.size()) << sim.Trace();
  EXPECT_EQ("no unit, dropped", nobody.messages[0].note);
  EXPECT_EQ("F1 A5", Hex(sim.ReadUnitWire(2).toUnit));
  EXPECT_EQ("91 2E 92 04 7F", Hex(sim.ReadUnitWire(2).toHost));
}

// Pulled while it sends (a read-back at 300 bit/s), the unit says no more:
// the trace keeps what reached the line, the rest is told as lost, and the
// next byte the client gets is the new unit's.
TEST(SimUnitsTest, AUnitPulledWhileItSendsSaysNoMore) {
  e2e::TempDir dir;
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--baud", "300"}));
  Client client(sim.device);
  ASSERT_GE(client.fd, 0);
  const Bytes verify = e2e::VerifyCommand(0x10000);
  ASSERT_EQ(static_cast<ssize_t>(verify.size()), write(client.fd, verify.data(), verify.size()));
  Bytes got = client.Read(3);  // the answer and the first read-back byte
  ASSERT_EQ(3u, got.size());
  ASSERT_TRUE(sim.RemoveUnit());
  ASSERT_TRUE(sim.InsertUnit({"--reset-reply=AA"}));
  ASSERT_EQ(2, write(client.fd, "\xF1\xA5", 2));
  while (got.back() != 0xAA) {
    const Bytes more = client.Read(1);
    ASSERT_FALSE(more.empty()) << Hex(got);
    got.insert(got.end(), more.begin(), more.end());
  }
  close(client.fd);
  client.fd = -1;
  EXPECT_EQ(0, sim.WaitExit());
  const e2e::Wire first = sim.ReadUnitWire(1);
  ASSERT_EQ(2u, first.messages.size() - 1) << sim.Trace();
  const e2e::WireMessage& cut = first.messages.back();
  EXPECT_EQ("read-back, cut short: unit removed", cut.note);
  EXPECT_EQ(Hex(first.toHost), Hex(Bytes(got.begin(), got.end() - 1)));
  EXPECT_EQ(Bytes(cut.bytes.size(), 0xFF), cut.bytes);
  EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: " + std::to_string(256 - cut.bytes.size()) +
                                     " bytes the unit had not sent are lost with it\n  ; unit 1 removed\n"));
  EXPECT_EQ("AA", Hex(sim.ReadUnitWire(2).toHost));
}

// Unit 1 is pulled while qbxflash waits for its answer to block 1 (left
// out, so the moment is known without a race): the write fails as against
// a silent unit, and unit 1's file holds the two blocks it took. Unit 2,
// put in afresh, takes the whole image; each file holds its own unit's.
TEST(SimUnitsTest, AUnitPulledMidWayFailsTheWriteAndTheNextUnitIsProgrammed) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 4 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, e2e::kImageFile));
  const BlockMap blocks = e2e::ExpectedBlocks(pieces);
  e2e::Sim& sim = unit.sim;
  ASSERT_TRUE(
      sim.Start(unit.dir, {"--empty", "--flash-out-each", "unit%n.s37", "--flash-out", "last.s37"}, false));
  ASSERT_TRUE(sim.InsertUnit({"--program-reply=1="}));

  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(unit.dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(unit.dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  e2e::Process qbx;
  e2e::StartWithDescriptors(qbx, unit.dir, {"write", e2e::kImageFile, "--timeout", "1", "--port", sim.device},
                            in, out, err);
  close(in);
  close(out);
  close(err);
  // Block 1's data is in and its answer left out: qbxflash now waits for it.
  const Bytes heardByUnit1 = e2e::CleanWrite(FirstBlocks(blocks, 2));
  const std::size_t untilBlock1 = heardByUnit1.size() - e2e::VerifyCommand(0x10100).size();
  ASSERT_TRUE(TraceUntil(sim, [untilBlock1](const std::string& trace) {
    return e2e::UnitWire(trace, 1).toUnit.size() >= untilBlock1;
  }));
  ASSERT_TRUE(sim.RemoveUnit());
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  EXPECT_EQ(4, qbx.status) << unit.dir.Read("errors");
  EXPECT_THAT(unit.dir.Read("errors"), HasSubstr("the unit did not answer to block 0x10100 within 1000 ms"));
  EXPECT_EQ(e2e::CleanWrite(FirstBlocks(blocks, 1)).size() +
                e2e::ProgramCommand(0x10100, blocks.at(0x10100)).size(),
            untilBlock1);
  EXPECT_EQ(Hex(Bytes(heardByUnit1.begin(), heardByUnit1.begin() + static_cast<std::ptrdiff_t>(untilBlock1))),
            Hex(sim.ReadUnitWire(1).toUnit));
  EXPECT_EQ(FirstBlocks(blocks, 2), e2e::RecordBlocks(sim.UnitFlash(1)));

  ASSERT_TRUE(sim.InsertUnit());
  const e2e::ScriptedRun second = unit.Run({"write", e2e::kImageFile});
  EXPECT_EQ(0, second.status) << second.errors;
  EXPECT_EQ(0, sim.Stop());
  EXPECT_EQ(blocks, e2e::RecordBlocks(sim.UnitFlash(2)));
  EXPECT_EQ(Hex(e2e::CleanWrite(blocks)), Hex(sim.ReadUnitWire(2).toUnit));
  EXPECT_EQ(FirstBlocks(blocks, 2), e2e::RecordBlocks(sim.UnitFlash(1)));
  EXPECT_EQ(sim.UnitFlash(2), unit.dir.Read("last.s37"));
}

// A --flash-out-each file that cannot be written is known at the start.
TEST(SimUnitsTest, AnEachFileThatCannotBeWrittenEndsQbxsimBeforeItMakesItsDevice) {
  e2e::TempDir dir;
  e2e::Sim sim;
  EXPECT_FALSE(sim.Start(dir, {"--flash-out-each", dir.File("no/such/unit%n.s37")}));
  EXPECT_EQ(2, sim.process.status);
  EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: --flash-out-each: cannot write " +
                                     dir.File("no/such/unit1.s37") + ": No such file or directory"));
}

// A unit's file that cannot be written when it is pulled is told at once;
// the unit is out all the same, and qbxsim's exit status says a file is missing.
TEST(SimUnitsTest, AnEachFileNotWrittenIsToldAndEndsQbxsimWithStatus1) {
  e2e::TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("units")));
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--flash-out-each", "units/%n.s37"}, false));
  std::filesystem::remove(dir.File("units"));
  ASSERT_TRUE(sim.RemoveUnit());
  EXPECT_THAT(sim.Trace(), HasSubstr("qbxsim: cannot create units/1.s37."));
  ASSERT_TRUE(sim.InsertUnit());
  EXPECT_EQ(1, sim.Stop());
}

// A port that vanishes and comes back: a second qbxsim takes over the link
// of the first, and the first, stopping, leaves it to the second.
TEST(SimUnitsTest, ALinkTakenOverIsLeftToTheNewOwner) {
  e2e::TempDir dir;
  const std::string link = dir.File("port");
  e2e::Sim first;
  ASSERT_TRUE(first.Start(dir, {"--link", link}, false));
  EXPECT_EQ(first.device, std::filesystem::read_symlink(link).string());
  e2e::TempDir other;
  e2e::Sim second;
  ASSERT_TRUE(second.Start(other, {"--link", link}, false));
  EXPECT_EQ(0, first.Stop());
  EXPECT_EQ(second.device, std::filesystem::read_symlink(link).string());
  EXPECT_EQ(0, second.Stop());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

}  // namespace
