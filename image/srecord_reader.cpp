#include "image/srecord_reader.h"

#include <string>

#include "console/characters.h"

namespace {

constexpr int kEndOfText = 0x1A;  // Ctrl-Z, the end of a DOS text file

void Say(const ReaderConsole& console, std::string_view line) { console.printLine(console.context, line); }

// Every read of the file is one pair; a file that ends inside a record has
// no sensible rest, so running out stops all further reading.
bool ReadPair(SRecordReader& reader, std::string& pair) {
  pair.assign(2, ' ');
  if (reader.pastEnd) return false;
  if (reader.source.read(reader.source.context, pair.data(), 2) == 2) return true;
  reader.pastEnd = true;
  return false;
}

// A pair's value, or nothing once the file has run out. Every data byte
// of the image comes through here, so the pair stays on the stack.
bool ReadPairValue(SRecordReader& reader, uint8_t& value) {
  char pair[2];
  if (reader.pastEnd) return false;
  if (reader.source.read(reader.source.context, pair, 2) != 2) {
    reader.pastEnd = true;
    return false;
  }
  value = HexPairValue(reader.console, std::string_view(pair, 2));
  return true;
}

uint32_t ReadAddress(SRecordReader& reader, int pairs) {
  uint32_t address = 0;
  for (int i = 0; i < pairs; ++i) {
    uint8_t value = 0;
    if (!ReadPairValue(reader, value)) return address;
    address = address * 256u + value;
  }
  return address;
}

void AnnounceEndRecord(const ReaderConsole& console, const std::string& type) {
  if (type == "S8") {
    Say(console, "S8 record detected.  Download complete.");
  } else {
    Say(console, type + " record detected.");
  }
}

}  // namespace

uint8_t HexPairValue(const ReaderConsole& console, std::string_view pair) {
  uint8_t value = 0;
  const int high = HexDigitValue(static_cast<unsigned char>(pair[0]));
  if (high >= 0) {
    value = static_cast<uint8_t>(value + high * 16);
  } else {
    Say(console, std::string("Nib1 not valid:  ") + pair[0]);
  }
  const int low = HexDigitValue(static_cast<unsigned char>(pair[1]));
  if (low >= 0) {
    value = static_cast<uint8_t>(value + low);
  } else {
    Say(console, std::string("Nib0 not valid:  ") + pair[1]);
  }
  return value;
}

uint8_t ReadDataByte(SRecordReader& reader) {
  uint8_t value = 0;
  ReadPairValue(reader, value);
  return value;
}

RecordHeader ReadRecordHeader(SRecordReader& reader) {
  RecordHeader header;
  header.isDataRecord = true;
  if (!ReadPair(reader, header.recordType)) return header;
  if (!ReadPairValue(reader, header.byteCount)) return header;
  header.bytesLeft = header.byteCount;
  const std::string& type = header.recordType;
  if (type == "S1" || type == "S2" || type == "S3") {
    const int addressPairs = type[1] - '0' + 1;
    header.recordAddress = ReadAddress(reader, addressPairs);
    header.bytesLeft = static_cast<int16_t>(header.bytesLeft - (addressPairs + 1));
  } else if (type == "S5" || type == "S7" || type == "S8" || type == "S9") {
    AnnounceEndRecord(reader.console, type);
    header.isDataRecord = false;
  } else {
    Say(reader.console, "Unexpected record found.  -- " + type);
    header.isDataRecord = false;
  }
  return header;
}

void SkipRecordTail(SRecordReader& reader) {
  std::string checksum;  // never computed, never compared
  if (!ReadPair(reader, checksum)) return;
  // The line end of the last line may be missing in part or whole; that is
  // the one place where the file may end short of a pair.
  char lineEnd[2];
  reader.source.read(reader.source.context, lineEnd, 2);
}

bool AtEndOfFile(SRecordReader& reader) {
  const int next = reader.source.peek(reader.source.context);
  return next < 0 || next == kEndOfText;
}
