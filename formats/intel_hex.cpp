#include "formats/intel_hex.h"

#include <string>

#include "base/characters.h"
#include "base/hex_text.h"
#include "formats/layout_builder.h"

namespace qbxflash {

namespace {

// The byte count, two address bytes, the type and the checksum.
constexpr int kFrameBytes = 5;
// ':' and 255 data bytes with their frame in hex: no record line is longer.
constexpr int kLongestRecord = 1 + 2 * (kFrameBytes + 255);

// The bytes of a record line after the ':' (a line no longer than any
// record: at most 260 of them).
struct Fields {
  std::array<uint8_t, kFrameBytes + 255> bytes{};
  int count = 0;
  int digits = 0;
};

using Line = TextLine;

// The next line, blanks after its last character dropped; false at the
// end of the text.
bool ReadLine(IntelHexReader& reader, Line& line) {
  if (!NextTextLine(reader.text, line, kLongestRecord)) return false;
  while (line.length > 0 && (line.text[static_cast<size_t>(line.length - 1)] == ' ' ||
                             line.text[static_cast<size_t>(line.length - 1)] == '\t')) {
    --line.length;
  }
  reader.lines = reader.text.lines;
  return true;
}

void Report(IntelHexReader& reader, FindingKind kind, uint64_t line, std::string text) {
  if (reader.findings.report)
    reader.findings.report(reader.findings.context, Finding{kind, line, std::move(text)});
}

std::string Shown(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return "0x" + FormatHexByte(u);
}

std::string HalfPair(int digits) { return digits % 2 != 0 ? " and a half" : ""; }

// The hex digits after the ':' as bytes; false (reported) on a bad digit.
bool DecodeFields(IntelHexReader& reader, const Line& line, Fields& fields) {
  fields.digits = line.length - 1;
  fields.count = 0;
  for (int column = 1; column < line.length; ++column) {
    const int value = HexDigitValue(
        UpperCaseChar(static_cast<unsigned char>(line.text[static_cast<size_t>(column)])));
    if (value < 0) {
      Report(reader, FindingKind::BadDigit, line.number,
             Shown(line.text[static_cast<size_t>(column)]) + " in column " + std::to_string(column + 1) +
                 " is not a hex digit");
      return false;
    }
    if (column % 2 == 1) {
      fields.bytes[static_cast<size_t>(fields.count)] = static_cast<uint8_t>(value * 16);
    } else {
      fields.bytes[static_cast<size_t>(fields.count++)] |= static_cast<uint8_t>(value);
    }
  }
  return true;
}

// False (reported) when the line does not hold what its byte count says.
bool LengthFits(IntelHexReader& reader, const Line& line, const Fields& fields) {
  const int wanted = fields.digits >= 2 ? 2 * (fields.bytes[0] + kFrameBytes) : 2 * kFrameBytes;
  if (fields.digits < wanted && line.end == LineEnd::None) {
    Report(reader, FindingKind::Cut, line.number, "the file ends inside this record");
  } else if (fields.digits < 2) {
    Report(reader, FindingKind::Length, line.number, "the record has no byte count");
  } else if (fields.digits < wanted) {
    const int held = fields.digits / 2 - kFrameBytes;
    Report(reader, FindingKind::Length, line.number,
           held < 0
               ? "the line is too short for an address, a record type and a checksum"
               : "the byte count says " + std::to_string(fields.bytes[0]) +
                     " data bytes follow, the line holds " + std::to_string(held) + HalfPair(fields.digits));
  } else if (fields.digits > wanted) {
    Report(reader, FindingKind::Length, line.number,
           "the line goes on after the checksum: the byte count says " + std::to_string(fields.bytes[0]) +
               " data bytes follow, the line holds " + std::to_string(fields.digits / 2 - kFrameBytes) +
               HalfPair(fields.digits));
  } else {
    return true;
  }
  return false;
}

// The data bytes each type holds; -1 for data records (any count) and for
// types that do not exist.
int TypeDataBytes(uint8_t type) {
  switch (type) {
    case kHexEnd: return 0;
    case kHexSegmentBase:
    case kHexLinearBase: return 2;
    case kHexSegmentStart:
    case kHexLinearStart: return 4;
    default: return -1;
  }
}

// False (reported) for a type that does not exist or a count it cannot have.
bool TypeFits(IntelHexReader& reader, const Line& line, const Fields& fields) {
  const uint8_t type = fields.bytes[3];
  if (type > kHexLinearStart) {
    Report(reader, FindingKind::BadType, line.number,
           "type " + FormatHexByte(type) + " is not an Intel HEX record type");
    return false;
  }
  const int wanted = TypeDataBytes(type);
  if (wanted >= 0 && fields.bytes[0] != wanted) {
    Report(reader, FindingKind::HexCount, line.number,
           "a type " + FormatHexByte(type) + " record holds " + std::to_string(wanted) +
               " data bytes, this one's byte count says " + std::to_string(fields.bytes[0]));
    return false;
  }
  return true;
}

// The checksum makes the sum of all the record's bytes 0; a mismatch is
// reported and the record kept.
bool ChecksumOk(IntelHexReader& reader, const Line& line, const Fields& fields) {
  unsigned sum = 0;
  for (int i = 0; i < fields.count - 1; ++i) sum += fields.bytes[static_cast<size_t>(i)];
  const uint8_t expected = static_cast<uint8_t>(0x100u - (sum & 0xFFu));
  const uint8_t given = fields.bytes[static_cast<size_t>(fields.count - 1)];
  if (expected == given) return true;
  Report(reader, FindingKind::Checksum, line.number,
         "checksum mismatch: the record gives " + FormatHexByte(given) + ", its bytes call for " +
             FormatHexByte(expected));
  return false;
}

uint32_t BigEndian(const Fields& fields, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value * 256u + fields.bytes[at + static_cast<size_t>(i)];
  return value;
}

void MakeRecord(const Line& line, const Fields& fields, uint32_t base, IntelHexRecord* record) {
  record->line = line.number;
  record->type = fields.bytes[3];
  const uint32_t field = BigEndian(fields, 1, 2);
  record->dataCount = 0;
  switch (record->type) {
    case kHexData:
      record->address = base + field;  // at most FFFF0000 + FFFF
      record->dataCount = fields.bytes[0];
      for (int i = 0; i < record->dataCount; ++i) {
        record->data[static_cast<size_t>(i)] = fields.bytes[4 + static_cast<size_t>(i)];
      }
      break;
    case kHexSegmentBase: record->address = BigEndian(fields, 4, 2) << 4; break;
    case kHexLinearBase: record->address = BigEndian(fields, 4, 2) << 16; break;
    case kHexSegmentStart: record->address = (BigEndian(fields, 4, 2) << 4) + BigEndian(fields, 6, 2); break;
    case kHexLinearStart: record->address = BigEndian(fields, 4, 4); break;
    default: record->address = field; break;
  }
}

// Ends and addresses: what makes a record fit the records before it.
bool FitsTheFile(IntelHexReader& reader, const IntelHexRecord& record) {
  if (reader.endLine != 0) {
    Report(reader, FindingKind::AfterEnd, record.line,
           "a record after the end record on line " + std::to_string(reader.endLine) +
               "; it is not part of the image");
    return false;
  }
  const uint64_t past = uint64_t{record.address} + static_cast<uint64_t>(record.dataCount);
  if (record.type == kHexData && record.dataCount > 0 && past - 1 > 0xFFFFFFFFu) {
    Report(reader, FindingKind::PastTop, record.line, "the data run past address FFFFFFFF");
    return false;
  }
  if (record.type == kHexEnd) reader.endLine = record.line;
  if (record.type == kHexSegmentBase || record.type == kHexLinearBase) reader.base = record.address;
  return true;
}

// Reads one line as a record; false when it is not one that can be used.
bool ParseLine(IntelHexReader& reader, const Line& line, IntelHexRecord* record) {
  if (line.length == 0) return false;
  if (line.text[0] != ':') {
    Report(reader, FindingKind::NotAHexRecord, line.number,
           "not an Intel HEX record: the line begins with " + Shown(line.text[0]));
    return false;
  }
  if (line.tooLong || line.length > kLongestRecord) {
    Report(reader, FindingKind::Length, line.number, "the line is longer than any Intel HEX record");
    return false;
  }
  Fields fields;
  if (!DecodeFields(reader, line, fields) || !LengthFits(reader, line, fields) ||
      !TypeFits(reader, line, fields)) {
    return false;
  }
  record->checksumOk = ChecksumOk(reader, line, fields);
  MakeRecord(line, fields, reader.base, record);
  return FitsTheFile(reader, *record);
}

}  // namespace

IntelHexReader MakeIntelHexReader(CharSource source, FindingSink findings) {
  IntelHexReader reader;
  reader.text.source = source;
  reader.findings = findings;
  return reader;
}

bool ReadIntelHexRecord(IntelHexReader& reader, IntelHexRecord* record) {
  Line line;
  while (ReadLine(reader, line)) {
    if (ParseLine(reader, line, record)) return true;
  }
  return false;
}

BlockLayout LayOutIntelHexBlocks(CharSource text, FindingSink findings, uint64_t textBytes) {
  LayoutBuilder builder = MakeLayoutBuilder(textBytes);
  IntelHexReader reader = MakeIntelHexReader(text, findings);
  IntelHexRecord record;
  while (ReadIntelHexRecord(reader, &record)) {
    if (record.type == kHexData) {
      PlaceData(builder, record.address, record.data.data(), record.dataCount);
    } else if (record.type == kHexSegmentStart || record.type == kHexLinearStart) {
      builder.layout.entryAddress = record.address;
    }
  }
  return FinishLayout(builder);
}

}  // namespace qbxflash
