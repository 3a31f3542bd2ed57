// QBXFLASH_PORT and QBXFLASH_BAUD end to end: the command words take them
// for a --port and a --baud not given, the command line (and a station's
// profile) over them, a wrong value named by its variable; the operator's
// dialogue takes neither.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::ChildVariable;
using e2e::Hex;
using e2e::kImageFile;
using testing::HasSubstr;

// A unit at 38400 bit/s, which only the right rate reaches, and the three
// blocks of kImageFile for it.
struct FastUnit {
  e2e::StationSession unit;
  e2e::BlockMap image;
  testing::AssertionResult Start() {
    const std::vector<e2e::Piece> pieces = unit.WriteBinaries({{0x10000, 3 * e2e::kBlockSize}});
    image = e2e::ExpectedBlocks(pieces);
    const testing::AssertionResult made = unit.SrecCat(pieces, kImageFile);
    if (!made) return made;
    return unit.Start({"--baud", "38400"});
  }
  e2e::ScriptedRun Run(const std::vector<std::string>& args) const {
    return e2e::RunScripted(unit.dir, args, "");
  }
};

TEST(EnvironmentDefaultsTest, PortAndRateComeFromTheEnvironment) {
  FastUnit fast;
  ASSERT_TRUE(fast.Start());
  const ChildVariable port("QBXFLASH_PORT", fast.unit.sim.device);
  const ChildVariable baud("QBXFLASH_BAUD", "38400");
  const e2e::ScriptedRun run = fast.Run({"write", kImageFile});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.output, HasSubstr(" at 38400 bit/s: 3 blocks.\n"));
  EXPECT_EQ(fast.image, fast.unit.Flash());
  EXPECT_EQ(Hex(e2e::CleanWrite(fast.image)), Hex(fast.unit.sim.ReadWire().toUnit));
}

// The command line's --port replaces every port the variable names, and its
// --baud the variable's rate, a wrong one too.
TEST(EnvironmentDefaultsTest, TheCommandLineWins) {
  FastUnit fast;
  ASSERT_TRUE(fast.Start());
  const ChildVariable port("QBXFLASH_PORT", "/nonexistent/ttyA /nonexistent/ttyB");
  const ChildVariable baud("QBXFLASH_BAUD", "1234");
  const e2e::ScriptedRun run = fast.Run(
      {"write", kImageFile, "--port", fast.unit.sim.device, "--baud", "38400", "--json"});
  EXPECT_EQ(0, run.status) << run.errors;
  const std::vector<e2e::JsonValue> lines = e2e::JsonLines(run.output);
  EXPECT_EQ("38400", lines.front()["baud"]);
  EXPECT_EQ(fast.unit.sim.device, lines.front()["port"]);
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [](const e2e::JsonValue& line) { return line["event"] == "start"; }));
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(fast.image, fast.unit.Flash());
}

// A value the option would refuse is refused as the option's, named by
// its variable, before any port is opened.
TEST(EnvironmentDefaultsTest, AWrongValueNamesItsVariable) {
  const struct {
    std::vector<std::string> args;
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {{"write", "fw.s19"},
       "QBXFLASH_BAUD",
       "1234",
       "qbxflash: QBXFLASH_BAUD: --baud wants one of 9600, 19200, 38400, 57600, 115200, not: 1234\n"},
      {{"read", "0", "16", "out.s19"},
       "QBXFLASH_PORT",
       "COM7",
       "qbxflash: QBXFLASH_PORT: --port wants COM1 to COM4 or a device path, not: \"COM7\"\n"},
      {{"terminal"},
       "QBXFLASH_PORT",
       "/dev/ttyUSB0 /dev/ttyUSB1",
       "qbxflash: QBXFLASH_PORT: terminal takes one port, not 2\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    const ChildVariable variable(c.name, c.value);
    const e2e::ScriptedRun run = e2e::RunScripted(dir, c.args, "");
    EXPECT_EQ(2, run.status) << c.message;
    EXPECT_THAT(run.errors, testing::StartsWith(c.message));
  }
}

// A port of the variable's that does not open says where it came from.
TEST(EnvironmentDefaultsTest, APortThatDoesNotOpenIsNamedAsTheVariables) {
  FastUnit fast;
  ASSERT_TRUE(fast.Start());
  const ChildVariable port("QBXFLASH_PORT", fast.unit.dir.File("none"));
  const e2e::ScriptedRun run = fast.Run({"verify", kImageFile});
  EXPECT_EQ(3, run.status);
  EXPECT_THAT(run.errors, HasSubstr(fast.unit.dir.File("none") +
                                    ": No such file or directory (the port QBXFLASH_PORT names)"));
}

// A station's profile names its slots and rate: the environment's are
// for a station without them.
TEST(EnvironmentDefaultsTest, AStationsProfileWinsOverTheEnvironment) {
  FastUnit fast;
  ASSERT_TRUE(fast.Start());
  fast.unit.dir.Write("profile.toml",
                      "file = \"IN.S19\"\ncount = 1\nbaud = 38400\n\n[[slot]]\nname = \"left\"\n"
                      "port = \"" +
                          fast.unit.sim.device + "\"\n");
  const ChildVariable port("QBXFLASH_PORT", "/nonexistent/ttyA");
  const ChildVariable baud("QBXFLASH_BAUD", "9600");
  const e2e::ScriptedRun run = fast.Run({"station", "--profile", "profile.toml"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(fast.image, fast.unit.Flash());
}

// The dialogue asks for its port and rate as ever: COM2 at 19200 by the
// default answers, whatever the variables say.
TEST(EnvironmentDefaultsTest, TheDialogueTakesNeither) {
  e2e::TempDir dir;
  dir.Write("MAIN305.S19", "S00600004844521B\r\n");
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {}));
  const ChildVariable port("QBXFLASH_PORT", "/nonexistent/ttyA");
  const ChildVariable baud("QBXFLASH_BAUD", "9600");
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  EXPECT_THAT(qbx.Transcript(), HasSubstr("Serial port opened.\n"));
  qbx.Send("c");
  EXPECT_TRUE(qbx.WaitFor("Program terminated.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ(Hex(e2e::kHandshake), Hex(sim.ReadWire().toUnit).substr(0, 11));
}

}  // namespace
