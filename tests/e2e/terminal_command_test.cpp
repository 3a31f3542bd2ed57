// qbxflash terminal: the hex terminal on its own, on a pty console against
// qbxsim, with its byte log; and the dialogue's terminal, which Ctrl-]
// does not leave.
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "formats/record_encoder.h"

namespace {

const std::string kCtrlBracket = "\x1d";

// The log's lines by direction: every byte of each, and the lines whole.
struct LogLines {
  std::vector<std::string> toUnit;  // "F1 A5", one a burst
  std::vector<std::string> toHost;
  std::string allToUnit;  // "F1 A5 80"
  std::string allToHost;
  std::vector<std::string> malformed;
};

void Join(std::string& all, const std::string& bytes) { all += (all.empty() ? "" : " ") + bytes; }

LogLines ReadLog(const std::string& text) {
  static const std::regex kLine(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ([<>]) ((?:[0-9A-F]{2} )*[0-9A-F]{2}))");
  LogLines lines;
  std::istringstream in(text);
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, match, kLine)) {
      lines.malformed.push_back(line);
    } else if (match[1] == ">") {
      lines.toUnit.push_back(match[2]);
      Join(lines.allToUnit, match[2]);
    } else {
      lines.toHost.push_back(match[2]);
      Join(lines.allToHost, match[2]);
    }
  }
  return lines;
}

class TerminalCommandTest : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;

  std::string LogPath() const { return dir.File("terminal.log"); }

  // The terminal on the unit as COM2, the transcript's mark after its header.
  void Enter(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(sim.Start(dir, {}));
    std::vector<std::string> args{"terminal", "--com", "2=" + sim.device, "--port",
                                  "COM2",     "--log", LogPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(qbx.Start(dir, args));
    ASSERT_TRUE(qbx.WaitFor(e2e::kTerminalHeader));
    EXPECT_EQ(qbx.Transcript(), e2e::kTerminalHeader);
  }

  void SendLine(const std::string& typed) {
    qbx.Send("x");
    ASSERT_TRUE(qbx.WaitFor("\nSend: "));
    qbx.Send(typed + e2e::kEnter);
    ASSERT_TRUE(qbx.WaitFor(typed + " --> \n"));
  }

  // Ended with status, the console given back, the port closed.
  void Ended(int status) {
    EXPECT_EQ(status, qbx.WaitExit());
    EXPECT_TRUE(qbx.TerminalRestored());
    EXPECT_EQ(0, sim.WaitExit());
  }
};

TEST_F(TerminalCommandTest, ATypedLineReachesTheUnitItsAnswerIsShownAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_NO_FATAL_FAILURE(SendLine("f1 a5"));
  ASSERT_TRUE(qbx.WaitFor("91 12 \n92 04 00 \n"));
  qbx.Send(kCtrlBracket);
  ASSERT_NO_FATAL_FAILURE(Ended(0));
  EXPECT_EQ(qbx.Rest(), "");
  EXPECT_EQ(qbx.Stderr(), "");
  EXPECT_EQ("F1 A5", e2e::Hex(sim.ReadWire().toUnit));
  const LogLines log = ReadLog(dir.Read("terminal.log"));
  EXPECT_EQ(log.malformed, std::vector<std::string>{});
  EXPECT_EQ(log.toUnit, std::vector<std::string>{"F1 A5"});
  // The reply's two messages may come as one burst or two.
  EXPECT_EQ(log.allToHost, "91 12 92 04 00");
}

TEST_F(TerminalCommandTest, AnyPortNameGoesInTheHeaderAsGiven) {
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, {"terminal", "--port", sim.device, "--baud", "57600"}));
  ASSERT_TRUE(qbx.WaitFor(" A Hex Terminal for " + sim.device + " at 57600 baud.\n"));
  qbx.Send(e2e::kF10);
  ASSERT_NO_FATAL_FAILURE(Ended(0));
}

struct WayOut {
  const char* name;
  void (*act)(e2e::Console& qbx);
  int status;
};

void PrintTo(const WayOut& way, std::ostream* os) { *os << way.name; }

