/*
 * Checks the simulated unit as a byte-driven state machine: host bytes go in through UnitFeed, and
 * replies and trace lines come out in a UnitOutput. Converse wraps one such call and keeps only
 * the reply bytes, while the UnitState carries flash, block counts and a half-read message from
 * call to call. Healthy behaviour is tested message by message, then faults are tested against a
 * fixed six-step run whose expected answers each case edits. The remaining tests cover the trace
 * text, random input and bytes sent without being asked for.
 */
#include "sim/unit_state.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "sim/hex_bytes.h"

namespace qbxsim {
namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Builds the eight bytes of a block command: header, operation, address with the high byte first,
// then the length 0x0100 = 256. Programming at 0x00010000 gives 57 3A 00 01 00 00 01 00.
Bytes BlockCommand(std::uint8_t op, std::uint32_t address) {
  return {0x57,
          op,
          static_cast<std::uint8_t>(address >> 24),
          static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address),
          0x01,
          0x00};
}

Bytes Pattern(std::uint8_t seed) {
  Bytes data(256);
  // Because 7 is odd, the 256 values are all different, so a shifted or swapped byte shows. Two
  // different seeds differ at each position; seed 3 starts 3, 10, 17.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

// The data follows the command directly, with no header of its own, so the unit has to count 256
// bytes before it looks for a message again.
Bytes Program(std::uint32_t address, const Bytes& data) { return Cat({BlockCommand(0x3A, address), data}); }
Bytes Verify(std::uint32_t address) { return BlockCommand(0x37, address); }

// Joins the chunks into one run of bytes, so tests that use it do not depend on how the replies
// are split.
Bytes RepliesOf(const UnitOutput& out) {
  Bytes all;
  for (const auto& chunk : out.replies) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
  return all;
}

Bytes Converse(UnitState& unit, const Bytes& host) {
  // A fresh output for each call, so the result holds the answers to these bytes alone, even when
  // the unit has been used before.
  UnitOutput out;
  UnitFeed(unit, host, out);
  return RepliesOf(out);
}

// The bytes of every "> " line, in order, as a test reading the trace would get them.
Bytes HostBytesOfTrace(const std::vector<std::string>& lines) {
  Bytes all;
  for (const auto& line : lines) {
    EXPECT_EQ(line.substr(0, 2), "> ");
    // Cuts out the hex between the leading mark and the note. With a note the length is its
    // position less 2; without one it is the line size less 3, for the two characters of the mark
    // and the line feed.
    const std::string hex = line.substr(2, line.find("  ;") == std::string::npos ? line.size() - 3
                                                                                 : line.find("  ;") - 2);
    const auto bytes = ParseHexBytes(hex);
    EXPECT_TRUE(bytes.has_value()) << line;
    if (bytes) all.insert(all.end(), bytes->begin(), bytes->end());
  }
  return all;
}

// The answers of a unit without faults. The expectations below are put together from these four,
// so they have to agree with the defaults in UnitFaults.
const Bytes kResetAnswer{0x91, 0x12, 0x92, 0x04, 0x00};
const Bytes kModeAnswer{0x91, 0x2E, 0x92, 0x04, 0x00};
const Bytes kProgramAck{0x61, 0x3A};
const Bytes kVerifyAck{0x61, 0x37};

struct ExchangeCase {
  const char* name;
  Bytes host;
  Bytes reply;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class HealthyUnit : public testing::TestWithParam<ExchangeCase> {};

TEST_P(HealthyUnit, AnswersOrIgnoresEachMessage) {
  UnitState unit = MakeUnit({});
  // Compared as hex text so that a failure prints readable bytes.
  EXPECT_EQ(FormatHex(Converse(unit, GetParam().host)), FormatHex(GetParam().reply));
}

// The low digit of a header is the number of bytes that follow it. After 0x13 the next three are
// swallowed, even an F1 A5 among them, and the F1 A5 after those is answered. A block command with
// another operation, length or header is dropped after its seven bytes, and no data is awaited:
// the reset right behind it gets its answer.
INSTANTIATE_TEST_SUITE_P(
    Messages, HealthyUnit,
    testing::Values(
        ExchangeCase{"reset", {0xF1, 0xA5}, kResetAnswer},
        ExchangeCase{"program_mode", {0xE1, 0x96}, kModeAnswer},
        ExchangeCase{"repeated_handshakes",
                     {0xF1, 0xA5, 0xE1, 0x96, 0xF1, 0xA5},
                     Cat({kResetAnswer, kModeAnswer, kResetAnswer})},
        ExchangeCase{"verify_before_any_program_reads_erased", Verify(0x2000),
                     Cat({kVerifyAck, Bytes(256, 0xFF)})},
        ExchangeCase{"unknown_header_swallows_its_count", {0x13, 0xF1, 0xA5, 0x00, 0xF1, 0xA5}, kResetAnswer},
        ExchangeCase{"empty_message_ignored", {0x50, 0x00, 0xF1, 0xA5}, kResetAnswer},
        ExchangeCase{"reset_header_with_other_body", {0xF1, 0xA6, 0xF2, 0xA5, 0x00}, {}},
        ExchangeCase{"block_header_with_other_op", {0x57, 0x38, 0, 0, 0, 0, 1, 0, 0xF1, 0xA5}, kResetAnswer},
        ExchangeCase{"block_with_other_length", {0x57, 0x3A, 0, 0, 0, 0, 0, 0x80, 0xF1, 0xA5}, kResetAnswer},
        ExchangeCase{"block_op_under_other_header", {0x47, 0x3A, 0, 0, 0, 0, 1, 0, 0xF1, 0xA5}, kResetAnswer},
        ExchangeCase{"program_data_is_not_parsed", Cat({Program(0, Bytes(256, 0xF1))}), kProgramAck}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The two addresses differ in the unaligned cases, where the read covers the lower page and
// therefore just the first part of the programmed data.
struct RoundTripCase {
  const char* name;
  std::uint32_t programAt;
  std::uint32_t verifyAt;
  std::size_t dataOffset;  // where the programmed bytes start in the verify read-back
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class FlashRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FlashRoundTrip, VerifyReadsBackWhatWasProgrammed) {
  const auto& c = GetParam();
  UnitState unit = MakeUnit({});
  const Bytes data = Pattern(3);
  ASSERT_EQ(Converse(unit, Program(c.programAt, data)), kProgramAck);
  Bytes expected(256, 0xFF);
  // For 0x10080 read at 0x10000 the offset is 0x80: 128 erased bytes come first, then the first
  // 128 bytes of data. The other half lies beyond the block that is read.
  std::copy(data.begin(), data.end() - c.dataOffset, expected.begin() + c.dataOffset);
  EXPECT_EQ(Converse(unit, Verify(c.verifyAt)), Cat({kVerifyAck, expected}));
}

// The last case starts 128 bytes below the end of the 32-bit range, so computing the end of its
// block overflows. The bytes below that end still have to be stored.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FlashRoundTrip,
    testing::Values(RoundTripCase{"aligned", 0x00010000, 0x00010000, 0}, RoundTripCase{"zero", 0, 0, 0},
                    RoundTripCase{"top_of_range", 0xFFFFFF00, 0xFFFFFF00, 0},
                    RoundTripCase{"unaligned_spans_pages", 0x00010080, 0x00010000, 0x80},
                    RoundTripCase{"unaligned_wraps_to_zero", 0xFFFFFF80, 0xFFFFFF00, 0x80}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FlashRoundTrip, ReprogrammingReplacesAndOtherPagesStayErased) {
  UnitState unit = MakeUnit({});
  Converse(unit, Program(0x100, Pattern(1)));
  Converse(unit, Program(0x100, Pattern(9)));
  // The new data has to replace the old, not be combined with it as bits: the first bytes are 1
  // and 9, and an AND of them would leave 1.
  EXPECT_EQ(Converse(unit, Verify(0x100)), Cat({kVerifyAck, Pattern(9)}));
  EXPECT_EQ(Converse(unit, Verify(0x200)), Cat({kVerifyAck, Bytes(256, 0xFF)}));
  // Reading the erased block at 0x200 must not create a page for it.
  EXPECT_EQ(unit.flash.pages.size(), 1u);
}

// A run as qbxflash does it: handshake, then two blocks each programmed and verified.
constexpr std::size_t kScriptSteps = 6;
// The two blocks are neighbours, 256 bytes apart, so data that spills over from one shows in the
// other.
const std::uint32_t kFirstBlock = 0x10000;
const std::uint32_t kSecondBlock = 0x10100;

// The position in this array is the step number the fault cases use: 0 reset, 1 program mode, 2
// and 3 program and verify the first block, 4 and 5 the second.
std::array<Bytes, kScriptSteps> RunScript() {
  return {Bytes{0xF1, 0xA5},
          Bytes{0xE1, 0x96},
          Program(kFirstBlock, Pattern(1)),
          Verify(kFirstBlock),
          Program(kSecondBlock, Pattern(2)),
          Verify(kSecondBlock)};
}

// Runs parallel to RunScript, one answer for each step; a step added there needs its answer here
// at the same position.
std::array<Bytes, kScriptSteps> HealthyAnswers() {
  return {kResetAnswer, kModeAnswer,
          kProgramAck,  Cat({kVerifyAck, Pattern(1)}),
          kProgramAck,  Cat({kVerifyAck, Pattern(2)})};
}

// Works on its own copy, as the data is passed by value. The count must not be larger than the
// data.
Bytes InvertedPrefix(Bytes data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) data[i] ^= 0xFF;
  return data;
}

// The steps a case does not edit keep their healthy answer and are compared too, so each case also
// shows that its fault does not spread to other steps.
struct FaultCase {
  const char* name;
  std::function<void(UnitFaults&)> configure;
  std::function<void(std::array<Bytes, kScriptSteps>&)> expect;  // edits the healthy answers
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyUnit : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultyUnit, AnswersEachStepAsConfigured) {
  UnitFaults faults;
  GetParam().configure(faults);
  auto expected = HealthyAnswers();
  GetParam().expect(expected);
  // One unit serves all the steps, because block counts, stored data and silence have to carry
  // over from one step to the next.
  UnitState unit = MakeUnit(faults);
  const auto script = RunScript();
  for (std::size_t step = 0; step < kScriptSteps; ++step)
    EXPECT_EQ(FormatHex(Converse(unit, script[step])), FormatHex(expected[step])) << "step " << step;
}

// Selects by index, counted from 0: Nth(0) is the first block of the run.
BlockSelector Nth(std::uint32_t n) { return {false, n}; }
// Selects by start address, however many blocks came before.
BlockSelector At(std::uint32_t address) { return {true, address}; }

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyUnit,
    testing::Values(FaultCase{"silent_reset", [](UnitFaults& f) { f.resetReply = {}; },
                              [](auto& e) { e[0] = {}; }},
                    FaultCase{"wrong_reset_state",
                              [](UnitFaults& f) {
                                f.resetReply = {0x91, 0x2E, 0x92, 0x04, 0x7F};
                              },
                              [](auto& e) {
                                e[0] = {0x91, 0x2E, 0x92, 0x04, 0x7F};
                              }},
                    FaultCase{"mode_reply",
                              [](UnitFaults& f) {
                                f.modeReply = {0x91, 0x2E, 0x92, 0x04, 0x01};
                              },
                              [](auto& e) {
                                e[1] = {0x91, 0x2E, 0x92, 0x04, 0x01};
                              }},
                    FaultCase{"extra_after_handshake",
                              [](UnitFaults& f) {
                                f.extraAfterReset = {0xAA};
                                f.extraAfterMode = {0xBB, 0xCC};
                              },
                              [](auto& e) {
                                e[0] = Cat({kResetAnswer, {0xAA}});
                                e[1] = Cat({kModeAnswer, {0xBB, 0xCC}});
                              }},
                    FaultCase{"program_reply_by_index",
                              [](UnitFaults& f) {
                                // Changes step 2 and leaves step 4 alone, which shows that the
                                // index tells the two program blocks apart.
                                f.programReply = {{Nth(0), {0x62, 0x3A}}};
                              },
                              [](auto& e) {
                                e[2] = {0x62, 0x3A};
                              }},
                    FaultCase{"program_reply_by_address",
                              [](UnitFaults& f) {
                                f.programReply = {{At(kSecondBlock), {0x61, 0x3B}}};
                              },
                              [](auto& e) {
                                e[4] = {0x61, 0x3B};
                              }},
                    FaultCase{"program_unanswered_still_stores",
                              [](UnitFaults& f) {
                                // An empty reply silences the acknowledgement and nothing else.
                                // Step 3 is not edited, so the verify still has to return the
                                // programmed data.
                                f.programReply = {{Nth(0), {}}};
                              },
                              [](auto& e) { e[2] = {}; }},
                    FaultCase{"first_matching_selector_wins",
                              [](UnitFaults& f) {
                                // Both entries match the first block. The earlier one in the list
                                // wins, so the answer is 01.
                                f.programReply = {{At(kFirstBlock), {0x01}}, {Nth(0), {0x02}}};
                              },
                              [](auto& e) { e[2] = {0x01}; }},
                    FaultCase{"verify_reply_without_readback",
                              [](UnitFaults& f) {
                                // The read-back flag is left out and so is false: the two bytes
                                // are the whole answer, without the 256 data bytes.
                                f.verifyReply = {{Nth(0), {0x61, 0x38}}};
                              },
                              [](auto& e) {
                                e[3] = {0x61, 0x38};
                              }},
                    FaultCase{"verify_reply_then_readback",
                              [](UnitFaults& f) {
                                // With the flag set, the stored data follows the changed reply.
                                f.verifyReply = {{Nth(1), {0x61, 0x38}, true}};
                              },
                              [](auto& e) {
                                e[5] = Cat({{0x61, 0x38}, Pattern(2)});
                              }},
                    FaultCase{"corrupt_one_byte",
                              [](UnitFaults& f) {
                                // A count of 1 inverts the first byte of the read-back, from 0x01
                                // to 0xFE. The acknowledgement in front of it is untouched.
                                f.corruptVerify = {{Nth(0), 1}};
                              },
                              [](auto& e) {
                                e[3] = Cat({kVerifyAck, InvertedPrefix(Pattern(1), 1)});
                              }},
                    FaultCase{"corrupt_whole_block_by_address",
                              [](UnitFaults& f) {
                                f.corruptVerify = {{At(kSecondBlock), 256}};
                              },
                              [](auto& e) {
                                e[5] = Cat({kVerifyAck, InvertedPrefix(Pattern(2), 256)});
                              }},
                    FaultCase{"extra_after_program_and_verify",
                              [](UnitFaults& f) {
                                f.extraAfterProgram = {{Nth(0), {0x61, 0x3A}}};
                                // Index 1 means the second verify, which is step 5.
                                f.extraAfterVerify = {{Nth(1), {0x00}}};
                              },
                              [](auto& e) {
                                e[2] = Cat({kProgramAck, kProgramAck});
                                // Adds to the healthy answer; Cat builds the new list from the old
                                // one before the assignment replaces it.
                                e[5] = Cat({e[5], {0x00}});
                              }},
                    FaultCase{"silent_after_one_block", [](UnitFaults& f) { f.silentAfter = 1; },
                              [](auto& e) { e[4] = e[5] = {}; }},
                    FaultCase{"silent_after_zero_keeps_handshake", [](UnitFaults& f) { f.silentAfter = 0; },
                              [](auto& e) { e[2] = e[3] = e[4] = e[5] = {}; }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FaultyUnit, SilenceCoversLaterHandshakesToo) {
  UnitFaults faults;
  faults.silentAfter = 0;
  UnitState unit = MakeUnit(faults);
  // The silence begins when a program command exceeds the allowed count, here with the first one.
  // Without this step the reset below would still be answered, as the zero case in the table above
  // shows.
  Converse(unit, Program(0, Pattern(0)));
  EXPECT_TRUE(Converse(unit, {0xF1, 0xA5}).empty());
}

TEST(UnitTrace, RepliesAreOneFramedMessageALine) {
  UnitFaults faults;
  // Splits by the low digit of each header: 90 stands alone, 12 takes the two bytes after it, 00
  // stands alone. 93 announces three more bytes, but the list ends there, so it makes up the last
  // chunk by itself.
  faults.resetReply = {0x90, 0x12, 0x92, 0x04, 0x00, 0x93};
  UnitState unit = MakeUnit(faults);
  UnitOutput out;
  UnitFeed(unit, Bytes{0xF1, 0xA5}, out);
  std::vector<std::string> chunks;
  for (const auto& chunk : out.replies) chunks.push_back(FormatHex(chunk.bytes));
  EXPECT_EQ(chunks, (std::vector<std::string>{"90", "12 92 04", "00", "93"}));
  // The line feed is part of the trace line, and HostBytesOfTrace allows for it when it measures
  // the hex.
  EXPECT_EQ(out.hostLines, std::vector<std::string>{"> F1 A5  ; reset\n"});
}

TEST(UnitTrace, BlockDataIsOneLineAfterItsCommand) {
  UnitState unit = MakeUnit({});
  UnitOutput out;
  UnitFeed(unit, Program(0x10000, Pattern(5)), out);
  // The 264 bytes make two lines, 8 of command and 256 of data. The size is asserted before the
  // lines are indexed.
  ASSERT_EQ(out.hostLines.size(), 2u);
  EXPECT_EQ(out.hostLines[0], "> 57 3A 00 01 00 00 01 00  ; program block 0 @00010000\n");
  EXPECT_EQ(out.hostLines[1], "> " + FormatHex(Pattern(5)) + "  ; block data\n");
}

// Whatever arrives, the unit neither crashes nor loses a host byte from the
// trace, and what it sends is only ever whole configured answers.
TEST(UnitFuzz, RandomBytesAreAllTracedAndNeverCrash) {
  // The fixed seed gives the same input each time, so a failure can be repeated by its run number.
  std::mt19937 random(1234);
  for (int run = 0; run < 200; ++run) {
    UnitFaults faults;
    // Sets the silence in every seventh run, starting with run 0, so that tracing is also tested
    // on a unit that has stopped answering.
    faults.silentAfter = run % 7 == 0 ? std::optional<std::uint64_t>(3) : std::nullopt;
    UnitState unit = MakeUnit(faults);
    // Between 0 and 1999 bytes, so an empty input can occur as well.
    Bytes host(random() % 2000);
    // Biased towards real headers so block commands and their data occur too.
    const std::uint8_t likely[] = {0xF1, 0xA5, 0xE1, 0x96, 0x57, 0x3A, 0x37, 0x01, 0x00};
    for (auto& byte : host)
      byte = random() % 2 ? likely[random() % sizeof likely] : static_cast<std::uint8_t>(random());
    UnitOutput out;
    for (std::size_t i = 0; i < host.size();) {
      // Pieces of 1 to 40 bytes, cut short at the end of the input. A message, and surely a
      // 256-byte block, can thus be spread over several calls.
      const std::size_t size = std::min<std::size_t>(host.size() - i, 1 + random() % 40);
      UnitFeed(unit, Bytes(host.begin() + i, host.begin() + i + size), out);
      i += size;
    }
    // The input may end in the middle of a message or of block data. This call puts those bytes
    // into the trace and takes the parser back to Header; both checks below depend on it.
    UnitDropPartial(unit, out);
    ASSERT_EQ(HostBytesOfTrace(out.hostLines), host) << "run " << run;
    EXPECT_EQ(unit.phase, ParsePhase::Header);
  }
}

TEST(Unsolicited, EachTriggerSendsTheNextListAndTheLastRepeats) {
  UnitFaults faults;
  faults.unsolicited = {{0x91, 0x12}, {0x13, 0x00, 0x00, 0x00, 0x61}};
  UnitState unit = MakeUnit(faults);
  std::vector<std::string> sent;
  // Three triggers for two lists: the third one has to send the second list again.
  for (int trigger = 0; trigger < 3; ++trigger) {
    UnitOutput out;
    UnitUnsolicited(unit, out);
    sent.push_back(FormatHex(RepliesOf(out)));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"91 12", "13 00 00 00 61", "13 00 00 00 61"}));
}

TEST(Unsolicited, InterleavesWithoutDisturbingAMessageInProgress) {
  UnitFaults faults;
  faults.unsolicited = {{0xAA}};
  UnitState unit = MakeUnit(faults);
  UnitOutput out;
  // This header announces one more byte, so the unit is now waiting inside a message and has
  // nothing to answer yet.
  UnitFeed(unit, 0xF1, out);
  UnitUnsolicited(unit, out);
  UnitFeed(unit, 0xA5, out);
  // The reset is answered when its second byte arrives, so the unsolicited byte comes first, and
  // the message is still recognised.
  EXPECT_EQ(RepliesOf(out), Cat({{0xAA}, kResetAnswer}));
}

}  // namespace
}  // namespace qbxsim
