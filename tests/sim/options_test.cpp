#include "sim/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace qbxsim {
namespace {

ParsedCommand parse(const std::vector<std::string>& args) { return parse_command_line(args); }

TEST(Options, DefaultsAreAHealthyUnpacedUnit) {
  const auto parsed = parse({});
  ASSERT_EQ(parsed.action, CommandAction::run);
  const auto& c = parsed.config;
  EXPECT_EQ(c.faults.reset_reply, (Bytes{0x91, 0x12, 0x92, 0x04, 0x00}));
  EXPECT_EQ(c.faults.mode_reply, (Bytes{0x91, 0x2E, 0x92, 0x04, 0x00}));
  EXPECT_EQ(c.baud, 0);
  EXPECT_FALSE(c.once || c.trace || c.faults.silent_after || !c.faults.program_reply.empty());
}

struct GoodCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const SimConfig&)> check;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodOptions : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, LandInTheConfig) {
  const auto parsed = parse(GetParam().args);
  ASSERT_EQ(parsed.action, CommandAction::run) << parsed.error;
  GetParam().check(parsed.config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodOptions,
    testing::Values(
        GoodCase{"run_options",
                 {"--once", "--trace", "--baud", "115200", "--link=/tmp/qbx", "--flash-out", "out.s3"},
                 [](const SimConfig& c) {
                   EXPECT_TRUE(c.once && c.trace);
                   EXPECT_EQ(c.baud, 115200);
                   EXPECT_EQ(c.link_path, "/tmp/qbx");
                   EXPECT_EQ(c.flash_out, "out.s3");
                 }},
        GoodCase{"silent_reset", {"--reset-reply", ""},
                 [](const SimConfig& c) { EXPECT_TRUE(c.faults.reset_reply.empty()); }},
        GoodCase{"handshake_faults", {"--mode-reply=91 2E 92 04 7F", "--extra-after-reset", "13,00,00,00"},
                 [](const SimConfig& c) {
                   EXPECT_EQ(c.faults.mode_reply, (Bytes{0x91, 0x2E, 0x92, 0x04, 0x7F}));
                   EXPECT_EQ(c.faults.extra_after_reset, (Bytes{0x13, 0x00, 0x00, 0x00}));
                 }},
        GoodCase{"block_selectors_repeat", {"--program-reply", "0=62 3A", "--program-reply", "@10000=", "--extra", "3=61 3A"},
                 [](const SimConfig& c) {
                   ASSERT_EQ(c.faults.program_reply.size(), 2u);
                   EXPECT_FALSE(c.faults.program_reply[0].selector.by_address);
                   EXPECT_EQ(c.faults.program_reply[0].bytes, (Bytes{0x62, 0x3A}));
                   EXPECT_TRUE(c.faults.program_reply[1].selector.by_address);
                   EXPECT_EQ(c.faults.program_reply[1].selector.value, 0x10000u);
                   EXPECT_TRUE(c.faults.program_reply[1].bytes.empty());
                   ASSERT_EQ(c.faults.extra_after_program.size(), 1u);
                   EXPECT_EQ(c.faults.extra_after_program[0].selector.value, 3u);
                 }},
        GoodCase{"verify_reply_with_and_without_readback",
                 {"--verify-reply", "0=61 38", "--verify-reply", "@FFFFFF00=61 38+"},
                 [](const SimConfig& c) {
                   ASSERT_EQ(c.faults.verify_reply.size(), 2u);
                   EXPECT_FALSE(c.faults.verify_reply[0].then_readback);
                   EXPECT_TRUE(c.faults.verify_reply[1].then_readback);
                   EXPECT_EQ(c.faults.verify_reply[1].selector.value, 0xFFFFFF00u);
                   EXPECT_EQ(c.faults.verify_reply[1].bytes, (Bytes{0x61, 0x38}));
                 }},
        GoodCase{"corrupt_and_silence", {"--corrupt-verify", "2=256", "--silent-after", "0"},
                 [](const SimConfig& c) {
                   ASSERT_EQ(c.faults.corrupt_verify.size(), 1u);
                   EXPECT_EQ(c.faults.corrupt_verify[0].count, 256u);
                   EXPECT_EQ(c.faults.silent_after, std::optional<std::uint64_t>(0));
                 }},
        GoodCase{"unsolicited_sequence", {"--unsolicited", "91 12", "--unsolicited", "", "--unsolicited-every", "250"},
                 [](const SimConfig& c) {
                   EXPECT_EQ(c.faults.unsolicited, (std::vector<Bytes>{{0x91, 0x12}, {}}));
                   EXPECT_EQ(c.unsolicited_every_ms, 250);
                 }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class BadOptions : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadOptions, AreRefusedWithAReason) {
  const auto parsed = parse(GetParam());
  EXPECT_EQ(parsed.action, CommandAction::bad_usage);
  EXPECT_FALSE(parsed.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    testing::Values(std::vector<std::string>{"--bogus"}, std::vector<std::string>{"stray"},
                    std::vector<std::string>{"--baud"}, std::vector<std::string>{"--baud", "0"},
                    std::vector<std::string>{"--baud", "fast"}, std::vector<std::string>{"--baud", "-9600"},
                    std::vector<std::string>{"--once=yes"}, std::vector<std::string>{"--reset-reply", "9G"},
                    std::vector<std::string>{"--program-reply", "62 3A"},
                    std::vector<std::string>{"--program-reply", "x=62"},
                    std::vector<std::string>{"--program-reply", "@100000000=62"},
                    std::vector<std::string>{"--extra", "0=61 3A+"},
                    std::vector<std::string>{"--corrupt-verify", "0=0"},
                    std::vector<std::string>{"--corrupt-verify", "0=257"},
                    std::vector<std::string>{"--silent-after", "-1"},
                    std::vector<std::string>{"--unsolicited-every", "0"},
                    std::vector<std::string>{"--link", ""}));

TEST(Options, HelpAndVersionWinOverTheRest) {
  EXPECT_EQ(parse({"--once", "--help"}).action, CommandAction::help);
  EXPECT_EQ(parse({"--version"}).action, CommandAction::version);
}

TEST(Options, HelpDocumentsEveryOption) {
  const std::string help = usage_text();
  for (const char* option : {"--link", "--once", "--baud", "--flash-out", "--trace", "--reset-reply", "--mode-reply",
                             "--extra-after-reset", "--extra-after-mode", "--program-reply", "--verify-reply",
                             "--corrupt-verify", "--extra ", "--extra-after-verify", "--silent-after",
                             "--unsolicited ", "--unsolicited-every", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace qbxsim
