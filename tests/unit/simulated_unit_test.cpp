// The device protocol in-process: the handshakes, the block commands and
// the programming run speak through a unit link whose other end is qbxsim's
// unit state machine, so every byte on the wire both ways, every tick delay
// and the console are checked exactly, without pseudo-terminals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/console_input.h"
#include "console/console_output.h"
#include "dialogue/block_dialogue.h"
#include "dialogue/prepare_unit.h"
#include "dialogue/programming_run.h"
#include "sim/hex_bytes.h"
#include "tests/unit/firmware_test_support.h"
#include "tests/unit/simulated_link.h"

namespace qbxflash {

namespace {

using simulated_link::Bytes;
using simulated_link::SimulatedUnit;
using simulated_link::UnitSilent;

// Runs the handshake, block and programming code on the test's own thread against a simulated
// unit. Each sent byte is fed to the unit at once and its replies queue in sim.waiting until the
// host reads them, so nothing can arrive later. For the same reason faults and operator keys must
// be set up before the call under test. The console text goes to a capture buffer that outlives a
// single test, which is why SetUp clears it. Tables of cases call Restart to begin each row from a
// clean state.
std::string Hex(const Bytes& bytes) { return qbxsim::FormatHex(bytes); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The text must be valid hex, because the parse result is dereferenced without a check.
Bytes Parse(const char* hex) { return *qbxsim::ParseHexBytes(hex); }

// The unit, a captured console and keys the operator has typed ahead.
class SimulatedUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Assigning in place keeps the address of sim, which link has held as its context since
    // construction.
    sim = SimulatedUnit{};
    terminal = HexTerminal{};
    terminal.portName = "COM2:";
    terminal.baudText = "19200";
    firmware_test::Captured().clear();
    UseConsoleWriter(firmware_test::Capture);
    // Non-blocking, so a read from the empty pipe returns at once instead of hanging the test.
    ASSERT_EQ(pipe2(keys, O_CLOEXEC | O_NONBLOCK), 0);
    StartConsoleInput(keys[0]);
  }
  // May run twice for one SetUp-made state or before any pipe exists: closed descriptors are set
  // to -1 and skipped. Console input is detached before its descriptor is closed.
  void TearDown() override {
    UseConsoleWriter(nullptr);
    StartConsoleInput(-1);
    for (int& fd : keys) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  // A fresh unit, console and keyboard for the next case of a table.
  void Restart() {
    // The test framework has already called SetUp once, so the old pipe must be closed before a
    // new one overwrites its descriptors.
    TearDown();
    SetUp();
  }
  // Replaces the unit alone; bytes already recorded or waiting in sim stay, so a fresh start needs
  // Restart first.
  void Start(const qbxsim::UnitFaults& faults) { sim.unit = qbxsim::MakeUnit(faults); }
  void Type(const std::string& text) {
    // The keys stay in the pipe until a prompt or the terminal reads them, in the order typed.
    ASSERT_EQ(write(keys[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  static std::string Console() { return firmware_test::Captured(); }

  SimulatedUnit sim;
  // Takes the address of sim, and dialogue is built from link and terminal, so these members must
  // stay declared in this order.
  const UnitLink link = simulated_link::SimulatedLink(sim);
  HexTerminal terminal;
  const BlockDialogue dialogue{link, terminal};
  int keys[2] = {-1, -1};
};

// Printed in full only when the flush succeeds; after a failed flush the console stops at the
// first line.
const char kPrepared[] = "Flushing serial buffers, please wait.\nResetting the QBX-305.\n";
const char kContinuePrompt[] = "   --->  Press <C> to continue or <Q> to quit.\n";

// One handshake: the replies the unit is given, the keys typed, and all that must follow. The
// second reply byte decides the path: 12 leads on to E1 96, 2E ends the handshake early, and
// another value such as 55 asks the operator. Wrong values in the first, third or fourth byte are
// reported without a question, and the fifth may differ freely, as 7F and 91 do.
struct HandshakeCase {
  const char* name;
  const char* resetReply;
  // Sent in answer to E1 96; empty in the cases where the host never gets that far.
  const char* modeReply;
  // Keys the prompt does not know are passed over: in xQ the x has no effect and Q quits.
  const char* keys;
  PrepareOutcome outcome;
  const char* console;  // after the two opening lines
  const char* toUnit;
  const char* toHost;
  // The 20 comes before the flush result is acted on, and the 2 appears only when E1 96 is sent.
  std::vector<int> ticks;
  // Quitting after 91 55 leaves 92 04 00 of the five-byte reply, hence 3.
  size_t unread;  // bytes the unit sent that stay waiting
};

// clang-format off
const HandshakeCase kHandshakes[] = {
    {"healthy", "91 12 92 04 00", "91 2E 92 04 00", "", PrepareOutcome::Ready, "", "F1 A5 E1 96",
     "91 12 92 04 00 91 2E 92 04 00", {20, 8, 2}, 0},
    {"already in program mode", "91 2E 92 04 7F", "", "", PrepareOutcome::Ready, "", "F1 A5", "91 2E 92 04 7F",
     {20, 8}, 0},
    {"unexpected reset answer continued", "91 55 92 04 00", "91 2E 92 04 00", "c", PrepareOutcome::Ready,
     "Error #02 -- 55\n   --->  Press <C> to continue or <Q> to quit.\n", "F1 A5 E1 96",
     "91 55 92 04 00 91 2E 92 04 00", {20, 8, 2}, 0},
    {"unexpected reset answer quit", "91 55 92 04 00", "", "xQ", PrepareOutcome::Quit,
     "Error #02 -- 55\n   --->  Press <C> to continue or <Q> to quit.\n", "F1 A5", "91 55", {20, 8}, 3},
    {"wrong first byte", "90 12 92 04 00", "91 2E 92 04 00", "", PrepareOutcome::Ready, "Error #01 -- 90\n",
     "F1 A5 E1 96", "90 12 92 04 00 91 2E 92 04 00", {20, 8, 2}, 0},
    {"wrong closing message, one digit", "91 12 93 05 91", "91 2E 92 04 92", "", PrepareOutcome::Ready,
     "Error #03 -- 93\nError #04 -- 5\n", "F1 A5 E1 96", "91 12 93 05 91 91 2E 92 04 92", {20, 8, 2}, 0},
    {"wrong program-mode answer", "91 12 92 04 00", "00 2F 92 04 00", "", PrepareOutcome::Ready,
     "Error #05 -- 0\nError #06 -- 2F\n", "F1 A5 E1 96", "91 12 92 04 00 00 2F 92 04 00", {20, 8, 2}, 0},
    {"extra bytes stay for the next reader", "91 2E 92 04 00 61", "", "", PrepareOutcome::Ready, "", "F1 A5",
     "91 2E 92 04 00", {20, 8}, 1},
};
// clang-format on

TEST_F(SimulatedUnitTest, HandshakesSendAndReadExactlyTheirBytes) {
  for (const HandshakeCase& c : kHandshakes) {
    SCOPED_TRACE(c.name);
    Restart();
    qbxsim::UnitFaults faults;
    faults.resetReply = Parse(c.resetReply);
    faults.modeReply = Parse(c.modeReply);
    Start(faults);
    Type(c.keys);
    EXPECT_EQ(PrepareUnit(link), c.outcome);
    EXPECT_EQ(Console(), std::string(kPrepared) + c.console);
    EXPECT_EQ(Hex(sim.toUnit), c.toUnit);
    // Bytes are recorded here as the host reads them, not as the unit sends them, so unread ones
    // are absent.
    EXPECT_EQ(Hex(sim.toHost), c.toHost);
    EXPECT_EQ(sim.ticks, c.ticks);
    EXPECT_EQ(sim.waiting.size(), c.unread);
  }
}

TEST_F(SimulatedUnitTest, FailedFlushSendsNothing) {
  Start({});
  sim.flushStatus = kStatusDeviceFailed;
  EXPECT_EQ(PrepareUnit(link), PrepareOutcome::FlushFailed);
  EXPECT_EQ(Console(), "Flushing serial buffers, please wait.\n");
  EXPECT_TRUE(sim.toUnit.empty());
  // The braces make a list with the single element 20, not twenty elements.
  EXPECT_EQ(sim.ticks, std::vector<int>{20});
}

TEST_F(SimulatedUnitTest, SilentUnitLeavesTheHandshakeWaiting) {
  qbxsim::UnitFaults faults;
  // With an empty reply nothing is queued after F1 A5, so the first receive throws. No error line
  // is printed, as there was no byte to judge.
  faults.resetReply = {};
  Start(faults);
  EXPECT_THROW(PrepareUnit(link), UnitSilent);
  EXPECT_EQ(Console(), kPrepared);
  EXPECT_EQ(Hex(sim.toUnit), "F1 A5");
}

BlockBuffer TestBlock(uint32_t startAddress) {
  BlockBuffer block;
  block.startAddress = startAddress;
  // The factor 7 is odd, so the values modulo 256 do not repeat within a 256-byte block and a
  // shifted or swapped byte shows up. Byte 36 is 255 and byte 37 wraps to 6.
  for (size_t i = 0; i < block.bytes.size(); ++i) block.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return block;
}

// Header, command, the address most significant byte first, the length 256.
Bytes BlockCommand(uint8_t command, uint32_t address) {
  Bytes bytes{0x57, command};
  // The cast keeps the low eight bits of each shift: command 3A at address 80000100 gives 57 3A 80
  // 00 01 00 01 00.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(address >> shift));
  bytes.insert(bytes.end(), {0x01, 0x00});
  return bytes;
}

Bytes Data(const BlockBuffer& block) { return Bytes(block.bytes.begin(), block.bytes.end()); }

const char kFailurePrompt[] =
    "Press <C> to continue.\n"
    "Press <T> to abort to the terminal.\n"
    "Press <Q> to abort this program.\n";

TEST_F(SimulatedUnitTest, CleanBlockAtEveryKindOfAddress) {
  // Zero prints as a single digit, and the two high addresses set the top bit, which would expose
  // signed handling of the address.
  for (uint32_t address : {0x10000u, 0u, 0xFF000000u, 0x80000100u}) {
    SCOPED_TRACE(address);
    Restart();
    Start({});
    const BlockBuffer block = TestBlock(address);
    EXPECT_EQ(ProgramBlock(block, dialogue), BlockOutcome::Done);
    EXPECT_EQ(VerifyBlock(block, dialogue), BlockOutcome::Done);
    // Eight hex digits for a 32-bit address and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%X", address);
    EXPECT_EQ(Console(), std::string("**-----**\nProgram block ") + hex +
                             " - success.\nVerify block       - success.\n");
    // The program command carries the block after it; the verify command is sent without data,
    // since the unit is the one to return the bytes.
    EXPECT_EQ(Hex(sim.toUnit),
              Hex(Cat({BlockCommand(0x3A, address), Data(block), BlockCommand(0x37, address)})));
    // Verification reads back what the unit stored from the program command just before, so the
    // two calls depend on their order.
    EXPECT_EQ(Hex(sim.toHost), Hex(Cat({{0x61, 0x3A, 0x61, 0x37}, Data(block)})));
    EXPECT_TRUE(sim.waiting.empty());
  }
}

// One failing command, either program or verify; the other one of the pair succeeds.
struct FailedBlockCase {
  const char* name;
  const char* programReply;  // "" for the healthy 61 3A
  const char* verifyReply;   // "" for the healthy 61 37 and the read-back
  unsigned corrupted;        // read-back bytes inverted
  // For a verify failure this holds the verify part alone, and the test puts the successful
  // program lines in front.
  const char* console;
  // Zero when the verify reply itself is wrong: the host then reads no block after the two reply
  // bytes.
  size_t readBack;  // read-back bytes the host takes
};

// clang-format off
const FailedBlockCase kFailedBlocks[] = {
    {"wrong program header", "62 3A", "", 0,
     "**-----**\nProgram block 10000 Error #07 -- 62\n\nErrors encountered during Program Block command.\n", 256},
    {"wrong program command byte", "61 3B", "", 0,
     "**-----**\nProgram block 10000 \nError #08 -- 3B\n\nErrors encountered during Program Block command.\n", 256},
    {"both program reply bytes wrong", "62 3B", "", 0,
     "**-----**\nProgram block 10000 Error #07 -- 62\n\nError #08 -- 3B\n\n"
     "Errors encountered during Program Block command.\n",
     256},
    {"wrong verify command byte", "", "61 38", 0,
     "Verify block       \nError #10 -- 38\n\nErrors encountered during Verify Block command.\n", 0},
    {"both verify reply bytes wrong", "", "00 00", 0,
     "Verify block       \nError #09 -- 0\n\nError #10 -- 0\n\nErrors encountered during Verify Block command.\n", 0},
    {"three bytes differ", "", "", 3, "Verify block       \nError(s) encountered during verification:  3 \n", 256},
    {"every byte differs", "", "", 256,
     "Verify block       \nError(s) encountered during verification:  256 \n", 256},
};
// clang-format on

// Each failure continued with C: the program command's failure is followed
// by the verify command of the same block, as the programming run does.
TEST_F(SimulatedUnitTest, FailedBlockCommandsReportAndAskTheOperator) {
  for (const FailedBlockCase& c : kFailedBlocks) {
    SCOPED_TRACE(c.name);
    Restart();
    qbxsim::UnitFaults faults;
    if (*c.programReply) faults.programReply.push_back({{false, 0}, Parse(c.programReply), false});
    if (*c.verifyReply) faults.verifyReply.push_back({{false, 0}, Parse(c.verifyReply), false});
    if (c.corrupted) faults.corruptVerify.push_back({{false, 0}, c.corrupted});
    Start(faults);
    // One key is enough, because a command that succeeds does not prompt.
    Type("c");
    const BlockBuffer block = TestBlock(0x10000);
    const std::string programPart = *c.programReply ? "" : "**-----**\nProgram block 10000 - success.\n";
    const std::string failed = std::string(c.console) + kFailurePrompt;
    // Done means that the run may go on: it is returned after a success and also when the operator
    // answers a failure with C.
    EXPECT_EQ(ProgramBlock(block, dialogue), BlockOutcome::Done);
    EXPECT_EQ(VerifyBlock(block, dialogue), BlockOutcome::Done);
    EXPECT_EQ(Console(), *c.programReply ? failed + "Verify block       - success.\n" : programPart + failed);
    // The same bytes are expected in every case: a wrong program reply does not keep the block's
    // data from being sent.
    EXPECT_EQ(Hex(sim.toUnit),
              Hex(Cat({BlockCommand(0x3A, 0x10000), Data(block), BlockCommand(0x37, 0x10000)})));
    const Bytes programReply = *c.programReply ? Parse(c.programReply) : Bytes{0x61, 0x3A};
    const Bytes verifyReply = *c.verifyReply ? Parse(c.verifyReply) : Bytes{0x61, 0x37};
    // Only the count is compared, since corrupted read-back bytes differ from the block. A wrong
    // verify reply gives 2 + 2 + 0 = 4, three differing bytes give 2 + 2 + 256 = 260.
    EXPECT_EQ(sim.toHost.size(), programReply.size() + verifyReply.size() + c.readBack);
    EXPECT_TRUE(sim.waiting.empty());
  }
}

TEST_F(SimulatedUnitTest, QuitAtTheFailurePromptTravelsUp) {
  qbxsim::UnitFaults faults;
  faults.programReply.push_back({{false, 0}, Parse("62 3A"), false});
  Start(faults);
  // The x and the 5 are ignored without output or a second prompt, and the lower-case q is taken
  // as Q.
  Type("x5q");
  EXPECT_EQ(ProgramBlock(TestBlock(0x10000), dialogue), BlockOutcome::Quit);
  EXPECT_EQ(Console(), std::string("**-----**\nProgram block 10000 Error #07 -- 62\n\n"
                                   "Errors encountered during Program Block command.\n") +
                           kFailurePrompt);
}

// T opens the hex terminal on the same link; here the port fails in it, which
// leaves it, and the prompt is shown again.
TEST_F(SimulatedUnitTest, TerminalFromTheFailurePromptAndBack) {
  qbxsim::UnitFaults faults;
  faults.verifyReply.push_back({{false, 0}, Parse("61 38"), false});
  Start(faults);
  // Polling fails only once the queue is empty, so the reply 61 38 is still delivered before the
  // terminal meets the failure.
  sim.pollFails = true;
  // The t opens the terminal and the c must remain for the prompt shown after it.
  Type("tc");
  EXPECT_EQ(VerifyBlock(TestBlock(0x10000), dialogue), BlockOutcome::Done);
  // The port name and rate in the banner are those SetUp put into terminal.
  EXPECT_EQ(Console(), std::string("Verify block       \nError #10 -- 38\n\n"
                                   "Errors encountered during Verify Block command.\n") +
                           kFailurePrompt +
                           "\n A Hex Terminal for COM2: at 19200 baud.\n"
                           " Press:  <F2>  Clear Screen.\n"
                           "         <F5>  Download File.\n"
                           "         <F10> Exit.\n\n"
                           "Error # 24  reading from serial port.\n" +
                           kFailurePrompt);
}

TEST_F(SimulatedUnitTest, MalformedLineTypedInTheTerminalTravelsUp) {
  qbxsim::UnitFaults faults;
  faults.programReply.push_back({{false, 0}, Parse("62 3A"), false});
  Start(faults);
  Type("txF1A5\r");
  // What ProgramBlock sends before its prompt; the terminal must add nothing to it.
  const Bytes sentBefore = Cat({BlockCommand(0x3A, 0x10000), Data(TestBlock(0x10000))});
  EXPECT_EQ(ProgramBlock(TestBlock(0x10000), dialogue), BlockOutcome::MalformedLine);
  // A search rather than a full comparison, as the failure report and the terminal's banner come
  // before this text.
  EXPECT_NE(Console().find("\nSend: F1A5 --> \nError on input string.\n"), std::string::npos) << Console();
  EXPECT_EQ(Hex(sim.toUnit), Hex(sentBefore)) << "nothing of the line is sent";
}

// The whole run in-process: the firmware file's blocks land in the unit's
// FLASH, and the wire carries exactly the block commands.
TEST_F(SimulatedUnitTest, ProgrammingRunFillsTheFlash) {
  Start({});
  firmware_test::FirmwareFileFixture file;
  const Bytes data = firmware_test::Pattern(300, 0x40);
  // Records of 200 and 100 bytes lie end to end, as 0x010000 + 200 is 0x0100C8, so the first
  // 256-byte block takes 56 bytes from the second record.
  ASSERT_TRUE(file.Open(firmware_test::Record("S2", 0x010000, Bytes(data.begin(), data.begin() + 200)) +
                        firmware_test::Record("S2", 0x0100C8, Bytes(data.begin() + 200, data.end())) +
                        "S804000000FB\r\n"));
  UseConsoleWriter(firmware_test::Capture);
  EXPECT_EQ(ProgrammingRun(dialogue, file.firmware), RunOutcome::Terminate);
  Bytes first(data.begin(), data.begin() + 256);
  Bytes second(data.begin() + 256, data.end());
  // The last 44 bytes are followed by 212 bytes of FF, because a block is always sent at its full
  // length.
  second.resize(256, 0xFF);
  // Each block is programmed and verified before the next one is sent.
  EXPECT_EQ(Hex(sim.toUnit), Hex(Cat({BlockCommand(0x3A, 0x010000), first, BlockCommand(0x37, 0x010000),
                                      BlockCommand(0x3A, 0x010100), second, BlockCommand(0x37, 0x010100)})));
  // Checked before the lookups below, since indexing a map with a missing key would add an empty
  // page.
  ASSERT_EQ(sim.unit.flash.pages.size(), 2u);
  EXPECT_EQ(Bytes(sim.unit.flash.pages[0x010000].begin(), sim.unit.flash.pages[0x010000].end()), first);
  EXPECT_EQ(Bytes(sim.unit.flash.pages[0x010100].begin(), sim.unit.flash.pages[0x010100].end()), second);
  // The S8 line stands between the blocks: the first is sent once it is full, the partly filled
  // second only after the end record is read.
  EXPECT_EQ(Console(),
            "**-----**\nProgram block 10000 - success.\nVerify block       - success.\n"
            "S8 record detected.  Download complete.\n"
            "**-----**\nProgram block 10100 - success.\nVerify block       - success.\n");
}

}  // namespace

}  // namespace qbxflash
