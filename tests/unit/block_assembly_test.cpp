/*
 * Runs AssembleBlocks over small S-record files and checks which 256-byte blocks it hands out, in
 * what order, and how the run ends. The reader draws records from the opened file, and the
 * assembler passes each block to a program callback and then to a verify callback. Both print a
 * bracketed line into the same captured console as the reader's messages, so one text shows the
 * order of everything. One pair of callbacks records the blocks, and another stops the run at a
 * chosen command.
 */
#include "formats/block_assembly.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/hex_text.h"
#include "console/console_output.h"
#include "dialogue/programming_run.h"
#include "tests/unit/firmware_test_support.h"

namespace qbxflash {

namespace {

using firmware_test::Captured;
using firmware_test::FirmwareFileFixture;
using firmware_test::Pattern;
using firmware_test::Record;

// A copy of a block taken during the callback, so it can be compared after the run whatever
// becomes of the buffer. The equality is needed to compare whole lists of blocks.
struct SentBlock {
  uint32_t startAddress;
  std::vector<int> bytes;
  bool operator==(const SentBlock& other) const {
    return startAddress == other.startAddress && bytes == other.bytes;
  }
};

// Global because the recording callbacks ignore their context pointer. Run empties both lists, so
// they hold the blocks of the latest run only.
std::vector<SentBlock> programmed;
std::vector<SentBlock> verified;

SentBlock Copy(const BlockBuffer& block) {
  return {block.startAddress, std::vector<int>(block.bytes.begin(), block.bytes.end())};
}
// The console shows where each block went out, between the reader's lines.
bool RecordProgram(void*, const BlockBuffer& block) {
  programmed.push_back(Copy(block));
  PrintLine("[program " + FormatHex(block.startAddress) + "]");
  // True tells the assembler to go on; the stopping callbacks below return false.
  return true;
}
bool RecordVerify(void*, const BlockBuffer& block) {
  verified.push_back(Copy(block));
  PrintLine("[verify " + FormatHex(block.startAddress) + "]");
  return true;
}

// A block as it must go out: the data from entry 0, then 0xFF.
SentBlock Block(uint32_t startAddress, const std::vector<uint8_t>& data) {
  // Expects at most kBlockSize bytes of data, since each is written into the filled block by
  // index.
  SentBlock block{startAddress, std::vector<int>(kBlockSize, 0xFF)};
  for (size_t i = 0; i < data.size(); ++i) block.bytes[i] = data[i];
  return block;
}

// from + count must not pass the end of data: the iterators are not checked.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, size_t from, size_t count) {
  return std::vector<uint8_t>(data.begin() + from, data.begin() + from + count);
}

// The end record that goes with 24-bit addresses. Its checksum is the complement of the sum of its
// bytes: 04 + 00 + 00 + 00 = 04, which gives FB.
const std::string kS8 = "S804000000FB\r\n";

class BlockAssemblyTest : public ::testing::Test, public FirmwareFileFixture {
 protected:
  // Open fills the fixture's firmware, from which the reader is then made, so the order of these
  // steps matters. Comparing the two lists whole checks order, addresses and contents in each test
  // that uses Run.
  AssemblyEnd Run(const std::string& file) {
    programmed.clear();
    verified.clear();
    EXPECT_TRUE(Open(file));
    GridReader reader = FirmwareGridReader(firmware);
    AssemblyEnd outcome = AssembleBlocks(reader, {nullptr, RecordProgram, RecordVerify});
    EXPECT_EQ(programmed, verified) << "every block programmed is verified, unchanged";
    return outcome;
  }
};

TEST_F(BlockAssemblyTest, WorkedExample) {
  const auto first = Pattern(32, 0x10);
  const auto second = Pattern(16, 0x80);
  EXPECT_EQ(Run(Record("S2", 0x010000, first) + Record("S2", 0x010100, second) + kS8),
            AssemblyEnd::LastRecord);
  EXPECT_EQ(programmed, (std::vector<SentBlock>{Block(0x010000, first), Block(0x010100, second)}));
  // The first block goes out when the second record's address shows a gap. The second is still
  // being filled when the end record is read, so the S8 line is printed before it is sent.
  EXPECT_EQ(Captured(),
            "[program 10000]\n[verify 10000]\n"
            "S8 record detected.  Download complete.\n"
            "[program 10100]\n[verify 10100]\n");
}

// After 32 bytes from 0x010000 the stretch could only go on at 0x010020, so 0x010040 starts a new
// one, and its low byte is not 00. The block in hand is sent before that is found, and the S8
// record is never reached.
TEST_F(BlockAssemblyTest, BreakToMisalignedAddressAfterTheBlockInHandIsSent) {
  const auto first = Pattern(32, 0x10);
  EXPECT_EQ(Run(Record("S2", 0x010000, first) + Record("S2", 0x010040, Pattern(16, 0x80)) + kS8),
            AssemblyEnd::Misaligned);
  EXPECT_EQ(programmed, (std::vector<SentBlock>{Block(0x010000, first)}));
  EXPECT_EQ(Captured(),
            "[program 10000]\n[verify 10000]\n"
            "Starting address is not an even block.\n");
}

// A block command that ends the run (Q at its failure prompt, a malformed
// line typed in the terminal) stops the assembly at once: the block is not
// verified after a program command that ended it, and nothing more is read.
// The run's ending follows from the command's outcome.
struct StopCase {
  // atVerify picks which of the two commands on the second block stops; outcome is what that
  // command reports, and run is the ending that must follow from it.
  const char* name;
  bool atVerify;
  BlockOutcome outcome;
  RunOutcome run;
};

// Passed to the callbacks as their context. They can only return true or false, so stop keeps the
// reason of the latest command for RunOutcomeOf. count includes the command that stopped.
struct StopCommands {
  const StopCase& stopCase;
  int count = 0;
  BlockOutcome stop = BlockOutcome::Done;
};

bool StopCommand(void* context, const BlockBuffer& block, bool isVerify) {
  StopCommands& commands = *static_cast<StopCommands*>(context);
  PrintLine(std::string(isVerify ? "[verify " : "[program ") + FormatHex(block.startAddress) + "]");
  ++commands.count;
  // Only one command meets both conditions: the chosen kind, on the block at 0x010100. The first
  // block always passes.
  const bool stops = block.startAddress == 0x010100 && isVerify == commands.stopCase.atVerify;
  commands.stop = stops ? commands.stopCase.outcome : BlockOutcome::Done;
  return commands.stop == BlockOutcome::Done;
}
// The assembler takes two separate functions, so these only add which of the two was called.
bool StopProgram(void* context, const BlockBuffer& block) { return StopCommand(context, block, false); }
bool StopVerify(void* context, const BlockBuffer& block) { return StopCommand(context, block, true); }

TEST_F(BlockAssemblyTest, BlockCommandThatEndsTheRunStopsIt) {
  const StopCase cases[] = {
      {"Q after Program Block", false, BlockOutcome::Quit, RunOutcome::Abort},
      {"Q after Verify Block", true, BlockOutcome::Quit, RunOutcome::Abort},
      {"malformed typed line", false, BlockOutcome::MalformedLine, RunOutcome::ClosePortAndTerminate},
  };
  // 600 bytes in three records of 200 with no gap: 0x010000 + 200 = 0x0100C8, and + 400 =
  // 0x010190. They would fill blocks at 0x010000 and 0x010100 and begin a third at 0x010200, so a
  // run that failed to stop would show more commands.
  const auto data = Pattern(600, 1);
  const std::string file = Record("S2", 0x010000, Slice(data, 0, 200)) +
                           Record("S2", 0x0100C8, Slice(data, 200, 200)) +
                           Record("S2", 0x010190, Slice(data, 400, 200)) + kS8;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured text builds up from case to case unless it is emptied.
    Captured().clear();
    ASSERT_TRUE(Open(file));
    // The second block's command ends the run.
    StopCommands commands{c};
    GridReader reader = FirmwareGridReader(firmware);
    const AssemblyEnd end = AssembleBlocks(reader, {&commands, StopProgram, StopVerify});
    EXPECT_EQ(RunOutcomeOf(end, commands.stop), c.run);
    // Program and verify of the first block, then program of the second, make 3; stopping at its
    // verify makes 4.
    EXPECT_EQ(commands.count, c.atVerify ? 4 : 3);
    EXPECT_EQ(Captured(), std::string("[program 10000]\n[verify 10000]\n[program 10100]\n") +
                              (c.atVerify ? "[verify 10100]\n" : ""));
  }
}

