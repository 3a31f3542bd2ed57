#pragma once
// The firmware file steps that touch no port: --check and --prepare, and
// the check the interactive run makes of the file it has opened.
#include <cstdint>
#include <string>

#include "formats/block_layout.h"
#include "formats/format_table.h"
#include "image/firmware_image.h"

namespace qbxflash {

struct PrepareOptions {
  bool allowOverlap = false;  // keep the later byte where records give one two values
  uint64_t maxSize = 0;       // OUT's length at the most; 0: kDefaultMaxPrepared
  FormatRequest format;       // IN's: --format and --base
};

// Exit status: 0 when the run would program exactly the file's data and the
// file is sound (an Intel HEX file: when it is sound and has data), 1
// otherwise, 2 when the file cannot be read or the report cannot be written
// to standard output; 128 and the signal's number when an ending signal
// stops it. tellWrite adds what write sends of an S-record file to what the
// run makes of it. A file that is none of the formats (or whose --base
// does not suit it) is refused with exit status 2.
int RunCheckStep(const std::string& file, bool tellWrite = false, const FormatRequest& format = {});
// Exit status: 0 when OUT is written, 1 when IN is refused (not sound, no
// data, records that give a byte two values without allowOverlap, an OUT
// longer than maxSize; nothing is written), 2 when IN cannot be read, OUT
// cannot be written, is not a regular file or is IN, or IN is none of the
// formats (or its --base does not suit it); 128 and the signal's
// number when an ending signal stops it (nothing is written).
int RunPrepareStep(const std::string& in, const std::string& out, const PrepareOptions& options = {});
// Writes the blocks' bytes from address from up to to (the records at
// either end cut to the range) to out in format (S-records as --prepare
// writes them by default; a raw binary holds exactly the range), through a temporary
// file and a rename, so out is never left half written; false (told on
// standard error) when it fails or an ending signal has arrived. out must be
// a regular file, a symbolic link to one, or a new name; an existing one
// keeps its mode and owner. sha256, when given, gets the SHA-256 of what was
// written.
bool WriteImageFile(const BlockLayout& layout, uint64_t from, uint64_t to, const std::string& out,
                    std::string* sha256 = nullptr, const FirmwareFormat& format = kSRecordFormat);

// Whether WriteImageFile could write out, found out before any work is
// done for it: out names a regular file, a link to one or a new name, in a
// folder where a file can be made.
// False, told on standard error, when not; nothing is left behind.
bool CanWriteImageFile(const std::string& out);

// A short report on standard error when the run would not program the
// firmware file open at fd as it stands; nothing for a file that it would.
void ReportFirmwareCheck(const std::string& file, int fd);

}  // namespace qbxflash
