#include "formats/strict_reader.h"

#include <string>

#include "base/hex_text.h"
#include "base/visible_text.h"
#include "formats/record_types.h"

namespace qbxflash {

namespace {

// What a reading that sends only a sound file does with one that is not.
constexpr char kRefused[] = "the file is refused";

// "S", the type, 255 bytes in hex: no record line is longer.
constexpr int kLongestRecord = 2 + 2 * 256;

using Line = TextLine;

// The next line, counted in the layout; false at the end of the file.
bool ReadLine(StrictReader& reader, Line& line) {
  if (!NextTextLine(reader.text, line, kLongestRecord)) return false;
  reader.layout.lines = reader.text.lines;
  return true;
}

void Report(StrictReader& reader, FindingKind kind, uint64_t line, std::string text) {
  if (reader.findings.report)
    reader.findings.report(reader.findings.context, Finding{kind, line, std::move(text)});
}

std::string Shown(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return "0x" + FormatHexByte(u);
}

int HexValue(char c, bool* lower) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') {
    *lower = true;
    return c - 'a' + 10;
  }
  return -1;
}

// Notes what the run's fixed grid would stumble on, whatever the record is.
void NoteLayout(StrictReader& reader, const Line& line) {
  StrictLayout& layout = reader.layout;
  if (reader.pendingLoneLineEnd != 0) {
    if (layout.firstLoneLineEnd == 0) {
      layout.firstLoneLineEnd = reader.pendingLoneLineEnd;
      layout.loneLineEndIsCr = reader.pendingLoneIsCr;
    }
    ++layout.loneLineEnds;
    reader.pendingLoneLineEnd = 0;
  }
  if (line.end == LineEnd::Lf || line.end == LineEnd::Cr) {
    reader.pendingLoneLineEnd = line.number;
    reader.pendingLoneIsCr = line.end == LineEnd::Cr;
  }
  if (line.length != 0) return;
  if (layout.firstBlankLine == 0) layout.firstBlankLine = line.number;
  ++layout.blankLines;
}

// Blanks after the checksum are dropped, and noted: the run reads them.
void TrimTrailingBlanks(StrictReader& reader, Line& line) {
  const int before = line.length;
  while (line.length > 0 && (line.text[static_cast<size_t>(line.length - 1)] == ' ' ||
                             line.text[static_cast<size_t>(line.length - 1)] == '\t')) {
    --line.length;
  }
  reader.lineHasTrailing = line.length != before;
  if (!reader.lineHasTrailing) return;
  if (reader.layout.firstTrailingLine == 0) reader.layout.firstTrailingLine = line.number;
  ++reader.layout.trailingLines;
}

// The line from column on, in double quotes, control characters written
// out and a long tail cut.
std::string Quoted(const Line& line, int column) {
  constexpr int kShown = 16;
  std::string text = "\"";
  for (int i = column; i < line.length && i < column + kShown; ++i) {
    const unsigned char u = static_cast<unsigned char>(line.text[static_cast<size_t>(i)]);
    text += u >= 0x20 && u < 0x7F ? std::string(1, static_cast<char>(u)) : "\\x" + FormatHexByte(u);
  }
  return text + (line.length > column + kShown ? "...\"" : "\"");
}

// A character past the checksum the byte count places is no digit the run
// reads as 0: the run takes the record no further than its count, and the
// text after it shifts the lines that follow.
void ReportBadDigit(StrictReader& reader, const Line& line, int column, const std::array<uint8_t, 256>& bytes,
                    int count) {
  const int countedEnd = count > 0 ? 2 + 2 * (bytes[0] + 1) : kTextLineRoom;
  if (column >= countedEnd) {
    Report(reader, FindingKind::Length, line.number,
           "text after the checksum (" + Quoted(line, countedEnd) + " from column " +
               std::to_string(countedEnd + 1) + "): the byte count says " + std::to_string(bytes[0]) +
               " bytes follow; " +
               (reader.refusesUnsound ? kRefused
                                      : "the run reads no further and misreads the lines after it"));
    return;
  }
  Report(reader, FindingKind::BadDigit, line.number,
         Shown(line.text[static_cast<size_t>(column)]) + " in column " + std::to_string(column + 1) +
             " is not a hex digit; " + (reader.refusesUnsound ? kRefused : "the run reads it as 0"));
}

