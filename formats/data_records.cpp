#include "formats/data_records.h"

#include "formats/intel_hex.h"
#include "formats/record_types.h"
#include "formats/strict_reader.h"

namespace qbxflash {

namespace {

uint32_t ReadSRecords(CharSource text, FindingSink findings, DataSink sink, bool refusesUnsound) {
  uint32_t entry = 0;
  StrictReader reader = MakeStrictReader(text, findings);
  reader.refusesUnsound = refusesUnsound;
  StrictRecord record;
  while (ReadStrictRecord(reader, &record)) {
    if (IsDataType(record.type) && record.dataCount > 0) {
      sink.data(sink.context, record.line, record.address, record.data.data(), record.dataCount);
    } else if (record.type >= '7') {
      entry = record.address;
    }
  }
  return entry;
}

uint32_t ReadIntelHex(CharSource text, FindingSink findings, DataSink sink) {
  uint32_t entry = 0;
  IntelHexReader reader = MakeIntelHexReader(text, findings);
  IntelHexRecord record;
  while (ReadIntelHexRecord(reader, &record)) {
    if (record.type == kHexData && record.dataCount > 0) {
      sink.data(sink.context, record.line, record.address, record.data.data(), record.dataCount);
    } else if (record.type == kHexSegmentStart || record.type == kHexLinearStart) {
      entry = record.address;
    }
  }
  return entry;
}

}  // namespace

TextFormat FormatOf(CharSource text) {
  return text.peek(text.context) == ':' ? TextFormat::IntelHex : TextFormat::SRecord;
}

const char* FormatName(TextFormat format) {
  return format == TextFormat::IntelHex ? "Intel HEX" : "S-record";
}

uint32_t ReadDataRecords(CharSource text, TextFormat format, FindingSink findings, DataSink sink,
                         bool refusesUnsound) {
  return format == TextFormat::IntelHex ? ReadIntelHex(text, findings, sink)
                                        : ReadSRecords(text, findings, sink, refusesUnsound);
}

}  // namespace qbxflash