class TerminalWayOutTest : public TerminalCommandTest, public ::testing::WithParamInterface<WayOut> {};

// Whatever ends it, what was sent is in the log and nothing more is shown.
TEST_P(TerminalWayOutTest, EndsWithItsStatusThePortClosedAndTheTerminalGivenBack) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_NO_FATAL_FAILURE(SendLine("80"));
  GetParam().act(qbx);
  ASSERT_NO_FATAL_FAILURE(Ended(GetParam().status));
  EXPECT_EQ(qbx.Rest(), "");
  EXPECT_EQ("80", e2e::Hex(sim.ReadWire().toUnit));
  EXPECT_EQ(ReadLog(dir.Read("terminal.log")).allToUnit, "80");
}

const WayOut kWaysOut[] = {
    {"F10", [](e2e::Console& qbx) { qbx.Send(e2e::kF10); }, 0},
    {"CtrlBracket", [](e2e::Console& qbx) { qbx.Send(kCtrlBracket); }, 0},
    {"CtrlC", [](e2e::Console& qbx) { qbx.Send(e2e::kCtrlC); }, 130},
    {"F1", [](e2e::Console& qbx) { qbx.Send(e2e::kF1); }, 130},
    {"SIGTERM", [](e2e::Console& qbx) { qbx.process.Signal(SIGTERM); }, 143},
};
INSTANTIATE_TEST_SUITE_P(Exits, TerminalWayOutTest, ::testing::ValuesIn(kWaysOut),
                         [](const auto& test) { return std::string(test.param.name); });

// Unlike the dialogue's terminal, which sends a bad character as 0 and ends
// at a malformed line, a line that is not all hex values goes nowhere and
// the terminal stays: an empty line after it repeats the last good line.
TEST_F(TerminalCommandTest, ALineThatIsNotAllHexIsNotSentAndTheTerminalGoesOn) {
  const std::string kNothingSent =
      "Nothing sent: a value is one or two hex digits, one space between values.\n";
  struct Refused {
    std::string typed;
    std::string reasons;
  } lines[] = {
      {"zz", "Not a valid character:  Z\nNot a valid character:  Z\n"},
      {"e1,96", "Error on input string.\n"},
      {"F1  5", "Not a valid character:   \n"},
      {"f1 g5", "Not a valid character:  G\n"},
      {"F1 ABC", "Error on input string.\n"},
  };
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_NO_FATAL_FAILURE(SendLine("80"));
  for (const Refused& line : lines) {
    SCOPED_TRACE(line.typed);
    ASSERT_NO_FATAL_FAILURE(SendLine(line.typed));
    ASSERT_TRUE(qbx.WaitFor(line.reasons + kNothingSent));
    EXPECT_EQ(qbx.Rest(), "");
  }
  ASSERT_NO_FATAL_FAILURE(SendLine(""));
  qbx.Send(kCtrlBracket);
  ASSERT_NO_FATAL_FAILURE(Ended(0));
  EXPECT_EQ(qbx.Rest(), "");
  EXPECT_EQ("80 80", e2e::Hex(sim.ReadWire().toUnit));
  EXPECT_EQ(ReadLog(dir.Read("terminal.log")).allToUnit, "80 80");
}

TEST_F(TerminalCommandTest, AUnitThatGoesAwayEndsItWithStatus3) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  EXPECT_EQ(0, sim.Stop());
  ASSERT_TRUE(qbx.WaitFor("Error # 24  reading from serial port.\n"));
  EXPECT_EQ(3, qbx.WaitExit());
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(qbx.Rest(), "");
}

TEST_F(TerminalCommandTest, APortThatDoesNotOpenGivesStatus3) {
  ASSERT_TRUE(qbx.Start(dir, {"terminal", "--port", dir.File("none")}));
  EXPECT_EQ(3, qbx.WaitExit());
  EXPECT_EQ(qbx.Transcript(), "Error # 22  opening serial port.\n");
  EXPECT_NE(qbx.Stderr().find("qbxflash: " + dir.File("none") + ": "), std::string::npos) << qbx.Stderr();
  EXPECT_TRUE(qbx.TerminalRestored());
}

