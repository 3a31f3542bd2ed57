// The programming run end to end: S-record files made by an independent
// tool (srec_cat) and by hand, programmed into qbxsim and read back from its
// FLASH; the console transcript and the bytes on the wire checked exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "formats/record_encoder.h"

namespace {

using e2e::Bytes;
using e2e::kHandshake;
using e2e::ProgramCommand;
using e2e::VerifyCommand;

const char kFirmware[] = "MAIN305.S19";
const char kFlashOut[] = "flash.s37";

// What the console shows from the unit switched on up to the first record.
const char kPrepared[] =
    "Flushing serial buffers, please wait.\n"
    "Resetting the QBX-305.\n";
const char kTerminated[] =
    "Closing the Input file.\n"
    "Closing the serial port.\n"
    "Program terminated.\n";
using e2e::kFailurePrompt;

std::string HexAddress(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// One S-record line with CR LF; the checksum is right, though nobody checks it.
std::string Record(const std::string& type, uint32_t address, const Bytes& data) {
  return qbxflash::RecordLine(type[1], address, data);
}

Bytes RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

Bytes Slice(const Bytes& data, size_t from, size_t count) {
  return Bytes(data.begin() + from, data.begin() + from + count);
}

// A stretch of the image: data from a start address.
struct Stretch {
  uint32_t address;
  Bytes data;
};

// What the FLASH must hold after the run: every block that a stretch
// touches, with 0xFF where no data went.
std::map<uint32_t, Bytes> ExpectedBlocks(const std::vector<Stretch>& stretches) {
  std::map<uint32_t, Bytes> blocks;
  for (const Stretch& s : stretches) {
    for (size_t i = 0; i < s.data.size(); ++i) {
      uint32_t address = s.address + static_cast<uint32_t>(i);
      Bytes& block = blocks.try_emplace(address & ~0xFFu, Bytes(256, 0xFF)).first->second;
      block[address & 0xFF] = s.data[i];
    }
  }
  return blocks;
}

int HexValue(const std::string& text, size_t at, size_t digits) {
  return static_cast<int>(std::stoul(text.substr(at, digits), nullptr, 16));
}

// qbxsim's FLASH dump (S3 records) as 256-byte blocks.
std::map<uint32_t, Bytes> FlashBlocks(const std::string& dump) {
  std::map<uint32_t, Bytes> blocks;
  size_t from = 0;
  while (from < dump.size()) {
    size_t end = dump.find('\n', from);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(from, end - from);
    from = end + 1;
    if (line.rfind("S3", 0) != 0) continue;
    int count = HexValue(line, 2, 2);
    uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(4, 8), nullptr, 16));
    for (int i = 0; i < count - 5; ++i) {
      uint32_t at = address + i;
      Bytes& block = blocks.try_emplace(at & ~0xFFu, Bytes(256, 0xFF)).first->second;
      block[at & 0xFF] = static_cast<uint8_t>(HexValue(line, 12 + 2 * i, 2));
    }
  }
  return blocks;
}

// The console lines of one block that programs and verifies cleanly.
std::string CleanBlock(uint32_t address) {
  return "**-----**\nProgram block " + HexAddress(address) + " - success.\n" +
         "Verify block       - success.\n";
}

// One qbxflash run against its own qbxsim, in its own directory.
struct Session {
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;

  // qbxflash on COM2, through the start-up up to the unit switched on, then
  // C: the unit is prepared and the run begins.
  testing::AssertionResult Start(const std::string& firmware, std::vector<std::string> simArgs = {}) {
    dir.Write(kFirmware, firmware);
    simArgs.push_back("--flash-out");
    simArgs.push_back(dir.File(kFlashOut));
    testing::AssertionResult started = sim.Start(dir, simArgs);
    if (!started) return started;
    started = qbx.Start(dir, {"--com", "2=" + sim.device});
    if (!started) return started;
    started = e2e::GoToUnitOn(qbx);
    if (!started) return started;
    qbx.Send("c");
    return qbx.WaitFor(kPrepared);
  }

  // The rest of the transcript once the program has ended with status.
  std::string Finish(int status = 0) {
    EXPECT_EQ(status, qbx.WaitExit());
    EXPECT_TRUE(qbx.TerminalRestored());
    EXPECT_EQ(0, sim.WaitExit());
    return qbx.Rest();
  }

  std::map<uint32_t, Bytes> Flash() const { return FlashBlocks(dir.Read(kFlashOut)); }

