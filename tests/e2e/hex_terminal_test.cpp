// The hex terminal as an operator reaches it: a Program Block that the unit
// answers wrongly, then T at the failure prompt.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "formats/record_encoder.h"

namespace {

// One S2 record of 16 bytes at 0x010000 and the S8 end, DOS line ends: one
// block to program.
std::string OneBlockFirmware() {
  const e2e::Bytes data{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                        0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  return qbxflash::RecordLine('2', 0x010000, data) + qbxflash::RecordLine('8', 0x010000, {});
}

using e2e::kFailurePrompt;
const std::string& kHeader = e2e::kTerminalHeader;

// Reset, program mode, and the Program Block command with its 256 bytes.
constexpr size_t kBytesBeforeTerminal = 2 + 2 + 8 + 256;

class HexTerminalTest : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;

  // qbxflash in the terminal, the transcript's mark right after its header.
  void EnterTerminal(std::vector<std::string> simArgs = {}) {
    dir.Write("MAIN305.S19", OneBlockFirmware());
    simArgs.insert(simArgs.end(), {"--program-reply", "0=62 3A"});
    ASSERT_TRUE(sim.Start(dir, simArgs));
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
    ASSERT_TRUE(e2e::GoToUnitOn(qbx));
    ASSERT_TRUE(e2e::GoToTerminal(qbx, "Error #07 -- 62\n"));
  }

  // What the console showed from the mark on, once text has appeared.
  std::string ShownUntil(const std::string& text) {
    size_t from = qbx.mark;
    EXPECT_TRUE(qbx.WaitFor(text));
    return qbx.Transcript().substr(from, qbx.mark - from);
  }

  // F10 back to the failure prompt, Q to end; then every byte on the wire.
  void LeaveAndQuit() { e2e::LeaveTerminalAndQuit(qbx, sim); }

  std::string SentInTerminal() {
    e2e::Bytes toUnit = sim.ReadWire().toUnit;
    if (toUnit.size() < kBytesBeforeTerminal) return "short wire: " + e2e::Hex(toUnit);
    return e2e::Hex(e2e::Bytes(toUnit.begin() + kBytesBeforeTerminal, toUnit.end()));
  }
};

TEST_F(HexTerminalTest, TypedResetShowsTheAnswerAndADownloadSendsEveryLine) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  dir.Write("lines.hex", "80\nE1 96\n");
  // Other extended keys do nothing; the x only opens the line.
  qbx.Send(e2e::kUp + "\x1bOR" + "x");
  EXPECT_EQ(ShownUntil("Send: "), "\nSend: ");
  qbx.Send("f1 a5" + e2e::kEnter);
  EXPECT_EQ(ShownUntil("92 04 00 \n"), "f1 a5 --> \n91 12 \n92 04 00 \n");
  qbx.Send(e2e::kF5);
  ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
  qbx.Send("lines.hex" + e2e::kEnter);
  EXPECT_EQ(ShownUntil("92 04 00 \n"), "lines.hex:\n91 2E \n92 04 00 \n");
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
  EXPECT_EQ(SentInTerminal(), "F1 A5 80 E1 96");
}

TEST_F(HexTerminalTest, ReceivedBytesStandOneMessagePerLine) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal(
      {"--unsolicited", "80 9F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 05 A5 10 20 30 40 50"}));
  sim.process.Signal(SIGUSR1);
  EXPECT_EQ(ShownUntil("50 \n"),
            "80 \n"
            "9F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E \n"
            "05 A5 10 20 30 40 \n"
            "50 \n");
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
}

TEST_F(HexTerminalTest, F2RestartsFramingWithoutClearingTheScreen) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal({"--unsolicited", "93 01", "--unsolicited", "20 31 AA"}));
  sim.process.Signal(SIGUSR1);
  ASSERT_TRUE(qbx.WaitFor("93 01 "));
  qbx.Send(e2e::kF2);
  ASSERT_TRUE(qbx.WaitFor(kHeader));
  sim.process.Signal(SIGUSR1);
  // The cut message's missing bytes are read as new headers.
  EXPECT_EQ(ShownUntil("AA \n"), "20 \n31 AA \n");
  EXPECT_EQ(qbx.Transcript().find("<CLS>", qbx.Transcript().find(kHeader)), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
}

