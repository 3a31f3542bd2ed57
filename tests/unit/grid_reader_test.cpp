/*
 * Checks the S-record reader that goes by character position and not by line. The calls come in a
 * fixed order for each record: the header, then as many data bytes as it announces, then the tail
 * with checksum and line end, then the test for the end of the text. Most tests read from a string
 * and collect the reported events as text; the others read a real temporary file through the
 * firmware file's buffer. A bad digit is reported and counted as 0, while running out of text sets
 * pastEnd, which stays set.
 */
#include "formats/grid_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue/programming_run.h"
#include "image/firmware_file.h"
#include "tests/unit/firmware_test_support.h"

namespace qbxflash {

namespace {

using firmware_test::FirmwareFileFixture;
using firmware_test::Pattern;
using firmware_test::Record;

// One data byte; 0 when the text has run out.
uint8_t ReadByte(GridReader& reader) {
  // The count that ReadGridData returns is dropped here, so a 0 may be a data byte or the end;
  // reader.pastEnd tells which.
  uint8_t value = 0;
  ReadGridData(reader, &value, 1);
  return value;
}

// A reader over text in memory; what it reports is kept as the run's
// console lines, one after another.
class GridReaderTest : public ::testing::Test {
 protected:
  // Gives the reader a valid, empty source before a test opens its own text.
  void SetUp() override { Open(""); }
  bool Open(const std::string& text) {
    // The text is copied into the fixture first, so it outlives the argument, which is often a
    // temporary. Building the reader anew also clears pastEnd from the text before.
    held = text;
    source = TextSource{held, 0};
    said.clear();
    reader = GridReader{SourceOf(source), {&said, Hear}};
    return true;
  }
  // Static because the reader takes a plain function and a context pointer; the context is the
  // address of said, set in Open.
  static void Hear(void* context, const RunEvent& event) {
    for (const std::string& line : RunEventLines(event))
      static_cast<std::string*>(context)->append(line + "\n");
  }
  // Looks at the next character without taking it; -1 means the end.
  int Peek() { return reader.source.peek(reader.source.context); }
  std::string& Captured() { return said; }

