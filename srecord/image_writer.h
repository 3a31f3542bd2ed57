#pragma once
// --prepare's output: a block layout as S-records the programming run reads
// exactly: CR LF line ends, no header, every block whole in records of 32
// bytes, one record type wide enough for every address, and its end record.
#include <string_view>

#include "srecord/block_layout.h"

namespace qbxflash {

// Where the written text goes, piece by piece; false stops the writing.
struct TextSink {
  void* context = nullptr;
  bool (*write)(void* context, std::string_view text) = nullptr;
};

// False when the sink refused a piece.
bool WriteImage(const BlockLayout& layout, TextSink sink);

}  // namespace qbxflash
