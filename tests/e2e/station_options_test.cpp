// The command words' options end to end: the short options other flash
// tools take, sizes for read, each word's own help, and the command lines
// refused before anything reaches the unit (an empty name, a COM port the
// machine does not have, one device under two names).
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::kImageFile;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

TEST(StationOptionsTest, ThePeerToolsShortOptionsWrite) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 2 * e2e::kBlockSize}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  ASSERT_TRUE(unit.Start());
  const e2e::ScriptedRun run =
      e2e::RunScripted(unit.dir, {"write", "-p", unit.sim.device, kImageFile, "-b", "19200", "-q"}, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.output, HasSubstr("Writing IN.S19 to " + unit.sim.device + " at 19200 bit/s: 2 blocks.\n"));
  EXPECT_EQ(e2e::ExpectedBlocks(pieces), unit.Flash());
}

TEST(StationOptionsTest, ReadTakesSizesAsMaxSizeDoes) {
  e2e::StationSession unit;
  const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 1024}});
  ASSERT_TRUE(unit.SrecCat(pieces, kImageFile));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run({"read", "64K", "1K", "OUT.S19"});
  EXPECT_EQ(0, run.status) << run.errors;
  const e2e::BlockMap blocks = e2e::ExpectedBlocks(pieces);
  EXPECT_EQ(blocks, e2e::RecordBlocks(unit.dir.Read("OUT.S19")));
  EXPECT_EQ(blocks, unit.Flash());
  EXPECT_EQ(e2e::Hex(e2e::ReadBack(blocks)), e2e::Hex(unit.sim.ReadWire().toUnit));
}

struct RefusedLine {
  std::vector<std::string> args;  // the unit's --port is added where portGiven is false
  bool portGiven;
  std::string error;  // the first line on standard error
};

// Each is a usage error: exit status 2, the word's usage lines, nothing sent
// and no file written.
void ExpectRefused(e2e::StationSession& unit, const RefusedLine& c) {
  std::string shown;
  for (const std::string& arg : c.args) shown += "'" + arg + "' ";
  SCOPED_TRACE(shown);
  const e2e::ScriptedRun run = c.portGiven ? e2e::RunScripted(unit.dir, c.args, "") : unit.Run(c.args);
  EXPECT_EQ(2, run.status);
  EXPECT_THAT(run.errors, StartsWith("qbxflash: " + c.error + "\nusage: qbxflash " + c.args[0]));
  EXPECT_EQ("", run.output);
}

void ExpectNothingSent(e2e::StationSession& unit) {
  EXPECT_EQ(0, unit.sim.Stop());
  EXPECT_TRUE(unit.sim.ReadWire().messages.empty()) << unit.sim.Trace();
}

TEST(StationOptionsTest, AnEmptyNameIsAUsageError) {
  e2e::StationSession unit;
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 256}}), kImageFile));
  ASSERT_TRUE(unit.Start());
  const RefusedLine cases[] = {
      {{"write", ""}, false, "FILE wants a file name, not an empty one"},
      {{"verify", kImageFile, "--report", ""}, false, "--report wants a file name, not an empty one"},
      {{"read", "0", "256", ""}, false, "OUT wants a file name, not an empty one"},
      {{"terminal", "--log", ""}, false, "--log wants a file name, not an empty one"},
      {{"write", kImageFile, "--port", ""}, false, "--port wants COM1 to COM4 or a device path, not: \"\""},
      {{"check", ""}, true, "FILE wants a file name, not an empty one"},
      {{"prepare", kImageFile, ""}, true, "OUT wants a file name, not an empty one"},
  };
  for (const RefusedLine& c : cases) ExpectRefused(unit, c);
  ExpectNothingSent(unit);
}

