#pragma once
// The data records of a firmware text in either format a station command
// takes, read strictly, one at a time: an S-record text, or an Intel HEX
// text (':' as its first character). Nothing but the record in hand is held.
#include <cstdint>

#include "formats/char_source.h"
#include "formats/findings.h"

namespace qbxflash {

enum class TextFormat { SRecord, IntelHex };

// ':' as the first character is Intel HEX, anything else S-record.
TextFormat FormatOf(CharSource text);
const char* FormatName(TextFormat format);  // "S-record", "Intel HEX"

struct DataSink {
  void* context = nullptr;
  // count from 1 to 255, not past 0xFFFFFFFF; line is the record's
  void (*data)(void* context, uint64_t line, uint32_t address, const uint8_t* bytes, int count) = nullptr;
};

// Reads the whole text, its problems to findings (when set), every data
// record with data to sink; the entry address (the last S7, S8 or S9, or 03
// or 05 record's; 0 when none). The findings say what the interactive run
// does with an S-record text unless refusesUnsound: then that the file is
// refused, as a command that sends only a sound file does.
uint32_t ReadDataRecords(CharSource text, TextFormat format, FindingSink findings, DataSink sink,
                         bool refusesUnsound = false);

}  // namespace qbxflash
