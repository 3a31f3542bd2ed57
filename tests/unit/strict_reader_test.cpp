/*
 * Runs S-record text held in strings through the strict reader and compares the outcome with short
 * strings. The reader answers in three ways: records come back one at a time from a loop, findings
 * are pushed through a callback while that loop runs, and notes on the layout gather in the reader
 * until the end. Read collects all three for the table and layout tests; the test of the wording
 * drives the reader itself, since it needs the messages and not just their kinds.
 */
#include "formats/strict_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qbxflash {

namespace {

// The callback given to the reader. context must be the vector of findings, which has to outlive
// the reader; findings stay in the order they were reported.
void Collect(void* context, Finding finding) {
  static_cast<std::vector<Finding>*>(context)->push_back(std::move(finding));
}

// Records as "S1@100:0A0B" and findings as "Checksum@2", for one-line
// comparisons.
struct Reading {
  // A closing ! marks a checksum that does not match and ~ marks lower case, as in "S1@100:AABB!".
  std::string records;
  std::string findings;
  StrictLayout layout;
};

// A kind without a case here shows as "Other", so an unexpected finding makes the comparison fail
// instead of passing unseen.
const char* KindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::NotARecord: return "NotARecord";
    case FindingKind::BadType: return "BadType";
    case FindingKind::BadDigit: return "BadDigit";
    case FindingKind::Length: return "Length";
    case FindingKind::ShortCount: return "ShortCount";
    case FindingKind::Checksum: return "Checksum";
    case FindingKind::Cut: return "Cut";
    case FindingKind::Count: return "Count";
    case FindingKind::AfterEnd: return "AfterEnd";
    case FindingKind::PastTop: return "PastTop";
    default: return "Other";
  }
}

Reading Read(const std::string& text) {
  TextSource source{text};
  std::vector<Finding> found;
  StrictReader reader = MakeStrictReader(SourceOf(source), {&found, Collect});
  Reading reading;
  StrictRecord record;
  // A refused line does not end the loop: the reader reports it and goes on to the next record, so
  // false means the end of the input.
  while (ReadStrictRecord(reader, &record)) {
    char head[40];
    std::snprintf(head, sizeof head, "S%c@%X", record.type, record.address);
    reading.records += (reading.records.empty() ? "" : " ") + std::string(head);
    // S5 and S6 give their count in address, so a count of one reads "S5@1". A header reads "S0@0"
    // even when it holds text, as no data is reported for it.
    if (record.dataCount > 0) reading.records += ":";
    for (int i = 0; i < record.dataCount; ++i) {
      std::snprintf(head, sizeof head, "%02X", record.data[static_cast<size_t>(i)]);
      reading.records += head;
    }
    if (!record.checksumOk) reading.records += "!";
    if (record.lowerCase) reading.records += "~";
  }
  for (const Finding& f : found) {
    reading.findings += (reading.findings.empty() ? "" : " ") + std::string(KindName(f.kind)) + "@" +
                        std::to_string(f.line);
  }
  // Taken after the loop, when the reader has seen every line.
  reading.layout = reader.layout;
  return reading;
}

// An empty records or findings string means that none are expected, not that the check is left
// out.
struct ParseCase {
  const char* name;
  std::string text;
  const char* records;
  const char* findings;
};

// The count 05 covers two address bytes, two data bytes and the checksum. 05+01+00+AA+BB is 16B;
// the low byte 6B inverted gives 94.
const std::string kS1 = "S1050100AABB94";  // 2 bytes at 0x100
const std::string kS9 = "S9030000FC";