TEST_F(BlockAssemblyTest, MisalignedFirstRecordSendsNothing) {
  EXPECT_EQ(Run(Record("S2", 0x010010, Pattern(32, 0)) + kS8), AssemblyEnd::Misaligned);
  EXPECT_TRUE(programmed.empty());
  // With nothing sent yet, the reader's refusal has a second line with the address, which the
  // later misaligned stretches do not print.
  EXPECT_EQ(Captured(), "Starting address is not an even block.\nAddress:  10010\n");
}

// The two records fill 0x0200 to 0x02FF exactly, so that block has gone out before the jump to
// 0x0401. The break finds nothing in hand and must not send an empty or repeated block.
TEST_F(BlockAssemblyTest, MisalignedLateStretchAfterBoundarySendsNoExtraBlock) {
  const auto data = Pattern(256, 3);
  EXPECT_EQ(Run(Record("S1", 0x0200, Slice(data, 0, 128)) + Record("S1", 0x0280, Slice(data, 128, 128)) +
                Record("S1", 0x0401, {1}) + kS8),
            AssemblyEnd::Misaligned);
  EXPECT_EQ(programmed, (std::vector<SentBlock>{Block(0x0200, data)}));
  EXPECT_EQ(Captured(), "[program 200]\n[verify 200]\nStarting address is not an even block.\n");
}

