/*
 * Checks the S-record text made from simulated flash, and the replacement of a file on disk by new
 * text. The record tests put pages in with FlashWrite and compare the output of FlashSRecords with
 * literal records or, through LoadSRecords, with a map of the bytes that went in. The file tests
 * each get a fresh temporary directory, in which Files shows what WriteFileAtomically has left
 * behind.
 */
#include "sim/flash_dump.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace qbxsim {
namespace {

TEST(FlashSRecords, KnownRecordAndEndRecord) {
  Flash flash;
  std::uint8_t data[256];
  for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  FlashWrite(flash, 0x00010000, data, 256);
  // With 16 data bytes a record, the count is 4 address bytes + 16 + 1 checksum = 0x15. The sum
  // 0x15 + 0x01 + 0x78 is 0x8E, and its complement is the 0x71 at the end.
  const std::string text = FlashSRecords(flash, 16);
  EXPECT_EQ(text.substr(0, 48), "S31500010000000102030405060708090A0B0C0D0E0F71\r\n");
  EXPECT_EQ(text.substr(text.size() - 16), "S70500000000FA\r\n");
}

TEST(FlashSRecords, ErasedFlashIsOnlyTheEndRecord) { EXPECT_EQ(FlashSRecords({}), "S70500000000FA\r\n"); }

unsigned HexValue(const std::string& line, std::size_t at) {
  return static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16));
}

// Reads the dump back the way an S-record loader would, checking every checksum.
std::map<std::uint32_t, std::uint8_t> LoadSRecords(const std::string& text,
                                                   std::vector<std::uint32_t>& starts) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.back(), '\r');
    line.pop_back();
    const unsigned count = HexValue(line, 2);
    EXPECT_EQ(line.size(), 4 + 2 * count) << line;
    unsigned sum = 0;
    // Runs from the count byte (i = 0) to the checksum (i = count). The checksum is the ones'
    // complement of the rest, so a sound line sums to 0xFF in its low byte.
    for (unsigned i = 0; i <= count; ++i) sum += HexValue(line, 2 + 2 * i);
    EXPECT_EQ(sum & 0xFF, 0xFFu) << line;
    if (line[1] != '3') continue;
    EXPECT_EQ(count - 5, 32u) << line;
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) address = address << 8 | HexValue(line, 4 + 2 * i);
    starts.push_back(address);
    for (unsigned i = 0; i + 5 < count; ++i)
      bytes[address + i] = static_cast<std::uint8_t>(HexValue(line, 12 + 2 * i));
  }
  return bytes;
}

TEST(FlashSRecords, RoundTripsProgrammedPagesInAddressOrder) {
  Flash flash;
  std::map<std::uint32_t, std::uint8_t> expected;
  std::uint32_t seed = 7;
  // Out of address order on purpose: the sort check at the end fails if records follow the order
  // of writing.
  for (const std::uint32_t page : {0xFFFFFF00u, 0x00000000u, 0x00010000u, 0x80000100u}) {
    std::uint8_t data[256];
    for (int i = 0; i < 256; ++i)
      expected[page + i] = data[i] = static_cast<std::uint8_t>(seed = seed * 1103515245 + 12345);
    FlashWrite(flash, page, data, 256);
  }
  std::vector<std::uint32_t> starts;
  // Equal maps mean that no byte is lost and that no unwritten page is dumped as 0xFF data.
  EXPECT_EQ(LoadSRecords(FlashSRecords(flash), starts), expected);
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
}

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/qbxsim_dump_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    DIR* listing = ::opendir(dir.c_str());
    while (dirent* entry = listing ? ::readdir(listing) : nullptr)
      if (entry->d_name[0] != '.') ::unlink((dir + "/" + entry->d_name).c_str());
    if (listing) ::closedir(listing);
    ::rmdir(dir.c_str());
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    while (dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(listing);
    return names;
  }
  std::string dir;
};

TEST_F(AtomicFile, ReplacesTheTargetAndLeavesNoTemporary) {
  const std::string path = dir + "/flash.s3";
  // Were the new text written over this without truncation, the old tail would remain and the
  // comparison would fail.
  std::ofstream(path) << "old contents that are longer than the new";
  EXPECT_EQ(WriteFileAtomically(path, "S70500000000FA\r\n"), "");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "S70500000000FA\r\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"flash.s3"});
}

TEST_F(AtomicFile, ReportsAnUnwritablePlace) {
  EXPECT_NE(WriteFileAtomically(dir + "/missing/flash.s3", "x"), "");
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace qbxsim
