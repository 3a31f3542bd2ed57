// The unit protocol on its own, with no console and no dialogue: what each
// command returns, and two units driven side by side in one process, each
// through a link of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "device/block_commands.h"
#include "device/unit_handshake.h"
#include "sim/hex_bytes.h"
#include "tests/unit/simulated_link.h"

namespace qbxflash {

namespace {

using simulated_link::Bytes;
using simulated_link::SimulatedLink;
using simulated_link::SimulatedUnit;

// What a watch was told, in order.
struct Told {
  std::vector<ProtocolEvent> events;
};

// The context must point to a live Told, as the cast is unchecked; the test passes the two
// together as {&told, Note}.
void Note(void* context, const ProtocolEvent& event) { static_cast<Told*>(context)->events.push_back(event); }

const ProtocolWatch kNobody{};

// Bytes rise by 3 and wrap at 256: seed 1 gives 1, 4, 7 and, at index 85, 256 stored as 0. As 3 is
// odd, no value repeats within 256 bytes, so a shifted or swapped byte shows up in a comparison.
BlockBuffer Block(uint32_t address, int seed) {
  BlockBuffer block;
  block.startAddress = address;
  for (size_t i = 0; i < block.bytes.size(); ++i) block.bytes[i] = static_cast<uint8_t>(seed + 3 * i);
  return block;
}

// Looks the page up by its exact start address. A page that was never written comes back empty, so
// the comparison with a block fails instead of reading through end().
Bytes FlashPage(const SimulatedUnit& sim, uint32_t address) {
  const auto page = sim.unit.flash.pages.find(address);
  if (page == sim.unit.flash.pages.end()) return {};
  return Bytes(page->second.begin(), page->second.end());
}

Bytes BytesOf(const BlockBuffer& block) { return Bytes(block.bytes.begin(), block.bytes.end()); }

// Handshake and blocks of the two units interleave, one step of each in
// turn, as several units on one host are driven.
TEST(UnitProtocol, TwoUnitsThroughTwoLinksAlternatelyEachGetTheirOwnFlash) {
  SimulatedUnit first;
  SimulatedUnit second;
  first.unit = qbxsim::MakeUnit({});
  qbxsim::UnitFaults inMode;
  // This reply makes ResetUnit report the second unit as already in program mode, so the two links
  // take different handshake paths while they alternate.
  inMode.resetReply = *qbxsim::ParseHexBytes("91 2E 92 04 00");
  second.unit = qbxsim::MakeUnit(inMode);
  const UnitLink links[] = {SimulatedLink(first), SimulatedLink(second)};
  ResetReply resets[2];
  for (int u = 0; u < 2; ++u) ASSERT_EQ(FlushUnitLine(links[u]), 0);
  for (int u = 0; u < 2; ++u) resets[u] = ResetUnit(links[u], kNobody);
  EXPECT_EQ(resets[0].kind, ResetAnswer::WantsProgramMode);
  EXPECT_EQ(resets[1].kind, ResetAnswer::InProgramMode);
  for (int u = 0; u < 2; ++u) {
    // The last argument is true only for the first unit, whose reset answer still asks for program
    // mode.
    const HandshakeReply rest = FinishHandshake(links[u], kNobody,
                                                resets[u].kind != ResetAnswer::InProgramMode);
    EXPECT_EQ(rest.status, 0);
    EXPECT_EQ(rest.wrongBytes, 0);
  }
  const uint32_t addresses[] = {0x10000, 0x10100, 0x20000};
  for (uint32_t address : addresses) {
    for (int u = 0; u < 2; ++u) {
      // The seed depends on the unit, so a block that crossed to the other link would be noticed.
      // At 0x10100 the address part is 257: unit 0 starts with byte 1, unit 1 with 274 - 256 = 18.
      const BlockBuffer block = Block(address, 17 * u + static_cast<int>(address >> 8));
      EXPECT_TRUE(Succeeded(ProgramUnitBlock(links[u], kNobody, block)));
      EXPECT_TRUE(Succeeded(VerifyUnitBlock(links[u], kNobody, block)));
    }
  }
  // Two digits and a space per byte make 11 characters four bytes and 8 characters three. The
  // first unit is sent E1 96 after F1 A5; the second goes straight on to 57.
  EXPECT_EQ(qbxsim::FormatHex(first.toUnit).substr(0, 11), "F1 A5 E1 96");
  EXPECT_EQ(qbxsim::FormatHex(second.toUnit).substr(0, 8), "F1 A5 57");
  for (int u = 0; u < 2; ++u) {
    const SimulatedUnit& sim = u == 0 ? first : second;
    // An exact count also catches a page written at an address that was not asked for.
    ASSERT_EQ(sim.unit.flash.pages.size(), 3u);
    for (uint32_t address : addresses) {
      EXPECT_EQ(FlashPage(sim, address), BytesOf(Block(address, 17 * u + static_cast<int>(address >> 8))))
          << "unit " << u << " block " << address;
    }
    EXPECT_TRUE(sim.waiting.empty());
  }
}

// One row: the reply the unit is made to give, the checks expected to be reported as wrong, in
// order, and the index of the first wrong byte in the two-byte reply, or -1 when both are right.
struct ReplyCase {
  const char* name;
  const char* programReply;
  std::vector<ReplyCheck> told;
  int firstWrong;
  bool expected;
};

TEST(UnitProtocol, ProgramBlockReturnsTheReplyAndTellsEachWrongByte) {
  const ReplyCase cases[] = {
      {"healthy", "61 3A", {}, -1, true},
      {"wrong header", "62 3A", {ReplyCheck::ProgramHeader}, 0, false},
      {"wrong command byte", "61 3B", {ReplyCheck::ProgramCommand}, 1, false},
      {"both wrong", "00 00", {ReplyCheck::ProgramHeader, ReplyCheck::ProgramCommand}, 0, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedUnit sim;
    qbxsim::UnitFaults faults;
    faults.programReply.push_back({{false, 0}, *qbxsim::ParseHexBytes(c.programReply), false});
    sim.unit = qbxsim::MakeUnit(faults);
    Told told;
    const BlockReply reply = ProgramUnitBlock(SimulatedLink(sim), {&told, Note}, Block(0x10000, 1));
    EXPECT_EQ(qbxsim::FormatHex(Bytes(reply.bytes.begin(), reply.bytes.end())), c.programReply);
    // Two even when the first byte is wrong: a bad header doesn't stop the second byte from being
    // read and checked, which is how "00 00" yields two reports but a firstWrong of 0.
    EXPECT_EQ(reply.received, 2);
    EXPECT_EQ(reply.expected, c.expected);
    EXPECT_EQ(reply.firstWrong, c.firstWrong);
    // The watch also hears of the command starting and being sent, so the wrong-byte events are
    // picked out before the comparison.
    std::vector<ReplyCheck> wrong;
    for (const ProtocolEvent& event : told.events) {
      if (event.kind == ProtocolEventKind::ReplyWrong) wrong.push_back(event.check);
    }
    EXPECT_EQ(wrong, c.told);
    // Stops the test here if events are missing, because the next lines index the first two.
    ASSERT_GE(told.events.size(), 2u);
    EXPECT_EQ(told.events[0].kind, ProtocolEventKind::CommandStarting);
    EXPECT_EQ(told.events[1].kind, ProtocolEventKind::CommandSent);
    EXPECT_EQ(told.events[1].address, 0x10000u);
  }
}

TEST(UnitProtocol, VerifyReturnsTheReadBackAndItsFirstMismatch) {
  SimulatedUnit sim;
  qbxsim::UnitFaults faults;
  faults.corruptVerify.push_back({{false, 0}, 3});
  sim.unit = qbxsim::MakeUnit(faults);
  const UnitLink link = SimulatedLink(sim);
  const BlockBuffer block = Block(0x10000, 5);
  // The block has to be in flash first, so that the differences found by the verify come from the
  // injected fault alone.
  ASSERT_TRUE(Succeeded(ProgramUnitBlock(link, kNobody, block)));
  const BlockVerification verification = VerifyUnitBlock(link, kNobody, block);
  EXPECT_FALSE(Succeeded(verification));
  EXPECT_TRUE(verification.readBack.received);
  EXPECT_EQ(verification.mismatches, 3);
  // A negative index would turn into a huge size_t below and read outside the blocks, so the test
  // stops here instead.
  ASSERT_GE(verification.firstMismatch, 0);
  const size_t at = static_cast<size_t>(verification.firstMismatch);
  EXPECT_NE(verification.readBack.bytes[at], block.bytes[at]);
  // Equal bytes all the way up to this index prove that it is the first mismatch and not just one
  // of the three.
  for (size_t i = 0; i < at; ++i) EXPECT_EQ(verification.readBack.bytes[i], block.bytes[i]);
  // A plain read returns what the unit holds, as programmed.
  const BlockReadBack read = ReadUnitBlock(link, kNobody, 0x10000);
  EXPECT_TRUE(Succeeded(read.reply));
  EXPECT_EQ(Bytes(read.bytes.begin(), read.bytes.end()), BytesOf(block));
}

// A link that stops waiting (a port gone, a time limit) hands its status
// back; the command ends there and says how far it came.
uint16_t Accepted(void*, const uint8_t*, int) { return 0; }
// Fails without touching the buffer, so a command that counted bytes regardless of the status
// would be caught by the received checks.
uint16_t Gone(void*, uint8_t*, int) { return kStatusDeviceFailed; }
void NoPause(void*, int) {}

TEST(UnitProtocol, AFailedReceiveEndsTheCommandWithTheLinksStatus) {
  // No context is set, since the three functions ignore theirs. Sending succeeds, which leaves the
  // receive as the only step that can fail.
  UnitLink link;
  link.sendBytes = Accepted;
  link.receiveBytes = Gone;
  link.tickDelay = NoPause;
  const BlockReply program = ProgramUnitBlock(link, kNobody, Block(0, 0));
  EXPECT_EQ(program.status, kStatusDeviceFailed);
  EXPECT_EQ(program.received, 0);
  EXPECT_FALSE(Succeeded(program));
  const BlockVerification verify = VerifyUnitBlock(link, kNobody, Block(0, 0));
  // The status passes up through two levels, from the reply to the read-back to the verification,
  // and has to arrive unchanged.
  EXPECT_EQ(verify.readBack.reply.status, kStatusDeviceFailed);
  EXPECT_FALSE(verify.readBack.received);
  EXPECT_FALSE(Succeeded(verify));
  EXPECT_EQ(ResetUnit(link, kNobody).status, kStatusDeviceFailed);
  EXPECT_EQ(FinishHandshake(link, kNobody, true).status, kStatusDeviceFailed);
}

}  // namespace

}  // namespace qbxflash