// No --port given: the default port that did not open says where to look.
TEST_F(TerminalCommandTest, TheDefaultPortThatDoesNotOpenPointsToThePortList) {
  ASSERT_TRUE(qbx.Start(dir, {"terminal", "--com", "2=" + dir.File("none")}));
  EXPECT_EQ(3, qbx.WaitExit());
  EXPECT_EQ(qbx.Transcript(), "Error # 22  opening serial port.\n");
  EXPECT_EQ(qbx.Stderr(), "qbxflash: COM2: (" + dir.File("none") +
                              "): No such file or directory\n"
                              "qbxflash: COM2 is only the default port: 'qbxflash ports' lists the serial "
                              "ports, --port names the unit's\n");
  EXPECT_TRUE(qbx.TerminalRestored());
}

// The log is opened once the port is: a port that does not open leaves an
// earlier log as it was, and a session adds to it.
TEST_F(TerminalCommandTest, AnEarlierLogIsKeptAndAddedTo) {
  const std::string earlier = "2026-12-24T06:00:00.000Z > F1 A5\n";
  dir.Write("terminal.log", earlier);
  e2e::Console refused;
  ASSERT_TRUE(refused.Start(dir, {"terminal", "--port", dir.File("none"), "--log", LogPath()}));
  EXPECT_EQ(3, refused.WaitExit());
  EXPECT_EQ(dir.Read("terminal.log"), earlier);

  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_NO_FATAL_FAILURE(SendLine("80"));
  qbx.Send(kCtrlBracket);
  ASSERT_NO_FATAL_FAILURE(Ended(0));
  const std::string log = dir.Read("terminal.log");
  ASSERT_EQ(log.substr(0, earlier.size()), earlier);
  const LogLines added = ReadLog(log.substr(earlier.size()));
  EXPECT_EQ(added.malformed, std::vector<std::string>{});
  EXPECT_EQ(added.toUnit, std::vector<std::string>{"80"});
}

// The terminal it runs on would take every key as the unit's, Ctrl-] too.
TEST_F(TerminalCommandTest, TheConsolesOwnTerminalIsRefusedAsThePort) {
  ASSERT_TRUE(qbx.Start(dir, {"terminal", "--port", "/dev/tty"}));
  EXPECT_EQ(3, qbx.WaitExit());
  EXPECT_EQ(qbx.Transcript(), "Error # 22  opening serial port.\n");
  EXPECT_EQ(qbx.Stderr(),
            "qbxflash: /dev/tty: the terminal this program runs on, not a unit's serial port\n");
  EXPECT_TRUE(qbx.TerminalRestored());
}

// Nothing reaches the unit unlogged: the port is not even opened.
TEST_F(TerminalCommandTest, ALogThatIsNoRegularFileIsRefusedBeforeThePort) {
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, {"terminal", "--port", sim.device, "--log", dir.path}));
  EXPECT_EQ(2, qbx.WaitExit());
  EXPECT_EQ(qbx.Transcript(), "");
  EXPECT_EQ(qbx.Stderr(), "qbxflash: --log " + dir.path + ": not a regular file\n");
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.Stop());
  EXPECT_EQ(sim.ReadWire().messages.size(), 0u);
}

// In the dialogue's terminal Ctrl-] is a key like any other: it opens the
// Send: line, and F10 is the way back to the failure prompt.
TEST(DialogueTerminalTest, CtrlBracketOpensTheSendLine) {
  e2e::TempDir dir;
  dir.Write("MAIN305.S19",
            qbxflash::RecordLine('2', 0x010000, {0x00, 0x01}) + qbxflash::RecordLine('8', 0x010000, {}));
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {"--program-reply", "0=62 3A"}));
  e2e::Console qbx;
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  ASSERT_TRUE(e2e::GoToTerminal(qbx, "Error #07 -- 62\n"));
  qbx.Send(kCtrlBracket);
  ASSERT_TRUE(qbx.WaitFor("\nSend: "));
  qbx.Send("80" + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("80 --> \n"));
  e2e::LeaveTerminalAndQuit(qbx, sim);
}

}  // namespace
