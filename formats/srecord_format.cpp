// The S-record row of the table of formats: Motorola S-records as build
// tools and the dialogue's own prepare step write them.
#include "formats/firmware_format.h"
#include "formats/format_table.h"

namespace qbxflash {

namespace {

// Control characters that no text holds: a file that begins with one is
// no S-record file however it is read. Tab, the line ends, the form feed
// and the Ctrl-Z that ends a text are text; so is NUL, as blank: a file of
// NULs (a hole, a zeroed copy) is an S-record file that has lost its text
// rather than an image, whose first bytes (a vector table, code) hold
// small numbers.
bool IsBinaryByte(uint8_t byte) {
  return byte < 0x20 && byte != 0 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' &&
         byte != 0x1A;
}

// An 'S' is the mark; any other text (an empty file too) is still read as
// S-records, so that a file with a bad first line is told what is wrong
// with it rather than taken for something else.
FormatClaim ClaimSRecords(const uint8_t* head, size_t count) {
  if (count > 0 && head[0] == 'S') return FormatClaim::Sure;
  for (size_t i = 0; i < count; ++i) {
    if (IsBinaryByte(head[i])) return FormatClaim::None;
  }
  return FormatClaim::Likely;
}

uint32_t ReadSRecordFile(const FormatReading& reading) {
  return ReadDataRecords(reading.input.text, TextFormat::SRecord, reading.findings, reading.data,
                         reading.refusesUnsound);
}

constexpr const char* kEndings[] = {".s19", ".srec", ".mot", nullptr};

}  // namespace

extern const FirmwareFormat kSRecordFormat = {
    "srec", "S-record", ClaimSRecords, ReadSRecordFile, WriteImageRange, true, false, kEndings,
};

}  // namespace qbxflash
