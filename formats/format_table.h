#pragma once
// The table of firmware formats: every format a command takes, each a row
// defined in a file of its own (formats/*_format.cpp). The loader, check,
// prepare and read find formats here only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/firmware_format.h"

namespace qbxflash {

// The rows, each defined in its own file, formats/<format>_format.cpp.
extern const FirmwareFormat kSRecordFormat;
extern const FirmwareFormat kIntelHexFormat;
extern const FirmwareFormat kElfFormat;
extern const FirmwareFormat kRawBinaryFormat;

// In the order a file's first bytes are tried against them.
const std::vector<const FirmwareFormat*>& FirmwareFormats();

// The row of a --format word ("srec"); nullptr when there is none.
const FirmwareFormat* FormatOfWord(std::string_view word);
// "srec, ihex, elf or bin", for a complaint about a --format word.
std::string FormatWords();
// The same of the formats read writes: "srec, ihex or bin".
std::string WrittenFormatWords();

// What the command line asks of a firmware file's format.
struct FormatRequest {
  const FirmwareFormat* forced = nullptr;  // --format; nullptr: told by the file's first bytes
  FormatOptions options;
};

// The format a file is read in: forced (--format), or told by its first
// bytes and whether --base was given. nullptr with the complaint in why
// (the file named as given in name) when the file is none of the formats,
// or when --base is given for a file of another format without --format
// bin.
const FirmwareFormat* ChooseFormat(const FormatRequest& request, const uint8_t* head, size_t count,
                                   const std::string& name, std::string* why);

// The format read writes OUT in: forced, else by OUT's ending (either
// case), else S-records.
const FirmwareFormat& OutputFormat(const FirmwareFormat* forced, const std::string& out);

// An input over bytes held in memory (tests, fuzzing): they must outlive
// it, and so must the TextSource.
struct MemoryInput {
  TextSource text;
};
FirmwareInput InputOf(MemoryInput& memory);

}  // namespace qbxflash
