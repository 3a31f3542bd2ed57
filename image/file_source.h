#pragma once
// A file read from its start through a buffer of its own, with pread(), so
// that several readers can go through one open file, each at its own place,
// and the descriptor's own position is left alone.
#include <cstdint>
#include <vector>

#include "formats/char_source.h"

namespace qbxflash {

struct FileSource {
  int fd = -1;
  uint64_t offset = 0;  // of the next load
  std::vector<char> buffer;
  // The loaded part of buffer not yet taken; a reader may take from it in
  // place (a source is therefore not copied once it has been read from).
  CharWindow window;
  bool atEnd = false;
  int error = 0;  // errno of a failed read; the source then ends
};

FileSource MakeFileSource(int fd);
// A source with the file's window.
CharSource SourceOf(FileSource& file);

}  // namespace qbxflash