TEST_F(HexTerminalTest, TypedLinesSendWhatWasTyped) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  struct Typed {
    std::string keys;
    std::string shown;
  } lines[] = {
      {"  80 5 a  ", "  80 5 a   --> \n"},
      {"g1", "g1 --> \nNot a valid character:  G\n"},
      {"F1  5", "F1  5 --> \nNot a valid character:   \n"},
      {"", " --> \n"},  // the previous line's values again
      {"0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 A",
       "0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 A --> \n"
       "Line too long: at most 20 values. Nothing sent.\n"},
      {"", " --> \n"},  // a rejected line leaves nothing to send again
      {"ab" + e2e::kBackspace + "c", "ab\b \bc --> \n"},
  };
  for (const Typed& line : lines) {
    SCOPED_TRACE(line.keys);
    qbx.Send(" ");
    ASSERT_TRUE(qbx.WaitFor("\nSend: "));
    qbx.Send(line.keys + e2e::kEnter);
    EXPECT_EQ(ShownUntil(" --> \n"), line.shown.substr(0, line.shown.find(" --> \n") + 6));
    std::string rest = line.shown.substr(line.shown.find(" --> \n") + 6);
    if (!rest.empty()) {
      EXPECT_EQ(ShownUntil(rest), rest);
    }
  }
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
  EXPECT_EQ(SentInTerminal(), "80 05 0A 01 F1 05 F1 05 AC");
}

TEST_F(HexTerminalTest, MalformedTypedLineEndsTheProgramSendingNothingOfIt) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  qbx.Send("s");
  ASSERT_TRUE(qbx.WaitFor("\nSend: "));
  qbx.Send("F1 ABC" + e2e::kEnter);
  EXPECT_TRUE(qbx.WaitFor("F1 ABC --> \nError on input string.\nProgram terminated.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(qbx.Rest(), "");
  EXPECT_EQ(qbx.Transcript().find("Closing the"), std::string::npos);
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ(SentInTerminal(), "");
}

TEST_F(HexTerminalTest, DownloadReportsBadLinesAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  dir.Write("mixed.hex",
            "80 81 0A\r\n"
            "\r\n"
            "F1  A5\n"
            "F1A5\n"
            "zz\n"
            "0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0\n"
            "F1 ABC");
  qbx.Send(e2e::kF5);
  ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
  qbx.Send("mixed.hex" + e2e::kEnter);
  EXPECT_EQ(ShownUntil(":\n"),
            "mixed.hex\n"
            "Error on input string. Ignored.\n"
            "Input string =  \n"
            "\n"
            "Error on input string. Ignored.\n"
            "Input string = F1  A5 \n"
            "\n"
            "Error on input string. Ignored.\n"
            "Input string = F1A5 \n"
            "Not a valid character:  Z\n"
            "Not a valid character:  Z\n"
            "\n"
            "Line too long: at most 20 values. Ignored.\n"
            "Input string = 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 \n"
            "\n"
            "Error on input string. Ignored.\n"
            "Input string = F1 ABC \n"
            ":\n");
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
  EXPECT_EQ(SentInTerminal(), "80 81 0A F1 00 F1");
}

// Control bytes and bytes over 0x7E of a download file are shown escaped:
// ESC c would reset the operator's terminal, OSC 0 set its title.
TEST_F(HexTerminalTest, DownloadShowsTheFilesControlBytesEscaped) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  dir.Write("escapes.hex",
            "\x1b"
            "c\r\n\x1b]0;owned\x07\n\xc3\xa9\n" +
                std::string(5000, '\x1b') + "\n");
  qbx.Send(e2e::kF5);
  ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
  qbx.Send("escapes.hex" + e2e::kEnter);
  EXPECT_EQ(
      ShownUntil(":\n"),
      "escapes.hex"
      "Not a valid character:  \\x1B\n"
      "\n"
      "Error on input string. Ignored.\n"
      "Input string = \\x1B]0;OWNED\\x07 \n"
      "Not a valid character:  \\xC3\n"
      "Not a valid character:  \\xA9\n"
      "\n"
      "Error on input string. Ignored.\n"
      "Input string = " +
          [] {
            std::string head;
            for (int i = 0; i < 40; ++i) head += "\\x1B";
            return head;
          }() +
          "... (5000 characters)\n"
          ":\n");
  EXPECT_EQ(std::string::npos, qbx.Transcript().find_first_of("\x1b\x07\xc3\xa9"));
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
  EXPECT_EQ(SentInTerminal(), "0C 00");
}

