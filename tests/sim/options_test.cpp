/*
 * Checks how a list of arguments becomes a SimConfig or a refusal. Accepted lines are table rows
 * that carry their own check of the config, while refused lines are bare argument lists, and
 * several groups of them run through one shared test. Seconds have a table of their own, because
 * they must arrive exact to the nanosecond. The help text is searched for the options it has to
 * mention. The last tests parse the faults of a single unit, where the outcome is a returned text,
 * empty for success, and the caller's faults are filled in place.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace qbxsim {
namespace {

// The list holds the arguments alone, without a program name in front, so Parse({}) stands for a
// start with no options.
ParsedCommand Parse(const std::vector<std::string>& args) { return ParseCommandLine(args); }

TEST(Options, DefaultsAreAHealthyUnpacedUnit) {
  const auto parsed = Parse({});
  ASSERT_EQ(parsed.action, CommandAction::Run);
  const auto& c = parsed.config;
  // The two default replies differ in their second byte only, 0x12 against 0x2E, so a mix-up of
  // reset and mode shows here.
  EXPECT_EQ(c.faults.resetReply, (Bytes{0x91, 0x12, 0x92, 0x04, 0x00}));
  EXPECT_EQ(c.faults.modeReply, (Bytes{0x91, 0x2E, 0x92, 0x04, 0x00}));
  // 0 is what the config holds when --baud is absent; the same number typed on the line is
  // refused, as the BadOptions rows show.
  EXPECT_EQ(c.baud, 0);
  EXPECT_EQ(c.powerOnAfterNs, 0);
  EXPECT_TRUE(c.flashIn.empty());
  // silentAfter is an optional, so its presence is what counts here: even a stored 0 would fail
  // this line.
  EXPECT_FALSE(c.once || c.trace || c.faults.silentAfter || !c.faults.programReply.empty());
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ from row to row.
struct GoodCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const SimConfig&)> check;
};

// GoogleTest finds this by the argument's type, so it has to stay in GoodCase's namespace. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodOptions : public testing::TestWithParam<GoodCase> {};

// The action is asserted first, so a row's check never looks at the config of a refused line; the
// parser's reason is printed instead.
TEST_P(GoodOptions, LandInTheConfig) {
  const auto parsed = Parse(GetParam().args);
  ASSERT_EQ(parsed.action, CommandAction::Run) << parsed.error;
  GetParam().check(parsed.config);
}

// The rows mix both spellings, "--baud 115200" and "--link=/tmp/qbx", so each form of passing a
// value is covered. An empty value can be a valid one: --reset-reply "" means a reply of no bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodOptions,
    testing::Values(
        GoodCase{"run_options",
                 {"--once", "--trace", "--baud", "115200", "--link=/tmp/qbx", "--flash-out", "out.s3"},
                 [](const SimConfig& c) {
                   EXPECT_TRUE(c.once && c.trace);
                   EXPECT_EQ(c.baud, 115200);
                   EXPECT_EQ(c.linkPath, "/tmp/qbx");
                   EXPECT_EQ(c.flashOut, "out.s3");
                 }},
        GoodCase{"byte_pacing",
                 {"--baud", "115200", "--byte-pacing"},
                 [](const SimConfig& c) {
                   // --byte-pacing is accepted here because a baud rate comes with it; alone it is
                   // among the refused lines.
                   EXPECT_TRUE(c.bytePacing);
                   EXPECT_EQ(c.baud, 115200);
                 }},
        GoodCase{"start_state",
                 {"--flash-in", "in.s19", "--power-on-after=1.5"},
                 [](const SimConfig& c) {
                   EXPECT_EQ(c.flashIn, "in.s19");
                   // 1.5 s is held as whole nanoseconds: 1.5 x 1,000,000,000 = 1,500,000,000.
                   EXPECT_EQ(c.powerOnAfterNs, 1'500'000'000);
                 }},
        GoodCase{"silent_reset",
                 {"--reset-reply", ""},
                 [](const SimConfig& c) { EXPECT_TRUE(c.faults.resetReply.empty()); }},
        GoodCase{"handshake_faults",
                 {"--mode-reply=91 2E 92 04 7F", "--extra-after-reset", "13,00,00,00"},
                 [](const SimConfig& c) {
                   // Bytes may be separated by blanks, as here, or by commas, as in the next
                   // option; both give the same kind of list.
                   EXPECT_EQ(c.faults.modeReply, (Bytes{0x91, 0x2E, 0x92, 0x04, 0x7F}));
                   EXPECT_EQ(c.faults.extraAfterReset, (Bytes{0x13, 0x00, 0x00, 0x00}));
                 }},
        GoodCase{"block_selectors_repeat",
                 {"--program-reply", "0=62 3A", "--program-reply", "@10000=", "--extra", "3=61 3A"},
                 [](const SimConfig& c) {
                   // A repeated option adds an entry, in the order given, and does not replace the
                   // one before.
                   ASSERT_EQ(c.faults.programReply.size(), 2u);
                   EXPECT_FALSE(c.faults.programReply[0].selector.byAddress);
                   EXPECT_EQ(c.faults.programReply[0].bytes, (Bytes{0x62, 0x3A}));
                   EXPECT_TRUE(c.faults.programReply[1].selector.byAddress);
                   // After the @ the digits are hexadecimal: "@10000" is 0x10000, not ten
                   // thousand.
                   EXPECT_EQ(c.faults.programReply[1].selector.value, 0x10000u);
                   // Nothing after the = is a valid entry with an empty reply, not a missing
                   // value.
                   EXPECT_TRUE(c.faults.programReply[1].bytes.empty());
                   ASSERT_EQ(c.faults.extraAfterProgram.size(), 1u);
                   EXPECT_EQ(c.faults.extraAfterProgram[0].selector.value, 3u);
                 }},
        GoodCase{"verify_reply_with_and_without_readback",
                 {"--verify-reply", "0=61 38", "--verify-reply", "@FFFFFF00=61 38+"},
                 [](const SimConfig& c) {
                   ASSERT_EQ(c.faults.verifyReply.size(), 2u);
                   // Only the trailing + of the second value sets thenReadback. It is a mark and
                   // not part of the bytes, which stay 61 38 in the check below.
                   EXPECT_FALSE(c.faults.verifyReply[0].thenReadback);
                   EXPECT_TRUE(c.faults.verifyReply[1].thenReadback);
                   // An address this high needs all 32 bits unsigned; a signed 32-bit conversion
                   // could not hold it.
                   EXPECT_EQ(c.faults.verifyReply[1].selector.value, 0xFFFFFF00u);
                   EXPECT_EQ(c.faults.verifyReply[1].bytes, (Bytes{0x61, 0x38}));
                 }},
        GoodCase{"corrupt_and_silence",
                 {"--corrupt-verify", "2=256", "--silent-after", "0"},
                 [](const SimConfig& c) {
                   ASSERT_EQ(c.faults.corruptVerify.size(), 1u);
                   // 256 is the largest count taken; the refused rows hold the neighbours of the
                   // range, 0 and 257.
                   EXPECT_EQ(c.faults.corruptVerify[0].count, 256u);
                   // Compared with a filled optional, because 0 is a real setting here and must
                   // not be mistaken for the option being absent.
                   EXPECT_EQ(c.faults.silentAfter, std::optional<std::uint64_t>(0));
                 }},
        GoodCase{"unsolicited_sequence",
                 {"--unsolicited", "91 12", "--unsolicited", "", "--unsolicited-every", "250"},
                 [](const SimConfig& c) {
                   // Each --unsolicited adds one message, and an empty one keeps its place in the
                   // sequence instead of being dropped.
                   EXPECT_EQ(c.faults.unsolicited, (std::vector<Bytes>{{0x91, 0x12}, {}}));
                   EXPECT_EQ(c.unsolicitedEveryMs, 250);
                 }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The parameter is the argument list itself. Several instantiations below feed this fixture, each
// needing a prefix of its own, so new refusals can be added as rows without another test body.
class BadOptions : public testing::TestWithParam<std::vector<std::string>> {};

// Both halves matter: the action tells the caller not to run, and the text gives it something to
// print.
TEST_P(BadOptions, AreRefusedWithAReason) {
  const auto parsed = Parse(GetParam());
  EXPECT_EQ(parsed.action, CommandAction::BadUsage);
  EXPECT_FALSE(parsed.error.empty());
}

// Most rows sit just outside a rule that GoodOptions shows from the inside. "@100000000" is 2^32,
// one past the highest 32-bit address; "0=61 3A+" carries the readback mark, which --verify-reply
// takes and --extra does not; "62 3A" lacks the selector and its =. Switches such as --once refuse
// a value.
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
                    std::vector<std::string>{"--link", ""}, std::vector<std::string>{"--byte-pacing"},
                    std::vector<std::string>{"--baud", "9600", "--byte-pacing=1"}));

// Seconds are plain decimal digits with at most one point: no sign, blank, exponent or comma,
// though common library conversions would let some of these through. "86400.000000001" is a single
// nanosecond over the limit, and the row of twenty nines is too large for 64 bits, so it must be
// refused and not wrap round to a small number.
INSTANTIATE_TEST_SUITE_P(
    StartState, BadOptions,
    testing::Values(std::vector<std::string>{"--flash-in"}, std::vector<std::string>{"--flash-in", ""},
                    std::vector<std::string>{"--power-on-after"},
                    std::vector<std::string>{"--power-on-after", "soon"},
                    std::vector<std::string>{"--power-on-after", "-1"},
                    std::vector<std::string>{"--power-on-after", "-0.5"},
                    std::vector<std::string>{"--power-on-after", "+1"},
                    std::vector<std::string>{"--power-on-after", " 1"},
                    std::vector<std::string>{"--power-on-after", ""},
                    std::vector<std::string>{"--power-on-after", "."},
                    std::vector<std::string>{"--power-on-after", "1.5.2"},
                    std::vector<std::string>{"--power-on-after", "1e3"},
                    std::vector<std::string>{"--power-on-after", "1,5"},
                    std::vector<std::string>{"--power-on-after", "86400.000000001"},
                    std::vector<std::string>{"--power-on-after", "99999999999999999999"}));

// The reason says which option and whether its value is missing or wrong.
TEST(Options, PowerOnAfterComplaintsNameTheOption) {
  // An option at the end of the line has no value to quote; a wrong value is quoted as typed, so a
  // stray blank in it can be seen.
  EXPECT_EQ(Parse({"--power-on-after"}).error, "--power-on-after needs a value");
  EXPECT_EQ(Parse({"--power-on-after", "-1"}).error, "bad value for --power-on-after: '-1'");
}

// The text goes to the parser as written; nanos is the exact count expected, with no tolerance.
struct SecondsCase {
  const char* text;
  std::int64_t nanos;
};

class PowerOnSeconds : public testing::TestWithParam<SecondsCase> {};

// Read exactly: through a double, 0.3 s would truncate to 299999999 ns.
TEST_P(PowerOnSeconds, AreReadToTheNanosecond) {
  const auto parsed = Parse({"--power-on-after", GetParam().text});
  ASSERT_EQ(parsed.action, CommandAction::Run) << parsed.error;
  EXPECT_EQ(parsed.config.powerOnAfterNs, GetParam().nanos);
}

// Digits may be missing on one side of the point, and leading zeros change nothing. Digits after
// the ninth are cut, not rounded: "1.0000000019" would round to 1,000,000,002 but gives
// 1,000,000,001. 86400 is itself still accepted.
INSTANTIATE_TEST_SUITE_P(Cases, PowerOnSeconds,
                         testing::Values(SecondsCase{"0", 0}, SecondsCase{"0.3", 300'000'000},
                                         SecondsCase{".25", 250'000'000}, SecondsCase{"2.", 2'000'000'000},
                                         SecondsCase{"007.000000001", 7'000'000'001},
                                         SecondsCase{"1.0000000019", 1'000'000'001},
                                         SecondsCase{"86400", 86'400'000'000'000}));

TEST(Options, HelpAndVersionWinOverTheRest) {
  // --help comes second here, so an ordinary option before it does not turn the line into a run.
  EXPECT_EQ(Parse({"--once", "--help"}).action, CommandAction::Help);
  EXPECT_EQ(Parse({"--version"}).action, CommandAction::Version);
}

TEST(Options, HelpDocumentsEveryOption) {
  const std::string help = UsageText();
  // The blank after "--extra " and "--unsolicited " is needed: without it the search would be met
  // by "--extra-after-reset" or "--unsolicited-every", and a missing entry would go unnoticed.
  for (const char* option : {"--link",
                             "--once",
                             "--baud",
                             "--byte-pacing",
                             "--flash-out",
                             "--trace",
                             "--reset-reply",
                             "--mode-reply",
                             "--extra-after-reset",
                             "--extra-after-mode",
                             "--program-reply",
                             "--verify-reply",
                             "--corrupt-verify",
                             "--extra ",
                             "--extra-after-verify",
                             "--silent-after",
                             "--unsolicited ",
                             "--unsolicited-every",
                             "--help",
                             "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  for (const char* option : {"--flash-in", "--power-on-after"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(Options, TheSlotsOptionsLandInTheConfig) {
  const auto parsed = Parse({"--empty", "--flash-out-each", "unit-%n.s37"});
  ASSERT_EQ(parsed.action, CommandAction::Run) << parsed.error;
  EXPECT_TRUE(parsed.config.empty);
  // The pattern is stored as typed; %n is not filled in while parsing, since the number depends on
  // the unit.
  EXPECT_EQ(parsed.config.flashOutEach, "unit-%n.s37");
  EXPECT_FALSE(Parse({}).config.empty);
}

// A pattern needs at least one %n, and the only other escape is %%. So "100%%.s37" fails for want
// of a number, while "unit%n%" has its number but ends in a lone %.
INSTANTIATE_TEST_SUITE_P(UnitSlot, BadOptions,
                         testing::Values(std::vector<std::string>{"--flash-out-each", ""},
                                         std::vector<std::string>{"--flash-out-each", "unit.s37"},
                                         std::vector<std::string>{"--flash-out-each", "unit%d.s37"},
                                         std::vector<std::string>{"--flash-out-each", "unit%n%"},
                                         std::vector<std::string>{"--flash-out-each", "100%%.s37"},
                                         std::vector<std::string>{"--empty=1"}));

TEST(Options, AnEachPatternWithoutTheNumberSaysSo) {
  EXPECT_EQ(Parse({"--flash-out-each", "u.s37"}).error,
            "--flash-out-each: 'u.s37' has no %n for the unit's number");
}

TEST(Options, HelpDocumentsTheSlot) {
  const std::string help = UsageText();
  for (const char* text : {"--flash-out-each", "--empty", "remove ", "insert ", "not done: "})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

// An inserted unit's own faults: only the options of one unit, the rest of
// the line and the run stays as qbxsim was started.
TEST(UnitFaultOptions, AreTheFaultOptionsAlone) {
  UnitFaults faults;
  // The faults start from their defaults and only the named ones change; an empty text means that
  // all the options were taken.
  EXPECT_EQ(ParseUnitFaults({"--silent-after=1", "--reset-reply=91,2E,92,04,7F", "--unsolicited", "13,00"},
                            faults),
            "");
  EXPECT_EQ(faults.silentAfter, std::optional<std::uint64_t>(1));
  EXPECT_EQ(faults.resetReply, (Bytes{0x91, 0x2E, 0x92, 0x04, 0x7F}));
  // --mode-reply was not given, so the default is still there. The reset reply above was set to
  // nearly the same bytes, which shows that the two do not get crossed.
  EXPECT_EQ(faults.modeReply, (Bytes{0x91, 0x2E, 0x92, 0x04, 0x00}));
  EXPECT_EQ(faults.unsolicited, (std::vector<Bytes>{{0x13, 0x00}}));
}

// Refusal is all or nothing. In the row "--silent-after=1", "--once" the first option is good, yet
// its 1 must not reach the caller's faults once the second is refused.
TEST(UnitFaultOptions, RefuseTheLinesAndTheRunsOptionsAndLeaveTheFaultsAlone) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--baud=9600"},
                                             {"--silent-after=1", "--once"},
                                             {"--flash-in", "x.s19"},
                                             {"--empty"},
                                             {"--help"},
                                             {"--silent-after"},
                                             {"--program-reply=x"}}) {
    UnitFaults faults;
    // 7 appears in none of the rows, so finding it afterwards proves that nothing was written.
    faults.silentAfter = 7;
    EXPECT_NE(ParseUnitFaults(args, faults), "") << args[0];
    EXPECT_EQ(faults.silentAfter, std::optional<std::uint64_t>(7)) << args[0];
  }
  UnitFaults faults;
  EXPECT_EQ(ParseUnitFaults({"--baud=9600"}, faults), "--baud is not a fault option");
}

}  // namespace
}  // namespace qbxsim
