// The programming run's S-record reader: bound to the firmware file and to
// the operator's console.
#include "console/console_output.h"
#include "image/firmware_file.h"
#include "image/srecord_reader.h"

namespace {

void PrintOnConsole(void*, std::string_view line) { PrintLine(line); }

}  // namespace

SRecordReader FirmwareReader() {
  FileSource& file = FirmwareSource();
  return {SourceOf(file), {nullptr, PrintOnConsole}, false, &file};
}
