/*
 * Checks that S-record text goes into the simulated flash whole or not at all. One test loads back
 * what FlashSRecords wrote, and two parameterised suites vary a small file: sound ones by record
 * type, line ends and letter case, unsound ones by a bad line after a good record. The outcome is
 * a string, empty on success and otherwise naming the file and, for bad content, the line. The
 * tests therefore check both that string and the flash's pages, which must be unchanged after a
 * refusal.
 */
#include "sim/flash_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/record_encoder.h"
#include "sim/flash_dump.h"

namespace qbxsim {
namespace {

std::vector<std::uint8_t> Read(const Flash& flash, std::uint32_t address, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  FlashRead(flash, address, bytes.data(), size);
  return bytes;
}

// The search goes on behind the inserted text, so a replacement is never itself replaced. The text
// to look for must not be empty: it would be found at every position and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(LoadFlash, TakesBackWhatFlashOutWrote) {
  Flash written;
  std::vector<std::uint8_t> data(256);
  std::uint32_t seed = 11;
  // Page addresses that need two, three and four bytes; the last page ends exactly at the top of
  // the 32-bit range.
  for (const std::uint32_t page : {0x00000000u, 0x00010000u, 0xFFFFFF00u}) {
    // A generator with a fixed seed, so each run has the same data. The product wraps at 32 bits,
    // and the byte comes from bits 16 to 23 because the lowest bits of such a generator repeat
    // after short periods.
    for (auto& byte : data) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    FlashWrite(written, page, data.data(), data.size());
  }
  Flash loaded;
  EXPECT_EQ(LoadFlash("dump", FlashSRecords(written), loaded), "");
  EXPECT_EQ(loaded.pages, written.pages);
}

// Two records: S1 at 0x01FE running over a page boundary, and the type under
// test at 0x01FF, which overwrites the S1's second byte.
std::string TwoRecords(char type) {
  std::string text = qbxflash::RecordLine('0', 0, {'h', 'd', 'r'});
  text += qbxflash::RecordLine('1', 0x01FE, {0x11, 0x22, 0x33});
  text += qbxflash::RecordLine(type, 0x01FF, {0xAB, 0xCD});
  // The S5 record carries its count in the address field: two data records, with the S0 header not
  // counted.
  text += qbxflash::RecordLine('5', 2, {});
  text += qbxflash::RecordLine('9', 0, {});
  return text;
}

std::string AsWritten(std::string text) { return text; }
std::string LfEnds(std::string text) { return Replaced(std::move(text), "\r\n", "\n"); }
std::string CrEnds(std::string text) { return Replaced(std::move(text), "\r\n", "\r"); }
std::string LowerCaseCut(std::string text) {
  // The cast matters because tolower is undefined for a negative char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  // Cuts the final CR and LF, so the last record ends with the file.
  return text.substr(0, text.size() - 2);
}

struct SoundCase {
  const char* name;
  char type;
  std::string (*reshape)(std::string);
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundFiles : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundFiles, PutEveryDataByteWhereItsRecordSaysLaterRecordsWinning) {
  Flash flash;
  ASSERT_EQ(LoadFlash("file", GetParam().reshape(TwoRecords(GetParam().type)), flash), "");
  // The S1 puts 11 22 33 at 0x01FE to 0x0200, then the second record puts AB CD over 0x01FF and
  // 0x0200. The FF on either side is flash that no record wrote.
  EXPECT_EQ(Read(flash, 0x01FD, 5), (std::vector<std::uint8_t>{0xFF, 0x11, 0xAB, 0xCD, 0xFF}));
  // The bytes lie on both sides of 0x0200, so just the two pages at 0x0100 and 0x0200 exist.
  EXPECT_EQ(flash.pages.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundFiles,
                         testing::Values(SoundCase{"s1_crlf", '1', AsWritten},
                                         SoundCase{"s2_lf", '2', LfEnds}, SoundCase{"s3_cr", '3', CrEnds},
                                         SoundCase{"s3_lower_case_no_final_line_end", '3', LowerCaseCut}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct UnsoundCase {
  const char* name;
  std::string text;
  std::string problem;  // what the message says
};

void PrintTo(const UnsoundCase& c, std::ostream* os) { *os << c.name; }

class UnsoundFiles : public testing::TestWithParam<UnsoundCase> {};

// Nothing of a file that is not sound is loaded, not even its good records.
TEST_P(UnsoundFiles, AreRefusedWithTheLineAndLeaveTheFlashAsItWas) {
  // The flash already holds 5A 5A at 0x0100, where the good first record would write 01 02, so a
  // partial load would show.
  Flash flash;
  const std::uint8_t before[] = {0x5A, 0x5A};
  FlashWrite(flash, 0x0100, before, sizeof before);
  const Flash original = flash;
  const std::string good = qbxflash::RecordLine('1', 0x0100, {0x01, 0x02});
  const std::string error = LoadFlash("fw.s19", good + GetParam().text, flash);
  EXPECT_NE(error.find("fw.s19"), std::string::npos) << error;
  EXPECT_NE(error.find("line 2: " + GetParam().problem), std::string::npos) << error;
  EXPECT_EQ(flash.pages, original.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsoundFiles,
    testing::Values(UnsoundCase{"checksum", "S1050100AABB00\r\n", "checksum mismatch"},
                    UnsoundCase{"bad_digit", "S1050100AXBB94\r\n", "'X' in column 10"},
                    UnsoundCase{"cut_record", "S1050100AA", "the file ends inside this record"},
                    UnsoundCase{"not_a_record", ":10010000\r\n", "not an S-record"},
                    UnsoundCase{"wrong_count", "S5030005F7\r\n", "the S5 record counts 5"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(LoadFlash, CountsTheProblemsItDoesNotShow) {
  Flash flash;
  const std::string error = LoadFlash("fw.s19", "x\ny\nz\n", flash);
  EXPECT_NE(error.find("line 1: "), std::string::npos) << error;
  EXPECT_NE(error.find("and 2 more problems"), std::string::npos) << error;
}

TEST(LoadFlashFile, NamesAFileThatCannotBeRead) {
  Flash flash;
  // The first path does not exist; the second is a directory, which Linux lets a program open for
  // reading but not read.
  for (const char* path : {"/nonexistent/flash.s19", "/"}) {
    const std::string error = LoadFlashFile(path, flash);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_TRUE(flash.pages.empty());
  }
}

}  // namespace
}  // namespace qbxsim