// The hex digits after the type as bytes; false (reported) on a bad digit.
bool DecodeHex(StrictReader& reader, const Line& line, std::array<uint8_t, 256>& bytes, int* count,
               bool* lower) {
  *count = 0;
  for (int i = 2; i + 1 < line.length && *count < 256; i += 2) {
    const int high = HexValue(line.text[static_cast<size_t>(i)], lower);
    const int low = HexValue(line.text[static_cast<size_t>(i) + 1], lower);
    if (high < 0 || low < 0) {
      ReportBadDigit(reader, line, high < 0 ? i : i + 1, bytes, *count);
      return false;
    }
    bytes[static_cast<size_t>((*count)++)] = static_cast<uint8_t>(high * 16 + low);
  }
  if ((line.length - 2) % 2 != 0) {
    const int bad = line.length - 1;
    if (HexValue(line.text[static_cast<size_t>(bad)], lower) < 0) {
      ReportBadDigit(reader, line, bad, bytes, *count);
      return false;
    }
  }
  return true;
}

// What the run, which never computes a checksum, does with the record.
std::string ChecksumEffect(const StrictReader& reader, char type) {
  if (reader.refusesUnsound) return kRefused;
  if (IsDataType(type)) return "the run programs the data as read";
  return std::string("the record carries no data, and the run stops reading at it as at any S") + type +
         " record";
}

// Checks the decoded bytes against the byte count and the checksum, and
// fills the record; false when the record cannot be used.
bool MakeRecord(StrictReader& reader, const Line& line, const std::array<uint8_t, 256>& bytes, int count,
                StrictRecord* record) {
  const char type = line.text[1];
  const int digits = line.length - 2;
  const int wanted = count > 0 ? bytes[0] + 1 : 1;  // the count byte, then what it counts
  if (line.tooLong) {
    Report(reader, FindingKind::Length, line.number, "the line is longer than any S-record");
    return false;
  }
  if (digits < 2 * wanted) {
    if (line.end == LineEnd::None) {
      Report(reader, FindingKind::Cut, line.number, "the file ends inside this record");
    } else if (digits < 2) {
      Report(reader, FindingKind::Length, line.number, "the record has no byte count");
    } else {
      Report(reader, FindingKind::Length, line.number,
             "the byte count says " + std::to_string(wanted - 1) + " bytes follow, the line holds " +
                 std::to_string(count - 1) + (digits % 2 != 0 ? " and a half" : ""));
    }
    return false;
  }
  if (digits > 2 * wanted) {
    Report(reader, FindingKind::Length, line.number,
           "the line goes on after the checksum: the byte count says " + std::to_string(wanted - 1) +
               " bytes follow, the line holds " + std::to_string(digits / 2 - 1) +
               (digits % 2 != 0 ? " and a half" : ""));
    return false;
  }
  const int addressLength = AddressBytes(type);
  if (bytes[0] < addressLength + 1) {
    Report(reader, FindingKind::ShortCount, line.number,
           "the byte count " + std::to_string(bytes[0]) + " is too small for an S" + type +
               " record, which has " + std::to_string(addressLength) + " address bytes and a checksum");
    return false;
  }
  unsigned sum = 0;
  for (int i = 0; i < count - 1; ++i) sum += bytes[static_cast<size_t>(i)];
  const unsigned expected = ~sum & 0xFFu;
  const unsigned given = bytes[static_cast<size_t>(count - 1)];
  record->checksumOk = expected == given;
  if (!record->checksumOk) {
    Report(reader, FindingKind::Checksum, line.number,
           "checksum mismatch: the record gives " + FormatHexByte(static_cast<uint8_t>(given)) +
               ", its bytes call for " + FormatHexByte(static_cast<uint8_t>(expected)) + "; " +
               ChecksumEffect(reader, type));
  }
  record->line = line.number;
  record->type = type;
  record->address = 0;
  for (int i = 1; i <= addressLength; ++i)
    record->address = record->address * 256u + bytes[static_cast<size_t>(i)];
  record->dataCount = IsDataType(type) ? count - 2 - addressLength : 0;
  for (int i = 0; i < record->dataCount; ++i) {
    record->data[static_cast<size_t>(i)] =
        bytes[static_cast<size_t>(addressLength) + 1 + static_cast<size_t>(i)];
  }
  return true;
}

