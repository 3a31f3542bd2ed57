#pragma once
// A firmware file format as the commands that take a firmware file see it:
// one row of the table of formats (formats/format_table.h). A row says how
// the format is told from a file's first bytes, how its data are read into
// a sink, piece by piece, with its problems to a finding sink, and, when
// read can write it, how a range of blocks is written in it. Each format is
// a file of its own that defines its row; the table lists the rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/block_layout.h"
#include "formats/char_source.h"
#include "formats/data_records.h"
#include "formats/findings.h"
#include "formats/image_writer.h"

namespace qbxflash {

// The open firmware file as a format reads it: a text format goes through
// its characters once, from the start; a binary format reads at offsets
// (headers first, then the data where they say). A reading uses either;
// what it leaves of text is read on by the loader (for the file's hash).
struct FirmwareInput {
  CharSource text;  // the file from its start
  void* context = nullptr;
  // Up to count bytes from offset on into out: how many (fewer only at the
  // file's end, 0 there and past it), -1 when the file cannot be read.
  int64_t (*readAt)(void* context, uint64_t offset, uint8_t* out, size_t count) = nullptr;
  uint64_t size = 0;  // the file's length in bytes
  // For a library that reads the file itself, lazily (libelf): the open
  // file's descriptor, or -1 when the bytes are held in memory instead
  // (then held has them all).
  int fd = -1;
  std::string_view held;
};

// What the command line says of the file's format.
struct FormatOptions {
  bool baseGiven = false;  // --base
  uint32_t base = 0;       // where a raw binary's first byte goes
};

// One reading of a file. The loader reads a file twice: first with
// findings set and checkLines for check, then, to fill the blocks the first
// found, with neither ({} and nullptr): the second reading must give the
// same data in the same order and report nothing.
struct FormatReading {
  FirmwareInput input;
  FormatOptions options;
  FindingSink findings;  // a problem of the file; unset (report nullptr): none wanted
  // The data, in pieces of 1 to 255 bytes not past 0xFFFFFFFF. A piece's
  // line, from 1, is where findings place it and which of two pieces is the
  // later: a text's line, or a binary format's own numbering (a segment's,
  // from 1; a raw binary's pieces are all 1). Not 0: that stands for none.
  DataSink data;
  // The findings say that the file is refused, as a command that sends
  // only a sound file does, rather than what the dialogue's run makes of it.
  bool refusesUnsound = true;
  // check's output: lines of the format's own ("NAME: segment 1 ..."),
  // shown after the summary; nullptr when not wanted.
  std::vector<std::string>* checkLines = nullptr;
  const std::string* name = nullptr;  // the file as findings and checkLines name it; set with checkLines
};

// How sure a format is that a file beginning with given bytes is its own.
enum class FormatClaim {
  None,
  Sure,    // its own mark: ELF's magic, Intel HEX's ':', an S-record's 'S'
  Likely,  // text that may be meant as the format (an S-record file with findings)
};

// The first bytes a format is told by (fewer when the file is shorter).
constexpr size_t kFormatHeadBytes = 64;

struct FirmwareFormat {
  const char* word;  // its --format word: "srec", "ihex", "elf", "bin"
  const char* name;  // as check and the findings name it: "S-record", "Intel HEX", "ELF", "raw binary"
  FormatClaim (*claim)(const uint8_t* head, size_t count);
  // Reads the whole file; the entry address (0 when it gives none).
  uint32_t (*read)(const FormatReading& reading);
  // Writes the layout's bytes from address from up to (not including) to in
  // the format; false when the sink refused a piece. nullptr: read does
  // not write the format.
  bool (*write)(const BlockLayout& layout, uint64_t from, uint64_t to, TextSink sink);
  // check counts its pieces as data records ("12 data records (Intel
  // HEX)"); false: its data as a whole ("raw binary, 4096 bytes at ...").
  bool countsRecords;
  // Only with --base, which says where its bytes go (a raw binary).
  bool wantsBase;
  // Output file name endings (lower case, with the dot) that read writes
  // in the format; nullptr-ended, or nullptr for none.
  const char* const* endings;
  // What a finding calls one of its pieces, and the place a piece's line
  // numbers: a text's record on a line, an ELF file's segment by number.
  const char* piece = "record";
  const char* place = "line";
};

}  // namespace qbxflash
