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

namespace {

using e2e::Bytes;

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
const char kFailurePrompt[] =
    "Press <C> to continue.\n"
    "Press <T> to abort to the terminal.\n"
    "Press <Q> to abort this program.\n";

std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string HexAddress(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// One S-record line with CR LF; the checksum is right, though nobody checks it.
std::string Record(const std::string& type, uint32_t address, const Bytes& data) {
  int addressBytes = type == "S1" || type == "S9" ? 2 : type == "S2" || type == "S8" ? 3 : 4;
  Bytes body{static_cast<uint8_t>(addressBytes + data.size() + 1)};
  for (int i = addressBytes - 1; i >= 0; --i) body.push_back((address >> (8 * i)) & 0xFF);
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = type;
  for (uint8_t b : body) {
    sum += b;
    line += Hex2(b);
  }
  return line + Hex2(~sum) + "\r\n";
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

// The wire bytes of one clean block: the program command and data, then the
// verify command.
Bytes ProgramCommand(uint32_t address, const Bytes& block) {
  Bytes bytes{0x57, 0x3A, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x01, 0x00};
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}
Bytes VerifyCommand(uint32_t address) {
  return {0x57, 0x37, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x01, 0x00};
}
const Bytes kHandshake{0xF1, 0xA5, 0xE1, 0x96};

struct ProgrammingRunTest : testing::Test {
  e2e::TempDir dir;
  e2e::Sim sim;
  e2e::Console qbx;

  // qbxflash on COM2, through the start-up up to the unit switched on, then
  // C: the unit is prepared and the run begins.
  void StartRun(const std::string& firmware, std::vector<std::string> simArgs = {}) {
    dir.Write(kFirmware, firmware);
    simArgs.push_back("--flash-out");
    simArgs.push_back(dir.File(kFlashOut));
    ASSERT_TRUE(sim.Start(dir, simArgs));
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
    ASSERT_TRUE(e2e::GoToUnitOn(qbx));
    qbx.Send("c");
    ASSERT_TRUE(qbx.WaitFor(kPrepared));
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
    EXPECT_THAT(Slice(sent, 0, std::min(sent.size(), kHandshake.size())),
                testing::ElementsAreArray(kHandshake));
    return Bytes(sent.begin() + std::min(sent.size(), kHandshake.size()), sent.end());
  }
};

// Two S2 records in two blocks, then an S8 record.
TEST_F(ProgrammingRunTest, WorkedExample) {
  const Bytes first = RandomBytes(32, 1);
  const Bytes second = RandomBytes(16, 2);
  StartRun(Record("S2", 0x010000, first) + Record("S2", 0x010100, second) +
           Record("S8", 0x010000, {}));
  EXPECT_EQ(CleanBlock(0x010000) + "S8 record detected.  Download complete.\n" +
                CleanBlock(0x010100) + kTerminated,
            Finish());
  const auto blocks = ExpectedBlocks({{0x010000, first}, {0x010100, second}});
  EXPECT_EQ(blocks, Flash());
  Bytes wire;
  for (const auto& [address, block] : blocks) {
    Bytes program = ProgramCommand(address, block);
    Bytes verify = VerifyCommand(address);
    wire.insert(wire.end(), program.begin(), program.end());
    wire.insert(wire.end(), verify.begin(), verify.end());
  }
  EXPECT_EQ(e2e::Hex(wire), e2e::Hex(SentAfterHandshake()));
}

}  // namespace
