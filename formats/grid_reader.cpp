#include "formats/grid_reader.h"

#include "base/hex_text.h"
#include "base/text_file.h"
#include "formats/record_types.h"

namespace qbxflash {

namespace {

void Report(const GridReader& reader, const RunEvent& event) {
  reader.events.report(reader.events.context, event);
}

// Every read of the text is one pair; a text that ends inside a record has
// no sensible rest, so running out stops all further reading. Every data
// byte of the image comes through here: from a source with a window the
// pair is taken out of it in place, elsewhere it is read into held. Only
// the text's last characters and a source without a window go through
// source.read.
const char* TakePair(GridReader& reader, char (&held)[2]) {
  if (reader.pastEnd) return nullptr;
  if (const char* pair = TakeInPlace(reader.source, 2)) return pair;
  const int got = reader.source.read(reader.source.context, held, 2);
  if (got == 2) return held;
  reader.pastEnd = true;
  return nullptr;
}

// A pair as text; "  " once the text has run out, with what there was of
// the last pair at its start.
bool ReadPair(GridReader& reader, std::string& pair) {
  char held[2] = {' ', ' '};
  const char* taken = TakePair(reader, held);
  pair.assign(taken ? taken : held, 2);
  return taken != nullptr;
}

// Reports each bad digit of a pair on its own; a bad digit counts as 0.
uint8_t ReportedPairValue(const GridReader& reader, const char* pair) {
  uint8_t value = 0;
  const int high = HexDigitValue(static_cast<unsigned char>(pair[0]));
  if (high >= 0) {
    value = static_cast<uint8_t>(value + high * 16);
  } else {
    Report(reader, {RunEventKind::BadHighDigit, pair[0]});
  }
  const int low = HexDigitValue(static_cast<unsigned char>(pair[1]));
  if (low >= 0) {
    value = static_cast<uint8_t>(value + low);
  } else {
    Report(reader, {RunEventKind::BadLowDigit, pair[1]});
  }
  return value;
}

uint8_t PairValue(const GridReader& reader, const char* pair) {
  const int high = HexDigitValue(static_cast<unsigned char>(pair[0]));
  const int low = HexDigitValue(static_cast<unsigned char>(pair[1]));
  if (high >= 0 && low >= 0) return static_cast<uint8_t>(high * 16 + low);
  return ReportedPairValue(reader, pair);
}

// A pair's value, or nothing once the text has run out.
bool ReadPairValue(GridReader& reader, uint8_t& value) {
  char held[2];
  const char* pair = TakePair(reader, held);
  if (!pair) return false;
  value = PairValue(reader, pair);
  return true;
}

uint32_t ReadAddress(GridReader& reader, int pairs) {
  uint32_t address = 0;
  for (int i = 0; i < pairs; ++i) {
    uint8_t value = 0;
    if (!ReadPairValue(reader, value)) return address;
    address = address * 256u + value;
  }
  return address;
}

bool IsRunDataType(const std::string& type) { return type[0] == 'S' && IsDataType(type[1]); }

// The end records the run knows; S6 is not among them.
bool IsRunEndType(const std::string& type) {
  return type == "S5" || type == "S7" || type == "S8" || type == "S9";
}

void ReportStop(const GridReader& reader, RunEventKind kind, const std::string& type) {
  RunEvent event{kind};
  event.recordType = {type[0], type[1]};
  Report(reader, event);
}

}  // namespace

int ReadGridData(GridReader& reader, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (!ReadPairValue(reader, out[i])) return i;
  }
  return count;
}

GridHeader ReadGridHeader(GridReader& reader) {
  GridHeader header;
  header.isDataRecord = true;
  if (!ReadPair(reader, header.recordType)) return header;
  if (!ReadPairValue(reader, header.byteCount)) return header;
  header.bytesLeft = header.byteCount;
  const std::string& type = header.recordType;
  if (IsRunDataType(type)) {
    const int addressPairs = AddressBytes(type[1]);
    header.recordAddress = ReadAddress(reader, addressPairs);
    header.bytesLeft = static_cast<int16_t>(header.bytesLeft - (addressPairs + 1));
    return header;
  }
  ReportStop(reader, IsRunEndType(type) ? RunEventKind::EndRecord : RunEventKind::UnexpectedRecord, type);
  header.isDataRecord = false;
  return header;
}

void SkipGridTail(GridReader& reader) {
  char held[2];
  if (!TakePair(reader, held)) return;  // the checksum: never computed, never compared
  // The line end of the last line may be missing in part or whole; that is
  // the one place where the text may end short of a pair.
  if (TakeInPlace(reader.source, 2)) return;
  reader.source.read(reader.source.context, held, 2);
}

bool AtGridEnd(GridReader& reader) {
  const int next = reader.source.peek(reader.source.context);
  return next < 0 || next == kEndOfText;
}

}  // namespace qbxflash
