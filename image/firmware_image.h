#pragma once
// A firmware image for the station commands that program and verify a
// unit from a file: the file's blocks as --prepare lays them out, from an
// S-record or an Intel HEX file, with the file's SHA-256 to name exactly
// which file it was. The file is read twice, as a stream: first for its
// findings, its hash and which blocks its data touch (a bit a block), then
// into exactly those blocks, so what is held is the blocks themselves
// (about 16.3 MiB for 16 MiB of data) and nothing is grown by copies.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/block_layout.h"
#include "formats/coverage.h"
#include "formats/format_table.h"

namespace qbxflash {

struct FirmwareImage {
  BlockLayout layout;
  std::string format;  // the format's name: "S-record", "Intel HEX", ...
  std::string sha256;  // lower-case hex of the file's bytes
  uint64_t fileBytes = 0;
  // The addresses the file's data give, merged and ascending: the blocks
  // hold 0xFF around them, and a write that keeps the unit's own bytes
  // there must tell the two apart. One span a gap, so a file written in
  // order costs a few spans however large its data.
  std::vector<Span> given;
  // No finding: every line read soundly and there is data. An image that
  // is not sound is laid out from the records that read soundly, for a
  // front-end to show; it is not to be programmed.
  bool sound = false;
};

// Called every few MiB of the file read, so a program that loads a large
// file keeps acting on its console and signals; it may end the load by
// throwing.
using LoadPace = void (*)();

// The blocks' bytes at the most unless --max-size says otherwise: for
// prepare's OUT, and the files write and verify send, so that a file whose
// addresses lie far apart is refused before it takes the memory.
constexpr uint64_t kDefaultMaxPrepared = uint64_t{64} << 20;

struct LoadLimits {
  uint64_t maxBlockBytes = 0;  // the blocks' bytes at the most; 0: no limit
  LoadPace pace = nullptr;
  FormatRequest format;  // --format and --base
};

// The format is the one asked for, else told by the file's first bytes
// (formats/format_table.h).
//
// True when the file was read to its end: image holds what it gave, and
// findingLines (replaced) the strict reading's findings as --check prints
// them, "PATH:LINE: ...", at most ten of a kind and then an "and N more"
// line; empty exactly when image->sound. A file without a byte of data is
// not sound: the finding says so.
//
// False, with the system's reason in error ("No such file or directory",
// "Is a directory", an I/O error), when the file cannot be opened as a
// regular file or read, when it changes between the two readings, and when
// its blocks would take more than limits.maxBlockBytes (found before any is
// held); image and findingLines are then left alone. All three must be
// given. The blocks *image held before are freed only once the new ones are
// laid out: an empty image keeps the peak to one image. std::bad_alloc
// leaves it the same way.
//
// False too when the file is none of the formats or --base does not suit
// it: error is then the whole complaint, naming the file, and *refused
// (when given) is set.
bool LoadFirmwareImage(const std::string& path, FirmwareImage* image, std::vector<std::string>* findingLines,
                       std::string* error, const LoadLimits& limits = {}, bool* refused = nullptr);

}  // namespace qbxflash