TEST(StrictReaderTest, ParsingEdgeCases) {
  // A short line is Length when a line end follows it and Cut when the file stops there. A wrong
  // checksum or count is reported but the record is kept; a bad digit drops it. At the top of the
  // address space, one byte at FFFFFFFF is accepted, while a second would pass the end and gives
  // PastTop.
  const ParseCase cases[] = {
      {"CR LF", kS1 + "\r\n" + kS9 + "\r\n", "S1@100:AABB S9@0", ""},
      {"LF", kS1 + "\n" + kS9 + "\n", "S1@100:AABB S9@0", ""},
      {"CR alone", kS1 + "\r" + kS9 + "\r", "S1@100:AABB S9@0", ""},
      {"no line end at the end", kS1 + "\r\n" + kS9, "S1@100:AABB S9@0", ""},
      {"lower case digits and type", "s1050100aabb94\n", "S1@100:AABB~", ""},
      {"header, count, end", "S00600004844521B\n" + kS1 + "\nS5030001FB\n" + kS9 + "\n",
       "S0@0 S1@100:AABB S5@1 S9@0", ""},
      {"S6 count", kS1 + "\nS604000001FA\n", "S1@100:AABB S6@1", ""},
      {"count that does not match", kS1 + "\nS5030002FA\n", "S1@100:AABB S5@2", "Count@2"},
      {"S2 and S3 addresses",
       "S2060123450102"
       "8D\nS30712345678AB00"
       "39\n",
       "S2@12345:0102 S3@12345678:AB00", ""},
      {"checksum mismatch keeps the data", "S1050100AABB95\n", "S1@100:AABB!", "Checksum@1"},
      {"bad digit drops the record", "S1050100AGBB94\n" + kS9 + "\n", "S9@0", "BadDigit@1"},
      {"odd trailing digit", "S1050100AABB94X\n", "", "Length@1"},
      {"line shorter than its count", "S1060100AABB93\n" + kS9, "S9@0", "Length@1"},
      {"line longer than its count", "S1040100AABB95\n", "", "Length@1"},
      {"file cut inside a record", kS1 + "\nS1050100AA", "S1@100:AABB", "Cut@2"},
      {"file cut inside a type", kS1 + "\nS", "S1@100:AABB", "Cut@2"},
      {"count too small for the address", "S10200FD\n", "", "ShortCount@1"},
      {"record without data", "S1030100FB\n", "S1@100", ""},
      {"unknown type", "S4030000FC\nSX030000FC\n", "", "BadType@1 BadType@2"},
      {"not a record", ":10000000\n" + kS1 + "\n", "S1@100:AABB", "NotARecord@1"},
      {"blank lines and trailing blanks are read past", "\n" + kS1 + "  \r\n\r\n" + kS9 + "\n",
       "S1@100:AABB S9@0", ""},
      {"records after the end", kS9 + "\n" + kS1 + "\n", "S9@0", "AfterEnd@2"},
      {"Ctrl-Z ends the file",
       kS1 + "\r\n\x1A"
             "garbage\n",
       "S1@100:AABB", ""},
      {"data past the top of the address space", "S307FFFFFFFF0102F9\n", "", "PastTop@1"},
      {"data up to the top", "S306FFFFFFFF01FC\n", "S3@FFFFFFFF:01", ""},
      {"a line longer than any record", "S1" + std::string(600, '0') + "\n", "", "Length@1"},
      {"empty file", "", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading reading = Read(c.text);
    EXPECT_EQ(reading.records, c.records);
    EXPECT_EQ(reading.findings, c.findings);
  }
}

TEST(StrictReaderTest, LayoutNotesWhatTheRunsGridMeets) {
  const Reading lf = Read(kS1 + "\n" + kS1 + "\n" + kS9 + "\n");
  EXPECT_EQ(lf.layout.firstLoneLineEnd, 1u);
  EXPECT_FALSE(lf.layout.loneLineEndIsCr);
  EXPECT_EQ(lf.layout.loneLineEnds, 2u) << "the last line has no line after it";
  EXPECT_EQ(lf.layout.lastDataLine, 2u);

  const Reading mixed = Read(kS1 + "\r\n" + kS1 + "\r" + kS9 + "\r\n");
  EXPECT_EQ(mixed.layout.firstLoneLineEnd, 2u);
  EXPECT_TRUE(mixed.layout.loneLineEndIsCr);

  const Reading layout = Read(kS1 + "\r\n\r\n" + kS1 + " \r\ns1050100aabb94\r\n");
  EXPECT_EQ(layout.layout.firstLoneLineEnd, 0u);
  EXPECT_EQ(layout.layout.firstBlankLine, 2u);
  EXPECT_EQ(layout.layout.firstTrailingLine, 3u);
  EXPECT_EQ(layout.layout.firstLowerCaseLine, 4u);
  EXPECT_EQ(layout.layout.lines, 4u);
}

// Findings name the line and say what is wrong in plain words.
TEST(StrictReaderTest, FindingTexts) {
  // One fault on each line. Columns count from 1 with the S included, which puts the G in column
  // 10. The last line has no line end, so it counts as cut.
  TextSource source{std::string_view("S1050100AGBB94\nS1050100AABB95\nS1050100AA")};
  std::vector<Finding> found;
  StrictReader reader = MakeStrictReader(SourceOf(source), {&found, Collect});
  StrictRecord record;
  // The records are not needed, but the reader must be run to the end for the findings to be
  // reported.
  while (ReadStrictRecord(reader, &record)) {
  }
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text, "'G' in column 10 is not a hex digit; the run reads it as 0");
  EXPECT_EQ(
      found[1].text,
      "checksum mismatch: the record gives 95, its bytes call for 94; the run programs the data as read");
  EXPECT_EQ(found[2].text, "the file ends inside this record");
}

}  // namespace

}  // namespace qbxflash
