#pragma once
// A firmware text line by line, as the strict readers of both formats take
// it: each line ended by LF, CR LF or CR (or the end of the text), read
// through a small buffer of its own so that only one line is held at a
// time, and a Ctrl-Z where a line begins ending the text.
#include <array>
#include <cstdint>

#include "formats/char_source.h"

namespace qbxflash {

enum class LineEnd { CrLf, Lf, Cr, None };

// Room for the longest line either format has (':' and 260 bytes in hex),
// and one character more to tell a longer line.
constexpr int kTextLineRoom = 1 + 2 * 260 + 1;

struct TextLine {
  uint64_t number = 0;
  std::array<char, kTextLineRoom> text{};
  int length = 0;        // characters kept in text
  bool tooLong = false;  // more characters than the reader's longest record has
  LineEnd end = LineEnd::None;
};

struct TextLines {
  CharSource source;
  uint64_t lines = 0;     // lines read so far
  bool atEnd = false;     // the source has nothing more
  bool finished = false;  // the end of the text, or a Ctrl-Z, has been read
  // Characters taken from the source and not yet looked at.
  std::array<char, 4096> chunk{};
  int chunkFilled = 0;
  int chunkPosition = 0;
};

// The next line into line, keeping at most longest + 1 of its characters
// (longest below kTextLineRoom); false at the end of the text.
bool NextTextLine(TextLines& lines, TextLine& line, int longest);

}  // namespace qbxflash
