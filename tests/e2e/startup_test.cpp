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

}  // namespace