TEST(StationOptionsTest, AComPortBeyondTheFourIsAUsageError) {
  e2e::StationSession unit;
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 256}}), kImageFile));
  ASSERT_TRUE(unit.Start());
  for (const std::string port : {"COM5", "com0", "COM12"}) {
    ExpectRefused(unit, {{"write", kImageFile, "--port", port},
                         true,
                         "--port wants COM1 to COM4 or a device path, not: \"" + port + "\""});
  }
  ExpectNothingSent(unit);
}

TEST(StationOptionsTest, OneDeviceUnderTwoNamesIsAUsageError) {
  e2e::StationSession unit;
  ASSERT_TRUE(unit.SrecCat(unit.WriteBinaries({{0x10000, 256}}), kImageFile));
  ASSERT_TRUE(unit.Start());
  const std::string& device = unit.sim.device;
  const std::string alias = unit.dir.File("alias");
  ASSERT_EQ(0, symlink(device.c_str(), alias.c_str()));
  std::string doubled = device;
  doubled.insert(doubled.find('/', 1), "/");  // /dev//pts/N
  for (const std::string& other : {alias, doubled}) {
    std::string error = "--port " + device;
    error += " and --port " + other;
    error += " name the same device, " + device;
    ExpectRefused(unit, {{"write", kImageFile, "--port", device, "--port", other}, true, error});
  }
  ExpectRefused(unit, {{"verify", kImageFile, "--port", "d/u", "--port", "d//u"},
                       true,
                       "--port d/u and --port d//u name the same device, d/u"});
  ExpectNothingSent(unit);
}

TEST(StationOptionsTest, EachCommandWordsHelpIsItsOwn) {
  e2e::TempDir dir;
  const struct {
    const char* word;
    const char* usage;
    bool takesPort;
  } words[] = {
      {"write", "usage: qbxflash write FILE [options]\n", true},
      {"verify", "usage: qbxflash verify FILE [options]\n", true},
      {"read", "usage: qbxflash read ADDRESS LENGTH OUT [options]\n", true},
      {"terminal", "usage: qbxflash terminal [options]\n", true},
      {"check", "usage: qbxflash check FILE\n\n", false},
      {"prepare", "usage: qbxflash prepare IN OUT [options]\n\n", false},
      {"ports", "usage: qbxflash ports\n\n", false},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    const e2e::ScriptedRun help = e2e::RunScripted(dir, {w.word, "--help"}, "");
    EXPECT_EQ(0, help.status);
    EXPECT_EQ("", help.errors);
    EXPECT_THAT(help.output, StartsWith(w.usage));
    EXPECT_THAT(help.output, HasSubstr("  --help, -h          show this text and exit\n"));
    if (w.takesPort) {
      EXPECT_THAT(help.output,
                  HasSubstr("  --port P, -p P      COM1 to COM4 or a device path (default COM2)"));
    } else {
      EXPECT_THAT(help.output, Not(HasSubstr("--port")));
    }
    EXPECT_EQ(help.output, e2e::RunScripted(dir, {w.word, "-h"}, "").output);
    // A usage error shows the word's own usage lines.
    const e2e::ScriptedRun wrong = e2e::RunScripted(dir, {w.word, "--bogus"}, "");
    EXPECT_EQ(2, wrong.status);
    EXPECT_EQ(std::string("qbxflash: ") + w.word + " does not take --bogus\n" +
                  std::string(w.usage).substr(0, std::string(w.usage).find('\n') + 1),
              wrong.errors.substr(0, wrong.errors.find('\n', wrong.errors.find('\n') + 1) + 1));
  }
  const std::string write = e2e::RunScripted(dir, {"write", "--help"}, "").output;
  EXPECT_THAT(write, HasSubstr("  --dry-run "));
  EXPECT_THAT(write, HasSubstr("  --max-size SIZE "));
  EXPECT_THAT(write, Not(HasSubstr("--confirm")));
  const std::string read = e2e::RunScripted(dir, {"read", "--help"}, "").output;
  EXPECT_THAT(read, HasSubstr("  --confirm "));
  EXPECT_THAT(read, HasSubstr("  --retries N "));
}

}  // namespace
