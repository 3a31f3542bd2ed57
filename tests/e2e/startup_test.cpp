// The start-up dialogue as the operator sees it on the console, and the ways
// the program ends before it talks to the unit.
#include <signal.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// A header record only: enough for the file to open; nothing of it is read
// before the unit has been prepared.
const char kHeaderOnlyFirmware[] = "S00600004844521B\r\n";

const char kBanner[] =
    "<CLS>\n"
    "This will program the FLASH on the QBX-305 interface unit.\n"
    " It will ...\n"
    "     Reset the QBX-305.\n"
    "     Put the QBX-305 into program mode.\n"
    "     Read and format the S19 records to 256 byte blocks.\n"
    "     Send the blocks to the QBX-305 for programming into the FLASH.\n"
    "     Verify the FLASH memory.\n"
    "\n"
    "Press <F1> to emergency abort this application.\n"
    "\n"
    "\n"
    "Please follow the instructions.\n"
    "\n"
    "***--->  Turn OFF the QBX-305 unit.\n";
const char kContinuePrompt[] = "   --->  Press <C> to continue or <Q> to quit.\n";
const char kPortSetup[] =
    "\n"
    "Communications setup.\n"
    "Valid com ports are 1, 2, 3, and 4.\n"
    "Enter the com port number [default 2]:? ";
const char kBaudMenu[] =
    "Baud rates available:\n"
    "  <1> = 9600\n"
    "  <2> = 19200\n"
    "  <3> = 38400\n"
    "  <4> = 57600\n"
    "  <5> = 115200\n"
    "  Baud rate selection: [default 2]? ";
const char kFirmwarePrompt[] = "\nEnter the name of the Firmware file (similar to 305v12):";

struct StartupTest : testing::Test {
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;

  // qbxflash with COM2 on a healthy unit; sim arguments add faults.
  void StartSession(const std::vector<std::string>& simArgs = {}) {
    dir.Write("MAIN305.S19", kHeaderOnlyFirmware);
    ASSERT_TRUE(sim.Start(dir, simArgs));
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  }

  // COM2 on device, which does not open: the error line on a cleared
  // screen, exit status 0 and the terminal given back.
  void ExpectPortRefused(const std::string& device) {
    dir.Write("MAIN305.S19", kHeaderOnlyFirmware);
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + device}));
    ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
    qbx.Send("c" + e2e::kEnter);
    ASSERT_TRUE(qbx.WaitFor(kBaudMenu));
    qbx.Send(e2e::kEnter);
    EXPECT_EQ(0, qbx.WaitExit());
    EXPECT_EQ("\n<CLS>Error # 22  opening serial port.\n", qbx.Rest());
    EXPECT_TRUE(qbx.TerminalRestored());
  }

  // The program's last line, exit status 0, a sane terminal, and the port
  // given back (qbxsim --once ends when it is closed).
  void ExpectAborted() {
    EXPECT_TRUE(qbx.WaitFor("Program aborted.\n"));
    EXPECT_EQ("", qbx.Rest());
    EXPECT_EQ(0, qbx.WaitExit());
    EXPECT_TRUE(qbx.TerminalRestored());
  }
};

TEST_F(StartupTest, DefaultAnswersShowTheWholeDialogueAndQuitSendsNothing) {
  StartSession();
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  EXPECT_EQ(std::string(kBanner) + kContinuePrompt + kPortSetup + "\n" + kBaudMenu + "\n" +
                "Serial port opened.\n" + kFirmwarePrompt + "\n" +
                "Firmware file MAIN305.S19 is open.\n"
                "\n"
                "***--->  Turn ON the QBX-305 unit.\n" +
                kContinuePrompt,
            qbx.Transcript());
  qbx.Send("Q");
  ExpectAborted();
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ("", e2e::Hex(sim.ReadWire().toUnit));
}