// How the stretches of a file become blocks.
struct LayoutCase {
  const char* name;
  std::string file;
  std::vector<SentBlock> blocks;
  std::string console;  // the reader's lines only
};

// clang-format off
std::vector<LayoutCase> LayoutCases() {
  const auto a = Pattern(300, 0x21);
  const auto b = Pattern(300, 0x97);
  std::string twentyByteRecords;
  // 14 records of 20 bytes make 280, or 256 + 24. The thirteenth covers bytes 240 to 259, so it is
  // split between the two blocks.
  for (uint32_t r = 0; r < 14; ++r) twentyByteRecords += Record("S2", 0x010000 + 20 * r, Slice(a, 20 * r, 20));
  std::string topOfSpace;
  // Eight records of 32 bytes end exactly at 0xFFFFFFFF, so the next address wraps to 0.
  for (uint32_t r = 0; r < 8; ++r) topOfSpace += Record("S3", 0xFFFFFF00u + 32 * r, Slice(a, 32 * r, 32));
  const char* s8Line = "S8 record detected.  Download complete.\n";
  // Some rows turn on exact numbers. The G in "G2" counts as 0, so the byte becomes 0x02 and is
  // programmed after the complaint. Records with a count of 3 or 2 have no room for data, so the
  // stretch goes on at 0x0104 as if they were not there. In the last row 250 bytes reach
  // 0xFFFFFFF9; of the next ten, six fill the top block and four land at 0.
  return {
      {"continuing record fills the same block",
       Record("S2", 0x010000, Slice(a, 0, 32)) + Record("S2", 0x010020, Slice(a, 32, 16)) + kS8,
       {Block(0x010000, Slice(a, 0, 48))}, s8Line},
      {"exactly 256 bytes send one block and nothing at the end",
       Record("S1", 0x0100, Slice(a, 0, 128)) + Record("S1", 0x0180, Slice(a, 128, 128)) + kS8,
       {Block(0x0100, Slice(a, 0, 256))}, s8Line},
      {"255 bytes leave entry 255 to 0xFF",
       Record("S1", 0x0100, Slice(a, 0, 200)) + Record("S1", 0x01C8, Slice(a, 200, 55)) + kS8,
       {Block(0x0100, Slice(a, 0, 255))}, s8Line},
      {"one byte", Record("S1", 0x0100, {0x42}) + kS8, {Block(0x0100, {0x42})}, s8Line},
      {"257 bytes run into a second block",
       Record("S3", 0x00123400, Slice(a, 0, 250)) + Record("S3", 0x001234FA, Slice(a, 250, 7)) + kS8,
       {Block(0x00123400, Slice(a, 0, 256)), Block(0x00123500, Slice(a, 256, 1))}, s8Line},
      {"records of 20 bytes cross the block boundary", twentyByteRecords + kS8,
       {Block(0x010000, Slice(a, 0, 256)), Block(0x010100, Slice(a, 256, 24))}, s8Line},
      {"break after a stretch ending on a boundary sends no block at the break",
       Record("S1", 0x0100, Slice(a, 0, 128)) + Record("S1", 0x0180, Slice(a, 128, 128)) +
           Record("S1", 0x0400, Slice(b, 0, 8)) + kS8,
       {Block(0x0100, Slice(a, 0, 256)), Block(0x0400, Slice(b, 0, 8))}, s8Line},
      {"a record below the stretch is a break and is sent again",
       Record("S1", 0x0100, Slice(a, 0, 16)) + Record("S1", 0x0110, Slice(a, 16, 16)) +
           Record("S1", 0x0100, Slice(b, 0, 4)) + kS8,
       {Block(0x0100, Slice(a, 0, 32)), Block(0x0100, Slice(b, 0, 4))}, s8Line},
      {"no end record: the last block goes out at the end of the file",
       Record("S1", 0x0100, Slice(a, 0, 10)), {Block(0x0100, Slice(a, 0, 10))}, ""},
      {"Ctrl-Z after the last record", Record("S1", 0x0100, Slice(a, 0, 10)) + "\x1A",
       {Block(0x0100, Slice(a, 0, 10))}, ""},
      {"last line without its line end", [&] {
         std::string line = Record("S1", 0x0100, Slice(a, 0, 10));
         // Drops both characters of the line end, so the file stops right after the checksum.
         return line.substr(0, line.size() - 2);
       }(),
       {Block(0x0100, Slice(a, 0, 10))}, ""},
      {"last line with half its line end", [&] {
         std::string line = Record("S1", 0x0100, Slice(a, 0, 10));
         // Drops only the last character, so one half of the line end is left.
         return line.substr(0, line.size() - 1);
       }(),
       {Block(0x0100, Slice(a, 0, 10))}, ""},
      {"S0 first: nothing is programmed", "S0030000FC\r\n" + Record("S1", 0x0100, Slice(a, 0, 10)),
       {}, "Unexpected record found.  -- S0\n"},
      {"S5 between data records ends the run there",
       Record("S1", 0x0100, Slice(a, 0, 10)) + "S5030001FB\r\n" + Record("S1", 0x010A, Slice(a, 10, 10)),
       {Block(0x0100, Slice(a, 0, 10))}, "S5 record detected.\n"},
      {"records without data bytes place nothing",
       Record("S1", 0x0100, Slice(a, 0, 4)) + "S1030104F7\r\n" + "S1020104F8\r\n" +
           Record("S1", 0x0104, Slice(a, 4, 4)) + kS8,
       {Block(0x0100, Slice(a, 0, 8))}, s8Line},
      {"a bad digit is programmed as converted",
       "S1050100A1G2C5\r\n" + kS8, {Block(0x0100, {0xA1, 0x02})},
       std::string("Nib1 not valid:  G\n") + s8Line},
      {"the top of the address space, then a record at 0 is a new stretch",
       topOfSpace + Record("S3", 0, Slice(b, 0, 16)) + kS8,
       {Block(0xFFFFFF00u, Slice(a, 0, 256)), Block(0, Slice(b, 0, 16))}, s8Line},
      {"data running past 0xFFFFFFFF go on at 0",
       Record("S3", 0xFFFFFF00u, Slice(a, 0, 250)) + Record("S3", 0xFFFFFFFAu, Slice(a, 250, 10)) + kS8,
       {Block(0xFFFFFF00u, Slice(a, 0, 256)), Block(0, Slice(a, 256, 4))}, s8Line},
  };
}
// clang-format on

TEST_F(BlockAssemblyTest, StretchesBecomeAlignedBlocks) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    Captured().clear();
    // Every row ends this way, also those with no end record, with Ctrl-Z, or with an S0 or S5
    // record: only misalignment or a stopped command ends a run differently.
    EXPECT_EQ(Run(c.file), AssemblyEnd::LastRecord);
    // Asserted, because the loop below indexes both lists with the same number.
    ASSERT_EQ(programmed.size(), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(programmed[i].startAddress, c.blocks[i].startAddress) << "block " << i;
      EXPECT_EQ(programmed[i].bytes, c.blocks[i].bytes) << "block " << i;
    }
    std::string readerLines;
    // Takes the captured text line by line and drops the callbacks' lines, known by their bracket,
    // so the rows need to list only what the reader says. The walk relies on each line ending in a
    // line feed.
    for (size_t from = 0; from < Captured().size();) {
      size_t end = Captured().find('\n', from) + 1;
      std::string line = Captured().substr(from, end - from);
      if (line[0] != '[') readerLines += line;
      from = end;
    }
    EXPECT_EQ(readerLines, c.console);
  }
}

}  // namespace

}  // namespace qbxflash