// Reads one line as a record; false when it is not one that can be used.
bool ParseLine(StrictReader& reader, Line& line, StrictRecord* record) {
  NoteLayout(reader, line);
  if (line.length == 0) return false;
  TrimTrailingBlanks(reader, line);
  const char first = line.text[0];
  if (first != 'S' && first != 's') {
    Report(reader, FindingKind::NotARecord, line.number,
           "not an S-record: the line begins with " + Shown(first));
    return false;
  }
  if (line.length < 2) {
    Report(reader, line.end == LineEnd::None ? FindingKind::Cut : FindingKind::BadType, line.number,
           line.end == LineEnd::None ? "the file ends inside this record" : "an S without a record type");
    return false;
  }
  const char type = line.text[1];
  if (AddressBytes(type) == 0) {
    Report(reader, FindingKind::BadType, line.number,
           std::string("S") +
               (IsPrintableAscii(static_cast<unsigned char>(type)) ? std::string(1, type) : Shown(type)) +
               " is not a record type");
    return false;
  }
  bool lower = first == 's';
  std::array<uint8_t, 256> bytes{};
  int count = 0;
  if (!DecodeHex(reader, line, bytes, &count, &lower)) return false;
  record->lowerCase = lower;
  if (lower) {
    if (reader.layout.firstLowerCaseLine == 0) reader.layout.firstLowerCaseLine = line.number;
    ++reader.layout.lowerCaseLines;
  }
  return MakeRecord(reader, line, bytes, count, record);
}

// Counts, ends and addresses: what makes a record fit the records before it.
bool FitsTheFile(StrictReader& reader, const StrictRecord& record) {
  if (reader.endLine != 0) {
    Report(reader, FindingKind::AfterEnd, record.line,
           "a record after the end record on line " + std::to_string(reader.endLine) +
               "; it is not part of the image");
    return false;
  }
  if (IsDataType(record.type)) {
    const uint64_t last = uint64_t{record.address} + static_cast<uint64_t>(record.dataCount);
    if (record.dataCount > 0 && last - 1 > 0xFFFFFFFFu) {
      Report(reader, FindingKind::PastTop, record.line, "the data run past address FFFFFFFF");
      return false;
    }
    ++reader.dataRecords;
    StrictLayout& layout = reader.layout;
    layout.lastDataLine = record.line;
    layout.blankLinesBeforeData = layout.blankLines;
    layout.trailingLinesBeforeData = layout.trailingLines - (reader.lineHasTrailing ? 1 : 0);
  } else if (record.type == '5' || record.type == '6') {
    if (record.address != reader.dataRecords) {
      Report(reader, FindingKind::Count, record.line,
             std::string("the S") + record.type + " record counts " + std::to_string(record.address) +
                 " data records, the file has " + std::to_string(reader.dataRecords) + " before it");
    }
  } else if (record.type >= '7') {
    reader.endLine = record.line;
  }
  return true;
}

}  // namespace

StrictReader MakeStrictReader(CharSource source, FindingSink findings) {
  StrictReader reader;
  reader.text.source = source;
  reader.findings = findings;
  return reader;
}

bool ReadStrictRecord(StrictReader& reader, StrictRecord* record) {
  Line line;
  while (ReadLine(reader, line)) {
    if (ParseLine(reader, line, record) && FitsTheFile(reader, *record)) return true;
  }
  return false;
}

}  // namespace qbxflash