// Answers at the port and baud prompts, one at a time, and what the console
// shows from the first port prompt up to the port being open. Only the
// simulated unit's COM port leads to a device, so "Serial port opened."
// proves which port was chosen.
struct SetupCase {
  const char* name;
  int simPort;
  std::vector<std::string> portAnswers;
  std::vector<std::string> baudAnswers;
  std::string shown;
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

const SetupCase kSetupCases[] = {
    {"EnterTakesCom2", 2, {""}, {""}, std::string("\n") + kBaudMenu + "\n"},
    {"ZeroTakesCom2", 2, {"0"}, {"0"}, std::string("0\n") + kBaudMenu + "0\n"},
    {"ThreeTakesCom3", 3, {"3"}, {"5"}, std::string("3\n") + kBaudMenu + "5\n"},
    {"PortOutOfRangeAsksAgain",
     2,
     {"5", "-1", ""},
     {""},
     std::string("5\nInvalid port selection.\n") + kPortSetup + "-1\nInvalid port selection.\n" + kPortSetup +
         "\n" + kBaudMenu + "\n"},
    {"RateOutOfRangeShowsTheMenuAgain",
     2,
     {""},
     {"6", "-1", "1"},
     std::string("\n") + kBaudMenu + "6\nInvalid rate selection.\n" + kBaudMenu +
         "-1\nInvalid rate selection.\n" + kBaudMenu + "1\n"},
    {"LettersAreRedoneNotRejected",
     2,
     {"abc", "4x", "2"},
     {"abc", ""},
     "abc\nRedo from start\nEnter the com port number [default 2]:? "
     "4x\nRedo from start\nEnter the com port number [default 2]:? 2\n" +
         std::string(kBaudMenu) + "abc\nRedo from start\n  Baud rate selection: [default 2]? \n"},
    {"BackspaceErasesTheAnswer",
     2,
     {"4" + e2e::kBackspace},
     {"9" + e2e::kBackspace + "3"},
     std::string("4\b \b\n") + kBaudMenu + "9\b \b3\n"},
};

struct SetupTest : StartupTest, testing::WithParamInterface<SetupCase> {};

std::vector<std::string> ComArguments(int simPort, const std::string& simDevice) {
  std::vector<std::string> args;
  for (int port = 1; port <= 4; ++port) {
    args.push_back("--com");
    args.push_back(std::to_string(port) + "=" + (port == simPort ? simDevice : "/nonexistent"));
  }
  return args;
}

TEST_P(SetupTest, ChoosesThePortAndRate) {
  const SetupCase& c = GetParam();
  dir.Write("MAIN305.S19", kHeaderOnlyFirmware);
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, ComArguments(c.simPort, sim.device)));
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor(kPortSetup));
  const std::size_t from = qbx.mark;
  for (std::size_t i = 0; i < c.portAnswers.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(qbx.WaitFor("[default 2]:? "));
    }
    qbx.Send(c.portAnswers[i] + e2e::kEnter);
  }
  for (const std::string& answer : c.baudAnswers) {
    ASSERT_TRUE(qbx.WaitFor("[default 2]? "));
    qbx.Send(answer + e2e::kEnter);
  }
  ASSERT_TRUE(qbx.WaitFor("Serial port opened.\n"));
  EXPECT_EQ(c.shown + "Serial port opened.\n", qbx.Transcript().substr(from, qbx.mark - from));
  ASSERT_TRUE(qbx.WaitFor(kFirmwarePrompt));
  qbx.Send(e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("q");
  ExpectAborted();
  EXPECT_EQ(0, sim.WaitExit());
}