TEST_F(HexTerminalTest, EmptyDownloadNameReusesTheLastFileThatOpened) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  struct Download {
    std::string answer;
    std::string shown;
  } downloads[] = {
      {"", "\nNo file downloaded yet.\n"},
      {"one.hex", "one.hex:\n"},
      {"none.hex", "none.hex\nCannot open download file none.hex: No such file or directory\n"},
      {".", ".\nCannot open download file .: Is a directory\n"},
      {"", ":\n"},  // one.hex again
  };
  dir.Write("one.hex", "80\n");
  for (const Download& download : downloads) {
    SCOPED_TRACE(download.answer);
    qbx.Send(e2e::kF5);
    ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
    qbx.Send(download.answer + e2e::kEnter);
    EXPECT_EQ(ShownUntil(download.shown), download.shown);
  }
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
  EXPECT_EQ(SentInTerminal(), "80 80");
}

TEST_F(HexTerminalTest, F10DuringATypedLineLeavesOnceItIsSent) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  qbx.Send("x");
  ASSERT_TRUE(qbx.WaitFor("\nSend: "));
  qbx.Send("8" + e2e::kF10 + "0" + e2e::kEnter);
  EXPECT_EQ(ShownUntil(kFailurePrompt), "80 --> \n" + kFailurePrompt);
  // Entering again shows the header; an empty line sends the last values.
  qbx.Send("t");
  ASSERT_TRUE(qbx.WaitFor(kHeader));
  qbx.Send(e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("\nSend: "));
  qbx.Send(e2e::kEnter);
  EXPECT_EQ(ShownUntil(" --> \n"), " --> \n");
  ASSERT_NO_FATAL_FAILURE(LeaveAndQuit());
  EXPECT_EQ(SentInTerminal(), "80 80");
}

// A long download runs without a wait; F1 struck while it runs still
// ends the program before the file is through, and the name typed is on
// the screen while it runs.
TEST_F(HexTerminalTest, F1DuringALongDownloadAbortsBeforeItsEnd) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  constexpr size_t kLines = 500000;
  std::string lines;
  for (size_t i = 0; i < kLines; ++i) lines += "80\n";
  dir.Write("big.hex", lines);
  qbx.Send(e2e::kF5);
  ASSERT_TRUE(qbx.WaitFor("\nFile to download: "));
  qbx.Send("big.hex" + e2e::kEnter);
  ASSERT_TRUE(qbx.WaitFor("big.hex"));
  qbx.Send(e2e::kF1);
  ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(qbx.Transcript().find(":\n", qbx.Transcript().find("big.hex")), std::string::npos);
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_LT(sim.ReadWire().toUnit.size(), kBytesBeforeTerminal + kLines);
}

TEST_F(HexTerminalTest, ALostLineEndsTheTerminalWithTheReadError) {
  ASSERT_NO_FATAL_FAILURE(EnterTerminal());
  EXPECT_EQ(0, sim.Stop());
  EXPECT_TRUE(qbx.WaitFor("Error # 24  reading from serial port.\n" + kFailurePrompt));
  qbx.Send("q");
  EXPECT_TRUE(qbx.WaitFor("Program aborted.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
}

}  // namespace