  std::string held;
  TextSource source;
  std::string said;
  GridReader reader;
};

struct PairCase {
  const char* pair;
  int value;
  const char* console;
};

TEST_F(GridReaderTest, PairValuesAndBadDigits) {
  // Nib1 is the high digit and Nib0 the low one. In "1a" the lower-case a is no digit and counts
  // as 0, which leaves 10 hex, or 16. The characters / : @ and G are the direct neighbours of 0-9
  // and A-F in ASCII, so they catch a range that is off by one.
  const PairCase cases[] = {
      {"00", 0, ""},
      {"0F", 15, ""},
      {"9A", 154, ""},
      {"FF", 255, ""},
      {"1a", 16, "Nib0 not valid:  a\n"},
      {"G5", 5, "Nib1 not valid:  G\n"},
      {"  ", 0, "Nib1 not valid:   \nNib0 not valid:   \n"},
      {"f0", 0, "Nib1 not valid:  f\n"},
      {"\r\n", 0, "Nib1 not valid:  \r\nNib0 not valid:  \n\n"},
      {"/:", 0, "Nib1 not valid:  /\nNib0 not valid:  :\n"},
      {"@G", 0, "Nib1 not valid:  @\nNib0 not valid:  G\n"},
  };
  for (const PairCase& c : cases) {
    ASSERT_TRUE(Open(c.pair));
    uint8_t value = 0;
    // A pair with bad digits still counts as one byte read.
    EXPECT_EQ(ReadGridData(reader, &value, 1), 1) << c.pair;
    EXPECT_EQ(value, c.value) << c.pair;
    EXPECT_EQ(Captured(), c.console) << c.pair;
  }
}

struct HeaderCase {
  const char* line;
  const char* type;
  int byteCount;
  uint32_t address;  // data records only
  int bytesLeft;     // data records only
  int isData;
  const char* console;
  char next;  // where the reader stands afterwards
};

TEST_F(GridReaderTest, HeadersOfEveryType) {
  // The bytes left are the count less the address and the checksum: for S1 with count 13 hex, 19 -
  // 2 - 1 = 16; for S3 with 15 hex, 21 - 4 - 1 = 16. A count of 2 gives -1 and is still a data
  // record, so callers must expect a negative number. For other types the reader stops right after
  // the count, before the address.
  const HeaderCase cases[] = {
      {"S1131000AA", "S1", 0x13, 0x1000, 16, 1, "", 'A'},
      {"S22401000012", "S2", 0x24, 0x010000, 32, 1, "", '1'},
      {"S3158000000034", "S3", 0x15, 0x80000000, 16, 1, "", '3'},
      {"S315FFFFFF0056", "S3", 0x15, 0xFFFFFF00, 16, 1, "", '5'},
      {"S31BFFFFFFFF00", "S3", 0x1B, 0xFFFFFFFF, 22, 1, "", '0'},
      {"S1020000", "S1", 2, 0, -1, 1, "", '\0'},
      {"S0030000FC\r\n", "S0", 3, 0, 0, 0, "Unexpected record found.  -- S0\n", '0'},
      {"S5030001FB\r\n", "S5", 3, 0, 0, 0, "S5 record detected.\n", '0'},
      {"S70500000000FA\r\n", "S7", 5, 0, 0, 0, "S7 record detected.\n", '0'},
      {"S804000000FB\r\n", "S8", 4, 0, 0, 0, "S8 record detected.  Download complete.\n", '0'},
      {"S9030000FC\r\n", "S9", 3, 0, 0, 0, "S9 record detected.\n", '0'},
      {"s1131000AA", "s1", 0x13, 0, 0, 0, "Unexpected record found.  -- s1\n", '1'},
      {"S4030000", "S4", 3, 0, 0, 0, "Unexpected record found.  -- S4\n", '0'},
      // The count is converted before the type is looked at.
      {"S8x4000000FB\r\n", "S8", 4, 0, 0, 0, "Nib1 not valid:  x\nS8 record detected.  Download complete.\n",
       '0'},
      // A bad digit in the address gives another address.
      {"S1131g00AA", "S1", 0x13, 0x1000, 16, 1, "Nib0 not valid:  g\n", 'A'},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(Open(c.line));
    Captured().clear();
    GridHeader header = ReadGridHeader(reader);
    EXPECT_EQ(header.recordType, c.type);
    EXPECT_EQ(header.byteCount, c.byteCount);
    EXPECT_EQ(header.isDataRecord, c.isData != 0);
    if (c.isData) {
      EXPECT_EQ(header.recordAddress, c.address);
      EXPECT_EQ(header.bytesLeft, c.bytesLeft);
    }
    EXPECT_EQ(Captured(), c.console);
    EXPECT_EQ(Peek(), c.next == '\0' ? -1 : c.next);
  }
}

TEST_F(GridReaderTest, ReadsRecordsOneAfterAnother) {
  ASSERT_TRUE(Open(Record("S2", 0x010000, {0x00, 0x7F, 0x80, 0xFF}) + Record("S1", 0x1234, {0x5A}) +
                   "S804000000FB\r\n"));
  GridHeader first = ReadGridHeader(reader);
  EXPECT_EQ(first.recordAddress, 0x010000u);
  // Must hold before the next line, where a negative number cast to size_t would ask for a huge
  // vector.
  ASSERT_EQ(first.bytesLeft, 4);
  std::vector<int> data(static_cast<size_t>(first.bytesLeft));
  for (int& value : data) value = ReadByte(reader);
  EXPECT_EQ(data, (std::vector<int>{0x00, 0x7F, 0x80, 0xFF}));
  SkipGridTail(reader);
  EXPECT_FALSE(AtGridEnd(reader));
  GridHeader second = ReadGridHeader(reader);
  EXPECT_EQ(second.recordType, "S1");
  EXPECT_EQ(second.recordAddress, 0x1234u);
  EXPECT_EQ(second.bytesLeft, 1);
  EXPECT_EQ(ReadByte(reader), 0x5A);
  SkipGridTail(reader);
  EXPECT_FALSE(ReadGridHeader(reader).isDataRecord);
  EXPECT_EQ(Captured(), "S8 record detected.  Download complete.\n");
}

TEST_F(GridReaderTest, EndOfFileAtTheEndAndBeforeCtrlZ) {
  // The end must be found after a full record, before a Ctrl-Z whatever follows it, and where the
  // line end is cut short or absent.
  const std::string record = Record("S1", 0, {1, 2});
  const std::string files[] = {record, record + "\x1A",
                               record +
                                   "\x1A"
                                   "garbage",
                               record.substr(0, record.size() - 1),   // no line feed
                               record.substr(0, record.size() - 2)};  // no line end at all
  for (const std::string& file : files) {
    ASSERT_TRUE(Open(file));
    GridHeader header = ReadGridHeader(reader);
    // Data is still waiting here, so this is not the end yet.
    EXPECT_FALSE(AtGridEnd(reader));
    ReadByte(reader);
    ReadByte(reader);
    SkipGridTail(reader);
    EXPECT_TRUE(AtGridEnd(reader));
    EXPECT_TRUE(AtGridEnd(reader)) << "the test consumes nothing";
    EXPECT_EQ(Captured(), "");
  }
}

TEST_F(GridReaderTest, LineFeedsAloneShiftTheGrid) {
  std::string first = Record("S1", 0x0100, {0xAB});
  std::string second = Record("S1", 0x0101, {0xCD});
  // Takes out the carriage return, the last character but one, and leaves the line feed.
  first.erase(first.size() - 2, 1);
  second.erase(second.size() - 2, 1);
  ASSERT_TRUE(Open(first + second));
  GridHeader header = ReadGridHeader(reader);
  EXPECT_EQ(header.recordAddress, 0x0100u);
  EXPECT_EQ(ReadByte(reader), 0xAB);
  // The tail is four characters: two of checksum and two of line end. With a line feed alone, the
  // fourth is the S of the next record, so the next header starts one place late and reads "10" as
  // its type.
  SkipGridTail(reader);
  GridHeader shifted = ReadGridHeader(reader);
  EXPECT_EQ(shifted.recordType, second.substr(1, 2));
  EXPECT_FALSE(shifted.isDataRecord);
  EXPECT_EQ(Captured(), "Unexpected record found.  -- 10\n");
}

// Records straddle the file buffer's loads; every byte must come through in
// order, from the firmware file as the programming run reads it.
class FirmwareReaderTest : public ::testing::Test, public FirmwareFileFixture {};

TEST_F(FirmwareReaderTest, LargeFileStreamsThroughUnchanged) {
  std::string file;
  const int records = 4000;  // about 300 KiB of text
  // Both address and data depend on r, so a record that is lost, repeated or moved shows up in the
  // checks below.
  for (int r = 0; r < records; ++r) file += Record("S3", 0x01000000u + 32u * r, Pattern(32, r));
  ASSERT_TRUE(Open(file));
  GridReader reader = FirmwareGridReader(firmware);
  for (int r = 0; r < records; ++r) {
    GridHeader header = ReadGridHeader(reader);
    ASSERT_EQ(header.recordAddress, 0x01000000u + 32u * r);
    ASSERT_EQ(header.bytesLeft, 32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(ReadByte(reader), (r + i) & 0xFF) << r << " " << i;
    SkipGridTail(reader);
  }
  EXPECT_TRUE(AtGridEnd(reader));
  // Reading exactly up to the end is not running out.
  EXPECT_FALSE(reader.pastEnd);
  EXPECT_EQ(firmware_test::Captured(), "");
}

// A file that ends inside a record: the read that runs out sets pastEnd, and
// from then on nothing more is taken or said.
struct PastEndCase {
  const char* text;
  int dataBytes;  // data bytes read after the header
  const char* console;
};

TEST_F(GridReaderTest, RunningOutInsideARecordIsReported) {
  // "S8" ends before its count, so its message is not given. "S1131000A" breaks off half-way
  // through a data pair. In the last case the bad digit comes before the end, so it is still
  // reported.
  const PastEndCase cases[] = {
      {"S", 0, ""},          {"S1", 0, ""},        {"S113", 0, ""}, {"S113100", 0, ""},
      {"S1131000AA", 2, ""}, {"S1131000A", 1, ""}, {"S8", 0, ""},   {"S2131G00", 0, "Nib0 not valid:  G\n"},
  };
  for (const PastEndCase& c : cases) {
    SCOPED_TRACE(c.text);
    Open(c.text);
    ReadGridHeader(reader);
    for (int i = 0; i < c.dataBytes; ++i) ReadByte(reader);
    EXPECT_TRUE(reader.pastEnd);
    const std::string saidBefore = Captured();
    EXPECT_EQ(saidBefore, c.console);
    // Each call is made again after the end; none may clear the flag or add a line.
    ReadGridHeader(reader);
    ReadByte(reader);
    SkipGridTail(reader);
    EXPECT_TRUE(reader.pastEnd);
    EXPECT_EQ(Captured(), saidBefore) << "nothing more is said";
  }
}

// From the firmware file the pairs come straight out of its buffer; its
// last characters still end the reading where the text ends: after the
// last whole pair, also half-way through a pair (the cuts of odd length).
TEST_F(FirmwareReaderTest, FileEndingInsideARecordStopsAtTheLastWholePair) {
  const std::string record = Record("S1", 0x0100, {0x12, 0x34, 0x56});
  // Two characters of type, two of count and four of address come first.
  const size_t data = 8;  // where the data pairs begin
  struct Cut {
    size_t length;
    int dataBytes;  // whole data pairs before the end
  };
  // An odd offset past data leaves half a pair, which must not count: data + 3 holds one whole
  // pair. The last cut has all three data bytes and half of the checksum.
  const Cut cuts[] = {{1, 0},        {data - 1, 0}, {data, 0},    {data + 1, 0},
                      {data + 3, 1}, {data + 5, 2}, {data + 7, 3}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.length);
    ASSERT_TRUE(Open(record.substr(0, cut.length)));
    GridReader reader = FirmwareGridReader(firmware);
    ReadGridHeader(reader);
    // A cut at exactly 8 leaves the header whole, so the flag is not set yet.
    EXPECT_EQ(reader.pastEnd, cut.length < data);
    uint8_t values[3] = {0, 0, 0};
    EXPECT_EQ(ReadGridData(reader, values, 3), cut.dataBytes);
    // For the longest cut it is this call that runs out, as all the data pairs were there.
    SkipGridTail(reader);
    EXPECT_TRUE(reader.pastEnd);
    // The data bytes are 22 hex apart: 12, 34, 56.
    for (int i = 0; i < cut.dataBytes; ++i) EXPECT_EQ(values[i], 0x12 + 0x22 * i);
    EXPECT_EQ(ReadByte(reader), 0) << "nothing is read after the end";
    EXPECT_EQ(firmware_test::Captured(), "");
  }
}

TEST(FirmwareFileTest, OpenReportsTheReason) {
  std::string reason;
  FileSource firmware;
  EXPECT_FALSE(OpenFirmwareFile(firmware, "/tmp/qbx_no_such_firmware.S19", &reason));
  EXPECT_EQ(reason, "File not found");
  // /etc/passwd is a file, so a path that goes on below it fails with another reason than a
  // missing file.
  EXPECT_FALSE(OpenFirmwareFile(firmware, "/etc/passwd/inside.S19", &reason));
  EXPECT_EQ(reason, "Not a directory");
  // Closing must be harmless for a file that never opened, and when done twice. Afterwards the
  // source acts like one at its end.
  CloseFirmwareFile(firmware);
  CloseFirmwareFile(firmware);
  const CharSource closed = SourceOf(firmware);
  EXPECT_EQ(closed.peek(closed.context), -1);
}

}  // namespace

}  // namespace qbxflash