  // Everything qbxflash sent after the handshake.
  Bytes SentAfterHandshake() const {
    Bytes sent = sim.ReadWire().toUnit;
    size_t handshake = std::min(sent.size(), kHandshake.size());
    EXPECT_EQ(e2e::Hex(kHandshake), e2e::Hex(Slice(sent, 0, handshake)));
    return Bytes(sent.begin() + handshake, sent.end());
  }
};

// Wire bytes of blocks that program and verify cleanly, in order.
Bytes CleanWire(const std::map<uint32_t, Bytes>& blocks) {
  Bytes wire;
  for (const auto& [address, block] : blocks) {
    Bytes program = ProgramCommand(address, block);
    Bytes verify = VerifyCommand(address);
    wire.insert(wire.end(), program.begin(), program.end());
    wire.insert(wire.end(), verify.begin(), verify.end());
  }
  return wire;
}

const char kS8Line[] = "S8 record detected.  Download complete.\n";

// Two S2 records in two blocks, then an S8 record.
TEST(ProgrammingRunTest, WorkedExample) {
  const Bytes first = RandomBytes(32, 1);
  const Bytes second = RandomBytes(16, 2);
  Session run;
  ASSERT_TRUE(
      run.Start(Record("S2", 0x010000, first) + Record("S2", 0x010100, second) + Record("S8", 0x010000, {})));
  EXPECT_EQ(CleanBlock(0x010000) + kS8Line + CleanBlock(0x010100) + kTerminated, run.Finish());
  const auto blocks = ExpectedBlocks({{0x010000, first}, {0x010100, second}});
  EXPECT_EQ(blocks, run.Flash());
  EXPECT_EQ(e2e::Hex(CleanWire(blocks)), e2e::Hex(run.SentAfterHandshake()));
}

const char kAborted[] = "Program aborted.\n";

// Stretches of 255, 256 and 257 bytes from a block boundary, in records of
// 20 bytes that cross the block boundaries.
TEST(ProgrammingRunTest, BlockEdgesAndRecordsCrossingBlocks) {
  const Bytes data = RandomBytes(800, 3);
  const std::vector<Stretch> stretches{{0x010000, Slice(data, 0, 255)},
                                       {0x010200, Slice(data, 255, 256)},
                                       {0x010400, Slice(data, 511, 257)}};
  std::string file;
  for (const Stretch& s : stretches) {
    for (size_t at = 0; at < s.data.size(); at += 20) {
      const size_t count = std::min<size_t>(20, s.data.size() - at);
      file += Record("S2", s.address + static_cast<uint32_t>(at), Slice(s.data, at, count));
    }
  }
  Session run;
  ASSERT_TRUE(run.Start(file + Record("S8", 0x010000, {})));
  EXPECT_EQ(CleanBlock(0x010000) + CleanBlock(0x010200) + CleanBlock(0x010400) + kS8Line +
                CleanBlock(0x010500) + kTerminated,
            run.Finish());
  const auto blocks = ExpectedBlocks(stretches);
  EXPECT_EQ(blocks, run.Flash());
  EXPECT_EQ(e2e::Hex(CleanWire(blocks)), e2e::Hex(run.SentAfterHandshake()));
}

// No end record; the last line without its line end, or half of it; a
// Ctrl-Z after the last line: the last block goes out all the same.
TEST(ProgrammingRunTest, FileEndsAfterTheLastRecord) {
  const Bytes data = RandomBytes(40, 4);
  const std::string first = Record("S1", 0x0100, Slice(data, 0, 20));
  const std::string last = Record("S1", 0x0114, Slice(data, 20, 20));
  const std::string endings[] = {last, last.substr(0, last.size() - 2), last.substr(0, last.size() - 1),
                                 last + "\x1A"};
  for (const std::string& ending : endings) {
    SCOPED_TRACE(ending.size());
    Session run;
    ASSERT_TRUE(run.Start(first + ending));
    EXPECT_EQ(CleanBlock(0x0100) + kTerminated, run.Finish());
    EXPECT_EQ(ExpectedBlocks({{0x0100, data}}), run.Flash());
  }
}

