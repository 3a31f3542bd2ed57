#pragma once
// The prepare step: a sound S-record file rewritten so that the programming
// run programs exactly its data: CR LF line ends, no header, every 256-byte
// block the file touches written whole in ascending order with 0xFF where
// the file has no data, one record type wide enough for every address, and
// its end record. The image is held in memory, since records may come in
// any order; where records overlap, the later one's bytes win.
#include <array>
#include <cstdint>
#include <map>
#include <string_view>

#include "image/char_source.h"
#include "image/srecord_check.h"

struct PreparedImage {
  std::map<uint32_t, std::array<uint8_t, 256>> blocks;  // by block address
  uint32_t entryAddress = 0;                            // of the end record
};

// Reads the text soundly; the file's problems go to report, which names it.
PreparedImage ReadImage(CharSource text, CheckReport* report);

// Where the written text goes, piece by piece; false stops the writing.
struct TextSink {
  void* context = nullptr;
  bool (*write)(void* context, std::string_view text) = nullptr;
};
// False when the sink refused a piece.
bool WriteImage(const PreparedImage& image, TextSink sink);
