#include "formats/intel_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/intel_hex_records.h"

namespace qbxflash {

namespace {

using hex_test::Described;
using hex_test::HexData;
using hex_test::HexRecord;
using hex_test::kHexEndRecord;

// The names are spelled as in the enum, so the expected strings can be searched for. Kinds not
// listed share one text that no row expects, so such a finding makes its case fail.
const char* KindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::NotAHexRecord: return "NotAHexRecord";
    case FindingKind::BadType: return "BadType";
    case FindingKind::BadDigit: return "BadDigit";
    case FindingKind::Length: return "Length";
    case FindingKind::HexCount: return "HexCount";
    case FindingKind::Checksum: return "Checksum";
    case FindingKind::Cut: return "Cut";
    case FindingKind::AfterEnd: return "AfterEnd";
    case FindingKind::PastTop: return "PastTop";
    default: return "another kind";
  }
}

// The context must point to a std::vector<Finding>, as in {&found, Keep}; the cast cannot check
// it. The finding comes by value and is moved on, which spares a copy of its text.
void Keep(void* context, Finding finding) {
  static_cast<std::vector<Finding>*>(context)->push_back(std::move(finding));
}

// "Checksum@2 Length@3": the kinds and lines of the findings.
std::string Kinds(const std::vector<Finding>& found) {
  std::string kinds;
  for (const Finding& finding : found) {
    // Findings stay in the order they were reported, with one space between them. No findings give
    // an empty string, which is what the rows without problems expect.
    kinds += (kinds.empty() ? "" : " ") + std::string(KindName(finding.kind)) + "@" +
             std::to_string(finding.line);
  }
  return kinds;
}

// Blank lines count in the line numbers: with data, end record and a blank line in front, the next
// record is AfterEnd@4. Bytes of 0xFF do not show in the layout string, so a later record that
// writes FF over the second of two bytes leaves just "10:01".
struct HexCase {
  const char* name;
  std::string text;
  const char* findings;  // "Checksum@2 Length@3"
  const char* layout;    // as Described gives it
};

// Two bytes are enough to test the top of the address space. With the linear base FFFF they fit at
// offset FFFE, as FFFFFFFE and FFFFFFFF. At offset FFFF the second one would need address
// 100000000, and then neither is placed.
const std::vector<uint8_t> kTwo = {0x01, 0x02};

// Each record type, the addresses they make, the ways a line is written,
// and every problem a line can have.
const HexCase kCases[] = {
    {"data and the end record", HexData(0x0120, kTwo) + kHexEndRecord, "", "1 blocks 120:0102 entry 0"},
    {"no end record", HexData(0x0120, kTwo), "", "1 blocks 120:0102 entry 0"},
    {"lower-case digits", ":02012000abcd65\r\n", "", "1 blocks 120:ABCD entry 0"},
    {"LF, CR and no line end",
     HexRecord(0, 0x10, {1}, "\n") + HexRecord(0, 0x11, {2}, "\r") + HexRecord(0, 0x12, {3}, ""), "",
     "1 blocks 10:010203 entry 0"},
    {"blank lines and blanks after the checksum",
     "\r\n" + HexData(0x10, {1}) + "\n\n \t\r\n" + HexRecord(0, 0x11, {2}, " \t\r\n") + kHexEndRecord +
         "\r\n",
     "", "1 blocks 10:0102 entry 0"},
    {"a Ctrl-Z ends the text", HexData(0x10, {1}) + kHexEndRecord + "\x1A" + "junk\r\n", "",
     "1 blocks 10:01 entry 0"},
    {"a record across a block boundary", HexData(0x01FE, {1, 2, 3, 4}), "", "2 blocks 1FE:01020304 entry 0"},
    {"an extended segment address", HexRecord(0x02, 0, {0x12, 0x34}) + HexData(0x0010, kTwo), "",
     "1 blocks 12350:0102 entry 0"},
    {"an extended linear address", HexRecord(0x04, 0, {0x08, 0x00}) + HexData(0x0010, kTwo), "",
     "1 blocks 8000010:0102 entry 0"},
    {"the later base applies",
     HexRecord(0x04, 0, {0x08, 0x00}) + HexRecord(0x02, 0, {0x10, 0x00}) + HexData(0x0010, {1}) +
         HexRecord(0x04, 0, {0x00, 0x02}) + HexData(0x0010, {2}),
     "", "2 blocks 10010:01 20010:02 entry 0"},
    {"a start segment address", HexData(0, {1}) + HexRecord(0x03, 0, {0x10, 0x00, 0x23, 0x45}), "",
     "1 blocks 0:01 entry 12345"},
    {"a start linear address", HexData(0, {1}) + HexRecord(0x05, 0, {0x08, 0x00, 0x01, 0x23}), "",
     "1 blocks 0:01 entry 8000123"},
    {"data at the top of the address space", HexRecord(0x04, 0, {0xFF, 0xFF}) + HexData(0xFFFE, kTwo), "",
     "1 blocks FFFFFFFE:0102 entry 0"},
    {"the later record wins, in any order",
     HexData(0x0210, {1, 2, 3}) + HexData(0x0100, {4}) + HexData(0x0211, {9}) + HexData(0x0102, {5}), "",
     "2 blocks 100:04 102:05 210:010903 entry 0"},
    {"a later record's FF wins too", HexData(0x10, {1, 2}) + HexData(0x11, {0xFF}), "",
     "1 blocks 10:01 entry 0"},
    {"an empty data record", HexData(0x10, {}), "", "0 blocks entry 0"},
    // Problems.
    {"a line without ':'", "S1050100AABB95\r\n" + HexData(0x10, {1}), "NotAHexRecord@1",
     "1 blocks 10:01 entry 0"},
    {"a bad digit", ":02012000AB-D65\r\n", "BadDigit@1", "0 blocks entry 0"},
    {"a bad digit in the checksum", ":02012000ABCD6G\r\n", "BadDigit@1", "0 blocks entry 0"},
    {"a checksum mismatch keeps the data", ":02012000ABCD0E\r\n", "Checksum@1", "1 blocks 120:ABCD entry 0"},
    {"a line shorter than its count", ":03012000ABCD65\r\n", "Length@1", "0 blocks entry 0"},
    {"a line longer than its count", ":01012000ABCD65\r\n", "Length@1", "0 blocks entry 0"},
    {"half a byte", ":02012000ABCD650\r\n", "Length@1", "0 blocks entry 0"},
    {"no byte count", ":\r\n:0\r\n", "Length@1 Length@2", "0 blocks entry 0"},
    {"too short for the frame", ":0000\r\n", "Length@1", "0 blocks entry 0"},
    {"longer than any record", ":" + std::string(600, '0') + "\r\n", "Length@1", "0 blocks entry 0"},
    {"the file ends inside a record", HexData(0x10, {1}) + ":0201200", "Cut@2", "1 blocks 10:01 entry 0"},
    {"an unknown type", HexRecord(0x06, 0, {}) + HexRecord(0x10, 0, {1}), "BadType@1 BadType@2",
     "0 blocks entry 0"},
    {"a count that does not suit the type",
     HexRecord(0x01, 0, {1}) + HexRecord(0x02, 0, {1}) + HexRecord(0x03, 0, {1, 2}) +
         HexRecord(0x04, 0, {1, 2, 3}) + HexRecord(0x05, 0, {1, 2, 3, 4, 5}),
     "HexCount@1 HexCount@2 HexCount@3 HexCount@4 HexCount@5", "0 blocks entry 0"},
    {"records after the end record",
     HexData(0x10, {1}) + kHexEndRecord + "\r\n" + HexData(0x20, {2}) + kHexEndRecord,
     "AfterEnd@4 AfterEnd@5", "1 blocks 10:01 entry 0"},
    {"data past FFFFFFFF", HexRecord(0x04, 0, {0xFF, 0xFF}) + HexData(0xFFFF, kTwo), "PastTop@2",
     "0 blocks entry 0"},
};