// The file stops inside a record: fatal, and the block in hand is not sent.
TEST(ProgrammingRunTest, FileEndingInsideARecordIsFatal) {
  const Bytes data = RandomBytes(300, 5);
  const std::string whole = Record("S1", 0x0100, Slice(data, 0, 100)) +
                            Record("S1", 0x0164, Slice(data, 100, 100));
  const size_t secondLine = whole.find("S1", 1);
  const std::pair<const char*, std::string> cuts[] = {
      {"inside the data", whole.substr(0, secondLine + 8 + 2 * 40)},
      {"after the header", whole.substr(0, secondLine + 8)},
      {"inside the checksum", whole.substr(0, whole.size() - 3)},
      {"inside a type", whole + "S"},
      {"empty file", ""},
  };
  for (const auto& [name, file] : cuts) {
    SCOPED_TRACE(name);
    Session run;
    ASSERT_TRUE(run.Start(file));
    ASSERT_TRUE(run.qbx.WaitFor("Input past end of file\nHit any key to return to system\n"));
    run.qbx.Send("x");
    EXPECT_EQ("", run.Finish(1));
    EXPECT_EQ("", e2e::Hex(run.SentAfterHandshake()));
  }
}

// A full block sent before the cut goes out; the one in hand does not.
TEST(ProgrammingRunTest, FileEndingInsideARecordKeepsBlocksAlreadySent) {
  const Bytes data = RandomBytes(300, 6);
  std::string file;
  for (uint32_t at = 0; at < 300; at += 30) file += Record("S2", 0x020000 + at, Slice(data, at, 30));
  Session run;
  ASSERT_TRUE(run.Start(file.substr(0, file.size() - 10)));
  ASSERT_TRUE(
      run.qbx.WaitFor(CleanBlock(0x020000) + "Input past end of file\nHit any key to return to system\n"));
  run.qbx.Send("x");
  EXPECT_EQ("", run.Finish(1));
  EXPECT_EQ(ExpectedBlocks({{0x020000, Slice(data, 0, 256)}}), run.Flash());
}

TEST(ProgrammingRunTest, HeaderRecordFirstProgramsNothing) {
  Session run;
  ASSERT_TRUE(run.Start("S00600004844521B\r\n" + Record("S1", 0x0100, RandomBytes(16, 7))));
  EXPECT_EQ(std::string("Unexpected record found.  -- S0\n") + kTerminated, run.Finish());
  EXPECT_EQ("", e2e::Hex(run.SentAfterHandshake()));
}

// A file's bytes that a terminal would take as commands (ESC c resets it,
// OSC 0 sets its title) are shown escaped; the rest of the line as before.
TEST(ProgrammingRunTest, ControlBytesOfTheFileAreShownEscaped) {
  Session run;
  ASSERT_TRUE(
      run.Start("\x1b"
                "c\x1b]0;owned\x07\r\n" +
                Record("S1", 0x0100, RandomBytes(16, 7))));
  EXPECT_EQ(std::string("Nib1 not valid:  \\x1B\nNib0 not valid:  ]\nUnexpected record found.  -- \\x1Bc\n") +
                kTerminated,
            run.Finish());
  EXPECT_EQ(std::string::npos, run.qbx.Transcript().find_first_of("\x1b\x07"));
  EXPECT_EQ("", e2e::Hex(run.SentAfterHandshake()));
}

TEST(ProgrammingRunTest, MisalignedFirstStretchAbortsBeforeAnyBlock) {
  Session run;
  ASSERT_TRUE(run.Start(Record("S2", 0x010010, RandomBytes(32, 8)) + Record("S8", 0, {})));
  EXPECT_EQ(std::string("Starting address is not an even block.\nAddress:  10010\n") + kAborted,
            run.Finish());
  EXPECT_EQ("", e2e::Hex(run.SentAfterHandshake()));
}

TEST(ProgrammingRunTest, MisalignedLaterStretchAbortsAfterTheBlockInHand) {
  const Bytes first = RandomBytes(32, 9);
  Session run;
  ASSERT_TRUE(run.Start(Record("S2", 0x010000, first) + Record("S2", 0x010040, RandomBytes(16, 10)) +
                        Record("S8", 0, {})));
  EXPECT_EQ(CleanBlock(0x010000) + "Starting address is not an even block.\n" + kAborted, run.Finish());
  const auto blocks = ExpectedBlocks({{0x010000, first}});
  EXPECT_EQ(blocks, run.Flash());
  EXPECT_EQ(e2e::Hex(CleanWire(blocks)), e2e::Hex(run.SentAfterHandshake()));
}

