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

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes block_command(std::uint8_t op, std::uint32_t address) {
  return {0x57, op, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0x01, 0x00};
}

Bytes pattern(std::uint8_t seed) {
  Bytes data(256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

Bytes program(std::uint32_t address, const Bytes& data) { return cat({block_command(0x3A, address), data}); }
Bytes verify(std::uint32_t address) { return block_command(0x37, address); }

Bytes replies_of(const UnitOutput& out) {
  Bytes all;
  for (const auto& chunk : out.replies) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
  return all;
}

Bytes converse(UnitState& unit, const Bytes& host) {
  UnitOutput out;
  unit_feed(unit, host, out);
  return replies_of(out);
}

// The bytes of every "> " line, in order, as a test reading the trace would get them.
Bytes host_bytes_of_trace(const std::vector<std::string>& lines) {
  Bytes all;
  for (const auto& line : lines) {
    EXPECT_EQ(line.substr(0, 2), "> ");
    const std::string hex = line.substr(2, line.find("  ;") == std::string::npos ? line.size() - 3
                                                                                  : line.find("  ;") - 2);
    const auto bytes = parse_hex_bytes(hex);
    EXPECT_TRUE(bytes.has_value()) << line;
    if (bytes) all.insert(all.end(), bytes->begin(), bytes->end());
  }
  return all;
}

const Bytes reset_answer{0x91, 0x12, 0x92, 0x04, 0x00};
const Bytes mode_answer{0x91, 0x2E, 0x92, 0x04, 0x00};
const Bytes program_ack{0x61, 0x3A};
const Bytes verify_ack{0x61, 0x37};

struct ExchangeCase {
  const char* name;
  Bytes host;
  Bytes reply;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class HealthyUnit : public testing::TestWithParam<ExchangeCase> {};

TEST_P(HealthyUnit, AnswersOrIgnoresEachMessage) {
  UnitState unit = make_unit({});
  EXPECT_EQ(format_hex(converse(unit, GetParam().host)), format_hex(GetParam().reply));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, HealthyUnit,
    testing::Values(
        ExchangeCase{"reset", {0xF1, 0xA5}, reset_answer},
        ExchangeCase{"program_mode", {0xE1, 0x96}, mode_answer},
        ExchangeCase{"repeated_handshakes", {0xF1, 0xA5, 0xE1, 0x96, 0xF1, 0xA5},
                     cat({reset_answer, mode_answer, reset_answer})},
        ExchangeCase{"verify_before_any_program_reads_erased", verify(0x2000), cat({verify_ack, Bytes(256, 0xFF)})},
        ExchangeCase{"unknown_header_swallows_its_count", {0x13, 0xF1, 0xA5, 0x00, 0xF1, 0xA5}, reset_answer},
        ExchangeCase{"empty_message_ignored", {0x50, 0x00, 0xF1, 0xA5}, reset_answer},
        ExchangeCase{"reset_header_with_other_body", {0xF1, 0xA6, 0xF2, 0xA5, 0x00}, {}},
        ExchangeCase{"block_header_with_other_op", {0x57, 0x38, 0, 0, 0, 0, 1, 0, 0xF1, 0xA5}, reset_answer},
        ExchangeCase{"block_with_other_length", {0x57, 0x3A, 0, 0, 0, 0, 0, 0x80, 0xF1, 0xA5}, reset_answer},
        ExchangeCase{"block_op_under_other_header", {0x47, 0x3A, 0, 0, 0, 0, 1, 0, 0xF1, 0xA5}, reset_answer},
        ExchangeCase{"program_data_is_not_parsed", cat({program(0, Bytes(256, 0xF1))}), program_ack}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct RoundTripCase {
  const char* name;
  std::uint32_t program_at;
  std::uint32_t verify_at;
  std::size_t data_offset;  // where the programmed bytes start in the verify read-back
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class FlashRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FlashRoundTrip, VerifyReadsBackWhatWasProgrammed) {
  const auto& c = GetParam();
  UnitState unit = make_unit({});
  const Bytes data = pattern(3);
  ASSERT_EQ(converse(unit, program(c.program_at, data)), program_ack);
  Bytes expected(256, 0xFF);
  std::copy(data.begin(), data.end() - c.data_offset, expected.begin() + c.data_offset);
  EXPECT_EQ(converse(unit, verify(c.verify_at)), cat({verify_ack, expected}));
}

INSTANTIATE_TEST_SUITE_P(Addresses, FlashRoundTrip,
                         testing::Values(RoundTripCase{"aligned", 0x00010000, 0x00010000, 0},
                                         RoundTripCase{"zero", 0, 0, 0},
                                         RoundTripCase{"top_of_range", 0xFFFFFF00, 0xFFFFFF00, 0},
                                         RoundTripCase{"unaligned_spans_pages", 0x00010080, 0x00010000, 0x80},
                                         RoundTripCase{"unaligned_wraps_to_zero", 0xFFFFFF80, 0xFFFFFF00, 0x80}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FlashRoundTrip, ReprogrammingReplacesAndOtherPagesStayErased) {
  UnitState unit = make_unit({});
  converse(unit, program(0x100, pattern(1)));
  converse(unit, program(0x100, pattern(9)));
  EXPECT_EQ(converse(unit, verify(0x100)), cat({verify_ack, pattern(9)}));
  EXPECT_EQ(converse(unit, verify(0x200)), cat({verify_ack, Bytes(256, 0xFF)}));
  EXPECT_EQ(unit.flash.pages.size(), 1u);
}

// A run as qbxflash does it: handshake, then two blocks each programmed and verified.
constexpr std::size_t script_steps = 6;
const std::uint32_t first_block = 0x10000;
const std::uint32_t second_block = 0x10100;

std::array<Bytes, script_steps> run_script() {
  return {Bytes{0xF1, 0xA5}, Bytes{0xE1, 0x96}, program(first_block, pattern(1)), verify(first_block),
          program(second_block, pattern(2)), verify(second_block)};
}

std::array<Bytes, script_steps> healthy_answers() {
  return {reset_answer, mode_answer, program_ack, cat({verify_ack, pattern(1)}), program_ack,
          cat({verify_ack, pattern(2)})};
}

Bytes inverted_prefix(Bytes data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) data[i] ^= 0xFF;
  return data;
}

struct FaultCase {
  const char* name;
  std::function<void(UnitFaults&)> configure;
  std::function<void(std::array<Bytes, script_steps>&)> expect;  // edits the healthy answers
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyUnit : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultyUnit, AnswersEachStepAsConfigured) {
  UnitFaults faults;
  GetParam().configure(faults);
  auto expected = healthy_answers();
  GetParam().expect(expected);
  UnitState unit = make_unit(faults);
  const auto script = run_script();
  for (std::size_t step = 0; step < script_steps; ++step)
    EXPECT_EQ(format_hex(converse(unit, script[step])), format_hex(expected[step])) << "step " << step;
}

BlockSelector nth(std::uint32_t n) { return {false, n}; }
BlockSelector at(std::uint32_t address) { return {true, address}; }

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyUnit,
    testing::Values(
        FaultCase{"silent_reset", [](UnitFaults& f) { f.reset_reply = {}; }, [](auto& e) { e[0] = {}; }},
        FaultCase{"wrong_reset_state",
                  [](UnitFaults& f) { f.reset_reply = {0x91, 0x2E, 0x92, 0x04, 0x7F}; },
                  [](auto& e) { e[0] = {0x91, 0x2E, 0x92, 0x04, 0x7F}; }},
        FaultCase{"mode_reply", [](UnitFaults& f) { f.mode_reply = {0x91, 0x2E, 0x92, 0x04, 0x01}; },
                  [](auto& e) { e[1] = {0x91, 0x2E, 0x92, 0x04, 0x01}; }},
        FaultCase{"extra_after_handshake",
                  [](UnitFaults& f) {
                    f.extra_after_reset = {0xAA};
                    f.extra_after_mode = {0xBB, 0xCC};
                  },
                  [](auto& e) {
                    e[0] = cat({reset_answer, {0xAA}});
                    e[1] = cat({mode_answer, {0xBB, 0xCC}});
                  }},
        FaultCase{"program_reply_by_index", [](UnitFaults& f) { f.program_reply = {{nth(0), {0x62, 0x3A}}}; },
                  [](auto& e) { e[2] = {0x62, 0x3A}; }},
        FaultCase{"program_reply_by_address",
                  [](UnitFaults& f) { f.program_reply = {{at(second_block), {0x61, 0x3B}}}; },
                  [](auto& e) { e[4] = {0x61, 0x3B}; }},
        FaultCase{"program_unanswered_still_stores", [](UnitFaults& f) { f.program_reply = {{nth(0), {}}}; },
                  [](auto& e) { e[2] = {}; }},
        FaultCase{"first_matching_selector_wins",
                  [](UnitFaults& f) { f.program_reply = {{at(first_block), {0x01}}, {nth(0), {0x02}}}; },
                  [](auto& e) { e[2] = {0x01}; }},
        FaultCase{"verify_reply_without_readback", [](UnitFaults& f) { f.verify_reply = {{nth(0), {0x61, 0x38}}}; },
                  [](auto& e) { e[3] = {0x61, 0x38}; }},
        FaultCase{"verify_reply_then_readback",
                  [](UnitFaults& f) { f.verify_reply = {{nth(1), {0x61, 0x38}, true}}; },
                  [](auto& e) { e[5] = cat({{0x61, 0x38}, pattern(2)}); }},
        FaultCase{"corrupt_one_byte", [](UnitFaults& f) { f.corrupt_verify = {{nth(0), 1}}; },
                  [](auto& e) { e[3] = cat({verify_ack, inverted_prefix(pattern(1), 1)}); }},
        FaultCase{"corrupt_whole_block_by_address",
                  [](UnitFaults& f) { f.corrupt_verify = {{at(second_block), 256}}; },
                  [](auto& e) { e[5] = cat({verify_ack, inverted_prefix(pattern(2), 256)}); }},
        FaultCase{"extra_after_program_and_verify",
                  [](UnitFaults& f) {
                    f.extra_after_program = {{nth(0), {0x61, 0x3A}}};
                    f.extra_after_verify = {{nth(1), {0x00}}};
                  },
                  [](auto& e) {
                    e[2] = cat({program_ack, program_ack});
                    e[5] = cat({e[5], {0x00}});
                  }},
        FaultCase{"silent_after_one_block", [](UnitFaults& f) { f.silent_after = 1; },
                  [](auto& e) { e[4] = e[5] = {}; }},
        FaultCase{"silent_after_zero_keeps_handshake", [](UnitFaults& f) { f.silent_after = 0; },
                  [](auto& e) { e[2] = e[3] = e[4] = e[5] = {}; }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FaultyUnit, SilenceCoversLaterHandshakesToo) {
  UnitFaults faults;
  faults.silent_after = 0;
  UnitState unit = make_unit(faults);
  converse(unit, program(0, pattern(0)));
  EXPECT_TRUE(converse(unit, {0xF1, 0xA5}).empty());
}

TEST(UnitTrace, RepliesAreOneFramedMessageALine) {
  UnitFaults faults;
  faults.reset_reply = {0x90, 0x12, 0x92, 0x04, 0x00, 0x93};
  UnitState unit = make_unit(faults);
  UnitOutput out;
  unit_feed(unit, Bytes{0xF1, 0xA5}, out);
  std::vector<std::string> chunks;
  for (const auto& chunk : out.replies) chunks.push_back(format_hex(chunk.bytes));
  EXPECT_EQ(chunks, (std::vector<std::string>{"90", "12 92 04", "00", "93"}));
  EXPECT_EQ(out.host_lines, std::vector<std::string>{"> F1 A5  ; reset\n"});
}

TEST(UnitTrace, BlockDataIsOneLineAfterItsCommand) {
  UnitState unit = make_unit({});
  UnitOutput out;
  unit_feed(unit, program(0x10000, pattern(5)), out);
  ASSERT_EQ(out.host_lines.size(), 2u);
  EXPECT_EQ(out.host_lines[0], "> 57 3A 00 01 00 00 01 00  ; program block 0 @00010000\n");
  EXPECT_EQ(out.host_lines[1], "> " + format_hex(pattern(5)) + "  ; block data\n");
}

// Whatever arrives, the unit neither crashes nor loses a host byte from the
// trace, and what it sends is only ever whole configured answers.
TEST(UnitFuzz, RandomBytesAreAllTracedAndNeverCrash) {
  std::mt19937 random(1234);
  for (int run = 0; run < 200; ++run) {
    UnitFaults faults;
    faults.silent_after = run % 7 == 0 ? std::optional<std::uint64_t>(3) : std::nullopt;
    UnitState unit = make_unit(faults);
    Bytes host(random() % 2000);
    // Biased towards real headers so block commands and their data occur too.
    const std::uint8_t likely[] = {0xF1, 0xA5, 0xE1, 0x96, 0x57, 0x3A, 0x37, 0x01, 0x00};
    for (auto& byte : host)
      byte = random() % 2 ? likely[random() % sizeof likely] : static_cast<std::uint8_t>(random());
    UnitOutput out;
    for (std::size_t i = 0; i < host.size();) {
      const std::size_t size = std::min<std::size_t>(host.size() - i, 1 + random() % 40);
      unit_feed(unit, Bytes(host.begin() + i, host.begin() + i + size), out);
      i += size;
    }
    unit_drop_partial(unit, out);
    ASSERT_EQ(host_bytes_of_trace(out.host_lines), host) << "run " << run;
    EXPECT_EQ(unit.phase, ParsePhase::header);
  }
}

TEST(Unsolicited, EachTriggerSendsTheNextListAndTheLastRepeats) {
  UnitFaults faults;
  faults.unsolicited = {{0x91, 0x12}, {0x13, 0x00, 0x00, 0x00, 0x61}};
  UnitState unit = make_unit(faults);
  std::vector<std::string> sent;
  for (int trigger = 0; trigger < 3; ++trigger) {
    UnitOutput out;
    unit_unsolicited(unit, out);
    sent.push_back(format_hex(replies_of(out)));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"91 12", "13 00 00 00 61", "13 00 00 00 61"}));
}

TEST(Unsolicited, InterleavesWithoutDisturbingAMessageInProgress) {
  UnitFaults faults;
  faults.unsolicited = {{0xAA}};
  UnitState unit = make_unit(faults);
  UnitOutput out;
  unit_feed(unit, 0xF1, out);
  unit_unsolicited(unit, out);
  unit_feed(unit, 0xA5, out);
  EXPECT_EQ(replies_of(out), cat({{0xAA}, reset_answer}));
}

}  // namespace
}  // namespace qbxsim