// The expected addresses follow from the base records. A segment base counts in steps of 16: 1234
// with offset 0010 gives 12340 + 10 = 12350. A linear base is the upper 16 bits: 0800 with offset
// 0010 gives 8000010. The start segment record works the same way, 1000 and 2345 giving entry
// 12345.
TEST(IntelHexTest, RecordsAndFindingsAsATable) {
  for (const HexCase& c : kCases) {
    // A new vector per row, since Keep only appends and findings of an earlier row would count
    // again.
    std::vector<Finding> found;
    TextSource text{c.text};
    const BlockLayout layout = LayOutIntelHexBlocks(SourceOf(text), {&found, Keep});
    // Failures name the row instead of showing its text, which can be hundreds of characters long.
    // Both checks let the loop go on, so one run shows every row that fails.
    EXPECT_EQ(Kinds(found), c.findings) << c.name;
    EXPECT_EQ(Described(layout), c.layout) << c.name;
  }
}

// What a finding says, where a line number alone would not tell it apart.
TEST(IntelHexTest, FindingsSayWhatIsWrong) {
  // The numbers in the messages can be worked out from the text. Columns start at 1 with the
  // colon, which puts the '-' in column 12. The bytes 02 01 20 00 AB CD add up to 19B, and 100 -
  // 9B gives the checksum 65. A line of seven bytes holds two data bytes, once count, address,
  // type and checksum are taken off.
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {":02012000AB-D65\r\n", "'-' in column 12 is not a hex digit"},
      {":02012000ABCD0E\r\n", "checksum mismatch: the record gives 0E, its bytes call for 65"},
      {":03012000ABCD65\r\n", "the byte count says 3 data bytes follow, the line holds 2"},
      {":01012000ABCD65\r\n",
       "the line goes on after the checksum: the byte count says 1 data bytes follow, the line holds 2"},
      {"x\r\n", "not an Intel HEX record: the line begins with 'x'"},
      {HexRecord(0x07, 0, {}), "type 07 is not an Intel HEX record type"},
      {HexRecord(0x04, 0, {1}), "a type 04 record holds 2 data bytes, this one's byte count says 1"},
      {kHexEndRecord + kHexEndRecord, "a record after the end record on line 1; it is not part of the image"},
  };
  for (const auto& c : cases) {
    std::vector<Finding> found;
    TextSource text{c.text};
    // The layout is dropped here, as this test is only about the wording.
    LayOutIntelHexBlocks(SourceOf(text), {&found, Keep});
    // The next line reads found[0], so a missing finding has to end the test here. The cases after
    // it are then not run.
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].text, c.says);
  }
}

}  // namespace

}  // namespace qbxflash