// A failed Program Block continued with C: its Verify Block follows, then
// the rest of the run; nothing is sent again.
TEST(ProgrammingRunTest, FailedProgramBlockContinued) {
  const std::pair<const char*, const char*> replies[] = {
      {"0=62 3A", "Program block 10000 Error #07 -- 62\n\n"},
      {"0=61 3B", "Program block 10000 \nError #08 -- 3B\n\n"},
      {"0=62 3B", "Program block 10000 Error #07 -- 62\n\nError #08 -- 3B\n\n"},
  };
  const Bytes data = RandomBytes(300, 11);
  for (const auto& [reply, lines] : replies) {
    SCOPED_TRACE(reply);
    Session run;
    ASSERT_TRUE(run.Start(Record("S2", 0x010000, Slice(data, 0, 150)) +
                              Record("S2", 0x010096, Slice(data, 150, 150)) + Record("S8", 0, {}),
                          {"--program-reply", reply}));
    const std::string failure = std::string("**-----**\n") + lines +
                                "Errors encountered during Program Block command.\n" + kFailurePrompt;
    ASSERT_TRUE(run.qbx.WaitFor(failure));
    run.qbx.Send("c");
    EXPECT_EQ(std::string("Verify block       - success.\n") + kS8Line + CleanBlock(0x010100) + kTerminated,
              run.Finish());
    const auto blocks = ExpectedBlocks({{0x010000, data}});
    EXPECT_EQ(blocks, run.Flash());
    EXPECT_EQ(e2e::Hex(CleanWire(blocks)), e2e::Hex(run.SentAfterHandshake()));
  }
}

// A failed Verify Block: T opens the terminal, F10 brings the prompt back,
// other keys change nothing, C goes on with the next block.
TEST(ProgrammingRunTest, FailedVerifyToTheTerminalAndBack) {
  const Bytes data = RandomBytes(512, 12);
  Session run;
  ASSERT_TRUE(run.Start(Record("S3", 0x80000000u, Slice(data, 0, 250)) +
                            Record("S3", 0x800000FAu, Slice(data, 250, 250)) +
                            Record("S3", 0x800001F4u, Slice(data, 500, 12)),
                        {"--verify-reply", "0=61 38"}));
  const std::string failure = std::string("**-----**\nProgram block 80000000 - success.\n") +
                              "Verify block       \nError #10 -- 38\n\n"
                              "Errors encountered during Verify Block command.\n" +
                              kFailurePrompt;
  ASSERT_TRUE(run.qbx.WaitFor(failure));
  run.qbx.Send("t");
  const std::string header =
      "\n A Hex Terminal for COM2: at 19200 baud.\n Press:  <F2>  Clear Screen.\n"
      "         <F5>  Download File.\n         <F10> Exit.\n\n";
  ASSERT_TRUE(run.qbx.WaitFor(header));
  run.qbx.Send(e2e::kF10);
  ASSERT_TRUE(run.qbx.WaitFor(kFailurePrompt));
  run.qbx.Send("x" + e2e::kF5 + "T");
  ASSERT_TRUE(run.qbx.WaitFor(header));
  run.qbx.Send(e2e::kF10);
  ASSERT_TRUE(run.qbx.WaitFor(kFailurePrompt));
  run.qbx.Send("C");
  EXPECT_EQ(CleanBlock(0x80000100u) + kTerminated, run.Finish());
  const std::string transcript = run.qbx.Transcript();
  EXPECT_EQ(failure + header + kFailurePrompt + header + kFailurePrompt + CleanBlock(0x80000100u) +
                kTerminated,
            transcript.substr(transcript.find(kPrepared) + std::string(kPrepared).size()));
  const auto blocks = ExpectedBlocks({{0x80000000u, data}});
  EXPECT_EQ(blocks, run.Flash());
  EXPECT_EQ(e2e::Hex(CleanWire(blocks)), e2e::Hex(run.SentAfterHandshake()));
}

TEST(ProgrammingRunTest, VerifyMismatchQuit) {
  Session run;
  ASSERT_TRUE(run.Start(Record("S1", 0x0000, RandomBytes(200, 13)) + Record("S9", 0, {}),
                        {"--corrupt-verify", "0=3"}));
  EXPECT_TRUE(
      run.qbx.WaitFor("S9 record detected.\n**-----**\nProgram block 0 - success.\n"
                      "Verify block       \nError(s) encountered during verification:  3 \n" +
                      std::string(kFailurePrompt)));
  run.qbx.Send("q");
  EXPECT_EQ(kAborted, run.Finish());
}

