#include "image/srecord_reader.h"

#include <string>

#include "base/hex_text.h"
#include "base/text_file.h"

namespace {

void Say(const ReaderConsole& console, std::string_view line) { console.printLine(console.context, line); }

// Every read of the file is one pair; a file that ends inside a record has
// no sensible rest, so running out stops all further reading. Every data
// byte of the image comes through here: from a file the pair is taken out
// of its buffer in place, elsewhere it is read into held. Only the file's
// last characters and a source of another kind go through source.read.
const char* TakePair(SRecordReader& reader, char (&held)[2]) {
  if (reader.pastEnd) return nullptr;
  if (reader.file) {
    if (const char* pair = TakeBuffered(*reader.file, 2)) return pair;
  }
  const int got = reader.source.read(reader.source.context, held, 2);
  if (got == 2) return held;
  reader.pastEnd = true;
  return nullptr;
}

// A pair as text; "  " once the file has run out, with what there was of
// the last pair at its start.
bool ReadPair(SRecordReader& reader, std::string& pair) {
  char held[2] = {' ', ' '};
  const char* taken = TakePair(reader, held);
  pair.assign(taken ? taken : held, 2);
  return taken != nullptr;
}

// A pair's value, or nothing once the file has run out.
bool ReadPairValue(SRecordReader& reader, uint8_t& value) {
  char held[2];
  const char* pair = TakePair(reader, held);
  if (!pair) return false;
  value = HexPairValue(reader.console, std::string_view(pair, 2));
  return true;
}

// Reports each bad digit of a pair on a line of its own; a bad digit
// counts as 0.
uint8_t ReportedPairValue(const ReaderConsole& console, std::string_view pair) {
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
  const int high = HexDigitValue(static_cast<unsigned char>(pair[0]));
  const int low = HexDigitValue(static_cast<unsigned char>(pair[1]));
  if (high >= 0 && low >= 0) return static_cast<uint8_t>(high * 16 + low);
  return ReportedPairValue(console, pair);
}

uint8_t ReadDataByte(SRecordReader& reader) {
  uint8_t value = 0;
  ReadPairValue(reader, value);
  return value;
}

int ReadDataBytes(SRecordReader& reader, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (!ReadPairValue(reader, out[i])) return i;
  }
  return count;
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
  char held[2];
  if (!TakePair(reader, held)) return;  // the checksum: never computed, never compared
  // The line end of the last line may be missing in part or whole; that is
  // the one place where the file may end short of a pair.
  if (reader.file && TakeBuffered(*reader.file, 2)) return;
  reader.source.read(reader.source.context, held, 2);
}

bool AtEndOfFile(SRecordReader& reader) {
  const int next = reader.source.peek(reader.source.context);
  return next < 0 || next == kEndOfText;
}
