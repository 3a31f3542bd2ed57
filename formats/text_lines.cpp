#include "formats/text_lines.h"

#include "base/text_file.h"

namespace qbxflash {

namespace {

// The next character, -1 at the end; peeking leaves it to be taken.
int NextChar(TextLines& lines, bool take) {
  if (lines.chunkPosition == lines.chunkFilled) {
    if (lines.atEnd) return -1;
    lines.chunkFilled = lines.source.read(lines.source.context, lines.chunk.data(),
                                          static_cast<int>(lines.chunk.size()));
    lines.chunkPosition = 0;
    if (lines.chunkFilled <= 0) {
      lines.chunkFilled = 0;
      lines.atEnd = true;
      return -1;
    }
  }
  const int c = static_cast<unsigned char>(lines.chunk[static_cast<size_t>(lines.chunkPosition)]);
  if (take) ++lines.chunkPosition;
  return c;
}

LineEnd TakeLineEnd(TextLines& lines, int c) {
  if (c == '\n') return LineEnd::Lf;
  if (NextChar(lines, false) != '\n') return LineEnd::Cr;
  NextChar(lines, true);
  return LineEnd::CrLf;
}

}  // namespace

bool NextTextLine(TextLines& lines, TextLine& line, int longest) {
  line.length = 0;
  line.tooLong = false;
  line.end = LineEnd::None;
  if (lines.finished) return false;
  int c = NextChar(lines, true);
  if (c < 0 || c == kEndOfText) {
    lines.finished = true;
    return false;
  }
  for (; c >= 0; c = NextChar(lines, true)) {
    if (c == '\n' || c == '\r') {
      line.end = TakeLineEnd(lines, c);
      break;
    }
    if (line.length < longest + 1) {
      line.text[static_cast<size_t>(line.length++)] = static_cast<char>(c);
    } else {
      line.tooLong = true;
    }
  }
  line.number = ++lines.lines;
  return true;
}

}  // namespace qbxflash