// An image made by srec_cat from binaries: an S19, S28 or S37 file with
// CR LF line ends, one stretch per binary, an end record of its kind.
struct GeneratedImage {
  const char* name;
  int addressLength;
  int recordSize;
  std::vector<std::pair<uint32_t, size_t>> stretches;  // start address, size
  std::string endLine;
};

testing::AssertionResult MakeImage(const e2e::TempDir& dir, const GeneratedImage& image,
                                   std::vector<Stretch>* stretches) {
  std::string command = "cd '" + dir.path + "' && srec_cat";
  unsigned seed = 100;
  for (const auto& [address, size] : image.stretches) {
    std::string binary = "part" + std::to_string(seed) + ".bin";
    Bytes data = RandomBytes(size, seed++);
    dir.Write(binary, std::string(data.begin(), data.end()));
    stretches->push_back({address, data});
    command += " " + binary + " -binary -offset 0x" + HexAddress(address);
  }
  command += std::string(" -o ") + kFirmware +
             " -Motorola -address-length=" + std::to_string(image.addressLength) +
             " -Output_Block_Size=" + std::to_string(image.recordSize) +
             " -CRLF -disable=header -disable=data-count -execution-start-address=0";
  if (std::system(command.c_str()) != 0) {
    return testing::AssertionFailure() << "srec_cat failed (Debian package srecord): " << command;
  }
  return testing::AssertionSuccess();
}

struct GeneratedImageTest : testing::TestWithParam<GeneratedImage> {};

TEST_P(GeneratedImageTest, FlashHoldsTheImageBlockByBlock) {
  const GeneratedImage& image = GetParam();
  Session run;
  std::vector<Stretch> stretches;
  ASSERT_TRUE(MakeImage(run.dir, image, &stretches));
  ASSERT_TRUE(run.Start(run.dir.Read(kFirmware)));
  const auto blocks = ExpectedBlocks(stretches);
  std::string expected;
  for (const auto& block : blocks) expected += CleanBlock(block.first);
  // The end record is read before the last block goes out, unless that
  // block was full and sent at its 256th byte.
  const Stretch& last = stretches.back();
  size_t insertAt = ((last.address + last.data.size()) & 0xFF) == 0
                        ? expected.size()
                        : expected.size() - CleanBlock(blocks.rbegin()->first).size();
  expected.insert(insertAt, image.endLine);
  EXPECT_EQ(expected + kTerminated, run.Finish());
  EXPECT_EQ(blocks, run.Flash());
  EXPECT_EQ(e2e::Hex(CleanWire(blocks)), e2e::Hex(run.SentAfterHandshake()));
}

INSTANTIATE_TEST_SUITE_P(
    SrecCat, GeneratedImageTest,
    testing::Values(
        GeneratedImage{"S19", 2, 20, {{0x0000, 1000}, {0x0800, 256}, {0x1000, 37}}, "S9 record detected.\n"},
        GeneratedImage{"S28", 3, 32, {{0x010000, 700}, {0x0A0000, 513}, {0x0A0300, 1}}, kS8Line},
        GeneratedImage{"S37", 4, 250, {{0x80000000u, 300}, {0xFFFFFE00u, 512}}, "S7 record detected.\n"},
        GeneratedImage{"S37small", 4, 16, {{0x00000000, 100}, {0x12345600, 4096}}, "S7 record detected.\n"}),
    [](const testing::TestParamInfo<GeneratedImage>& caseInfo) { return std::string(caseInfo.param.name); });

// A 1 MiB image in S3 records: every block programs and verifies.
TEST(ProgrammingRunTest, OneMebibyteImage) {
  Session run;
  std::vector<Stretch> stretches;
  ASSERT_TRUE(MakeImage(run.dir, {"1MiB", 4, 32, {{0x00400000, 1 << 20}}, ""}, &stretches));
  ASSERT_TRUE(run.Start(run.dir.Read(kFirmware)));
  const auto blocks = ExpectedBlocks(stretches);
  ASSERT_EQ(4096u, blocks.size());
  std::string expected;
  for (const auto& block : blocks) expected += CleanBlock(block.first);
  EXPECT_EQ(expected + "S7 record detected.\n" + kTerminated, run.Finish());
  EXPECT_EQ(blocks, run.Flash());
}

}  // namespace