INSTANTIATE_TEST_SUITE_P(Answers, SetupTest, testing::ValuesIn(kSetupCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The firmware answer: upper-cased as a whole, ".S19" always appended.
struct FirmwareCase {
  const char* name;
  const char* fileInDir;
  const char* answer;
  const char* opened;
};
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

const FirmwareCase kFirmwareCases[] = {
    {"EnterTakesMain305", "MAIN305.S19", "", "MAIN305.S19"},
    {"AnswerIsUpperCased", "305V12-B.S19", "305v12-b", "305V12-B.S19"},
    {"ExtensionIsAppendedEvenWhenTyped", "FW1.S19.S19", "fw1.s19", "FW1.S19.S19"},
};

struct FirmwareTest : StartupTest, testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareTest, OpensTheNamedFile) {
  const FirmwareCase& c = GetParam();
  dir.Write(c.fileInDir, kHeaderOnlyFirmware);
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(e2e::GoToUnitOn(qbx, c.answer));
  EXPECT_THAT(qbx.Transcript(), HasSubstr(std::string(kFirmwarePrompt) + c.answer + "\nFirmware file " +
                                          c.opened + " is open.\n\n***--->  Turn ON the QBX-305 unit.\n"));
  qbx.Send("q");
  ExpectAborted();
}

INSTANTIATE_TEST_SUITE_P(Names, FirmwareTest, testing::ValuesIn(kFirmwareCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(StartupTest, MissingFirmwareFileIsFatalAfterOneKey) {
  dir.Write("FW1.S19", kHeaderOnlyFirmware);  // what the operator meant, but .S19 is added
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("c" + e2e::kEnter + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor(kFirmwarePrompt));
  qbx.Send("fw1.s19" + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("File not found"));
  ASSERT_TRUE(qbx.WaitFor("Hit any key to return to system"));
  EXPECT_TRUE(qbx.process.Running()) << "ended without waiting for a key";
  qbx.Send("x");
  EXPECT_EQ(1, qbx.WaitExit());
  EXPECT_THAT(qbx.Transcript(), Not(HasSubstr("Program aborted.")));
  EXPECT_THAT(qbx.Transcript(), Not(HasSubstr("Turn ON")));
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit()) << "the port was not given back";
}

TEST_F(StartupTest, F1WhileTypingTakesEffectBeforeTheAnswerIsUsed) {
  StartSession();
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("c" + e2e::kEnter + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor(kFirmwarePrompt));
  qbx.Send("nosu" + e2e::kF1 + "ch");
  qbx.Send(e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("nosuch\n"));
  ExpectAborted();
  EXPECT_THAT(qbx.Transcript(), HasSubstr("nosuch\nProgram aborted.\n"));
  EXPECT_EQ(0, sim.WaitExit()) << "the port was not given back";
}

// Keys at the continue/quit prompt other than C and Q are dropped, nothing
// is echoed, and F10 outside the hex terminal shows nothing.
TEST_F(StartupTest, ContinuePromptIgnoresOtherKeys) {
  StartSession();
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("x " + e2e::kF5 + e2e::kUp + e2e::kF10 + e2e::kF2 + e2e::kEnter + "c");
  ASSERT_TRUE(qbx.WaitFor(kPortSetup));
  EXPECT_EQ(std::string(kBanner) + kContinuePrompt + kPortSetup, qbx.Transcript());
  qbx.Send("q" + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("Redo from start\n"));
  qbx.Send(e2e::kF1 + e2e::kEnter);
  ExpectAborted();
}

// Every way out at the first prompt, before any port is open: the aborted
// ending right below the prompt, without an error line.
struct FirstPromptExit {
  const char* name;
  void (*act)(e2e::Console& qbx);
  bool hangsUp;
};
void PrintTo(const FirstPromptExit& c, std::ostream* os) { *os << c.name; }

std::vector<FirstPromptExit> FirstPromptExits() {
  std::vector<FirstPromptExit> exits{
      {"Q", [](e2e::Console& qbx) { qbx.Send("Q"); }, false},
      {"LowerQ", [](e2e::Console& qbx) { qbx.Send("q"); }, false},
  };
  for (const e2e::Interruption& way : e2e::kInterruptions) exits.push_back({way.name, way.act, way.hangsUp});
  return exits;
}

struct FirstPromptTest : StartupTest, testing::WithParamInterface<FirstPromptExit> {};

TEST_P(FirstPromptTest, AbortsWithoutErrorLine) {
  StartSession();
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  GetParam().act(qbx);
  if (GetParam().hangsUp) {
    EXPECT_EQ(0, qbx.WaitExit());
  } else {
    ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
    EXPECT_EQ(std::string(kBanner) + kContinuePrompt + "Program aborted.\n", qbx.Transcript());
    EXPECT_EQ(0, qbx.WaitExit());
    EXPECT_TRUE(qbx.TerminalRestored());
  }
  EXPECT_EQ("", qbx.Stderr());
}

INSTANTIATE_TEST_SUITE_P(Ways, FirstPromptTest, testing::ValuesIn(FirstPromptExits()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

e2e::Interruption Interruption(const std::string& name) {
  for (const e2e::Interruption& way : e2e::kInterruptions)
    if (way.name == name) return way;
  return {};
}

// Signals are not held for Enter as F1 is: they end a half-typed answer.
struct TypingInterruptedTest : StartupTest, testing::WithParamInterface<e2e::Interruption> {};

TEST_P(TypingInterruptedTest, EndsWithoutWaitingForEnter) {
  StartSession();
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("c");
  ASSERT_TRUE(qbx.WaitFor(kPortSetup));
  qbx.Send("3");
  ASSERT_TRUE(qbx.WaitFor("3"));
  GetParam().act(qbx);
  ExpectAborted();
  EXPECT_THAT(qbx.Transcript(), Not(HasSubstr("Baud rates available:")));
  // The ending starts on a line of its own, below the abandoned answer.
  EXPECT_THAT(qbx.Transcript(), testing::EndsWith("[default 2]:? 3\nProgram aborted.\n"));
}

INSTANTIATE_TEST_SUITE_P(Ways, TypingInterruptedTest,
                         testing::Values(Interruption("CtrlC"), Interruption("SIGTERM")),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A COM port whose device cannot be opened as a serial port.
struct OpenFailureTest : StartupTest, testing::WithParamInterface<const char*> {};

TEST_P(OpenFailureTest, ClearsTheScreenReportsAndEnds) {
  const std::string device = std::string(GetParam()) == "regular-file" ? dir.File("plain") : GetParam();
  dir.Write("plain", "not a serial port\n");
  ASSERT_NO_FATAL_FAILURE(ExpectPortRefused(device));
  EXPECT_THAT(qbx.Stderr(), HasSubstr(device));
}

INSTANTIATE_TEST_SUITE_P(Devices, OpenFailureTest,
                         testing::Values("/nonexistent", "/dev/null", "regular-file"),
                         [](const auto& caseInfo) {
                           std::string name = caseInfo.param;
                           return name == "/nonexistent" ? "Missing"
                                  : name == "/dev/null"  ? "NotATerminal"
                                                         : "RegularFile";
                         });

// The terminal the program runs on, named as the unit's port, would take
// every key, F1 too.
struct OwnTerminalTest : StartupTest, testing::WithParamInterface<const char*> {};

TEST_P(OwnTerminalTest, IsRefusedAsAPort) {
  ASSERT_NO_FATAL_FAILURE(ExpectPortRefused(GetParam()));
  EXPECT_THAT(qbx.Stderr(), HasSubstr(std::string("COM2: (") + GetParam() +
                                      "): the terminal this program runs on, not a unit's serial port\n"));
}

INSTANTIATE_TEST_SUITE_P(Names, OwnTerminalTest, testing::Values("/dev/tty", "/dev/stdin"),
                         [](const auto& caseInfo) {
                           return std::string(caseInfo.param) == "/dev/tty" ? "ControllingTerminal"
                                                                            : "StandardInput";
                         });

// A terminal that cannot clear its screen would show the sequence as text.
struct DumbTerminalTest : StartupTest, testing::WithParamInterface<const char*> {};

TEST_P(DumbTerminalTest, GetsNoClearScreen) {
  dir.Write("MAIN305.S19", kHeaderOnlyFirmware);
  const std::string term = GetParam();
  const std::vector<std::string> set = term.empty() ? std::vector<std::string>{"-u", "TERM"}
                                                    : std::vector<std::string>{"TERM=" + term};
  std::vector<std::string> args = set;
  for (const char* arg : {QBXFLASH_PATH, "--com", "2=/nonexistent"}) args.push_back(arg);
  ASSERT_TRUE(qbx.Start(dir, args, "/usr/bin/env"));
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("c" + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor(kBaudMenu));
  qbx.Send(e2e::kEnter);  // the port does not open: the screen would be cleared for the error
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(std::string(kBanner).substr(std::string("<CLS>").size()) + kContinuePrompt + kPortSetup + "\n" +
                kBaudMenu + "\nError # 22  opening serial port.\n",
            qbx.Transcript());
  EXPECT_EQ(std::string::npos, qbx.raw.find('\x1b'));
  EXPECT_TRUE(qbx.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(Terms, DumbTerminalTest, testing::Values("dumb", ""), [](const auto& caseInfo) {
  return std::string(caseInfo.param).empty() ? "Unset" : "Dumb";
});

// An answer beyond 4096 characters is cut there: the rest is neither shown
// nor used, and standard error says so once.
TEST_F(StartupTest, TypedAnswerIsBoundedWithANote) {
  StartSession();
  ASSERT_TRUE(qbx.WaitFor(kContinuePrompt));
  qbx.Send("c" + e2e::kEnter + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor(kFirmwarePrompt));
  const std::string kept(4096, 'a');
  qbx.Send(kept + std::string(10000, 'b') + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor(kept + "\n"));
  EXPECT_THAT(qbx.Rest(), Not(HasSubstr("b")));
  ASSERT_TRUE(qbx.WaitFor("Hit any key to return to system"));  // no file of that name
  qbx.Send("x");
  EXPECT_EQ(1, qbx.WaitExit());
  const std::string errors = qbx.Stderr();
  EXPECT_THAT(errors,
              HasSubstr("qbxflash: the answer is longer than 4096 characters: the rest of it is dropped\n"));
  EXPECT_EQ(errors.find("longer than"), errors.rfind("longer than")) << errors;
  EXPECT_TRUE(qbx.TerminalRestored());
}

TEST_F(StartupTest, SecondProgramOnTheSamePortIsRefused) {
  StartSession();
  ASSERT_TRUE(e2e::GoToUnitOn(qbx));
  e2e::Console second;
  ASSERT_TRUE(second.Start(dir, {"--com", "2=" + sim.device}));
  ASSERT_TRUE(second.WaitFor(kContinuePrompt));
  second.Send("c" + e2e::kEnter);
  ASSERT_TRUE(second.WaitFor(kBaudMenu));
  second.Send(e2e::kEnter);
  EXPECT_EQ(0, second.WaitExit());
  EXPECT_THAT(second.Rest(), testing::MatchesRegex("\n<CLS>Error # [1-9][0-9]*  opening serial port\\.\n"));
  EXPECT_THAT(second.Rest(), Not(HasSubstr("Error # 0 ")));
  EXPECT_THAT(second.Stderr(), HasSubstr(sim.device));
  EXPECT_TRUE(second.TerminalRestored());

  // The first one still owns the port and ends as usual.
  qbx.Send("q");
  ExpectAborted();
  EXPECT_EQ(0, sim.WaitExit());
}

// The operator as a script: answers on a pipe, the console output on a pipe.
// The end of the input is the end of the operator: an abort.
TEST_F(StartupTest, ScriptedOperatorEndOfInputAborts) {
  dir.Write("MAIN305.S19", kHeaderOnlyFirmware);
  ASSERT_TRUE(sim.Start(dir, {}));
  // The last line end is a key the unit-on prompt drops.
  e2e::ScriptedRun run = e2e::RunScripted(dir, {"--com", "2=" + sim.device}, "c\n\n\n\n");
  EXPECT_EQ(0, run.status);
  // The same dialogue as on a terminal, without the screen clearing.
  EXPECT_EQ(std::string(kBanner).substr(5) + kContinuePrompt + kPortSetup + "\n" + kBaudMenu +
                "\nSerial port opened.\n" + kFirmwarePrompt +
                "\nFirmware file MAIN305.S19 is open.\n"
                "\n"
                "***--->  Turn ON the QBX-305 unit.\n" +
                kContinuePrompt + "Program aborted.\n",
            run.output);
  EXPECT_EQ("qbxflash: MAIN305.S19 holds no data records: the run programs nothing\n", run.errors);
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ("", e2e::Hex(sim.ReadWire().toUnit));
}

// The command line.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  testing::Matcher<std::string> output;
  testing::Matcher<std::string> errors;
};

TEST_F(StartupTest, CommandLine) {
  const CommandLineCase cases[] = {
      {"help", {"--help"}, 0, HasSubstr("--com N=DEVICE"), testing::IsEmpty()},
      {"version", {"--version"}, 0, testing::StartsWith("qbxflash "), testing::IsEmpty()},
      // What it lists depends on the machine; it never waits for the operator.
      {"list ports",
       {"--list-ports"},
       0,
       testing::AnyOf(testing::StartsWith("Serial ports:\n"), testing::StartsWith("No serial ports found.")),
       testing::IsEmpty()},
      {"unknown option", {"--bogus"}, 2, testing::IsEmpty(), HasSubstr("usage: qbxflash")},
      {"COM out of range", {"--com", "5=/dev/null"}, 2, testing::IsEmpty(), HasSubstr("usage")},
      {"COM without device", {"--com"}, 2, testing::IsEmpty(), HasSubstr("usage")},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScriptedRun run = e2e::RunScripted(dir, c.args, "");
    EXPECT_EQ(c.status, run.status);
    EXPECT_THAT(run.output, c.output);
    EXPECT_THAT(run.errors, c.errors);
  }
}

}  // namespace
